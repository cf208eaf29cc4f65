/*
 * Answers GET and HEAD for the embedded web UI: a method check, percent-decoding, an exact-path
 * lookup, then ETag revalidation and a choice between the gzip body and the plain one. HEAD gets
 * the same status and headers as GET but no body. ETag, Cache-Control, Vary and nosniff are set
 * before the 304 check, so a not-modified answer carries them too.
 */
#include "web/serve_static.h"

#include <optional>

#include "common/ascii.h"
#include "common/hex.h"
#include "web/embedded_files.h"

namespace corvane::web {
namespace {

constexpr std::string_view kNotFound = "404 page not found\n";
constexpr std::string_view kMethodNotAllowed = "405 method not allowed\n";
constexpr std::string_view kPlainText = "text/plain; charset=utf-8";
constexpr std::string_view kImmutable = "public, max-age=31536000, immutable";
constexpr std::string_view kRevalidate = "no-cache";

// Only space and tab, the optional white space that HTTP allows around list elements.
bool IsSpace(char c) {
  return c == ' ' || c == '\t';
}

std::string_view Trim(std::string_view s) {
  while (!s.empty() && IsSpace(s.front())) s.remove_prefix(1);
  while (!s.empty() && IsSpace(s.back())) s.remove_suffix(1);
  return s;
}

// Calls `fn` with each trimmed, non-empty element of a comma-separated list;
// stops early when `fn` returns true and reports whether it did.
template <typename Fn>
bool AnyListElement(std::string_view list, Fn fn) {
  // Example: "gzip, ,br" calls fn with "gzip", then "br"; the empty middle element is skipped.
  while (true) {
    const std::size_t comma = list.find(',');
    const std::string_view element = Trim(list.substr(0, comma));
    if (!element.empty() && fn(element)) return true;
    if (comma == std::string_view::npos) return false;
    list.remove_prefix(comma + 1);
  }
}

// A qvalue is "0" or "1" with up to three decimals; malformed ones count as 0
// so that a confused client gets the identity encoding, which it always accepts.
bool PositiveQuality(std::string_view params) {
  bool positive = true;
  while (!params.empty()) {
    const std::size_t semi = params.find(';');
    const std::string_view param = Trim(params.substr(0, semi));
    params.remove_prefix(semi == std::string_view::npos ? params.size() : semi + 1);
    // Parameters other than q are skipped, and a list without any q keeps positive true.
    if (param.size() < 2 || !EqualFold(param.substr(0, 2), "q=")) continue;
    const std::string_view q = param.substr(2);
    if (q.empty() || (q[0] != '0' && q[0] != '1')) return false;
    if (q.size() > 1 && (q[1] != '.' || q.size() > 5)) return false;
    // Example: "0.000" leaves positive false, "0.5" turns it true at the 5, and "1.0" is true from
    // its first digit.
    positive = q[0] == '1';
    for (char c : q.substr(q.size() > 1 ? 2 : 1)) {
      if (c < '0' || c > '9') return false;
      if (c != '0') positive = true;
    }
  }
  return positive;
}

bool AcceptsGzip(std::string_view accept_encoding) {
  std::optional<bool> gzip;
  std::optional<bool> any;
  AnyListElement(accept_encoding, [&](std::string_view element) {
    const std::size_t semi = element.find(';');
    const std::string_view coding = Trim(element.substr(0, semi));
    const bool allowed =
        PositiveQuality(semi == std::string_view::npos ? "" : element.substr(semi + 1));
    if (EqualFold(coding, "gzip") || EqualFold(coding, "x-gzip")) {
      gzip = allowed;
    } else if (coding == "*") {
      any = allowed;
    }
    return false;
  });
  // An explicit gzip or x-gzip entry wins over "*", and with neither the plain body is sent.
  // Example: "*;q=0, gzip" allows gzip, but "gzip;q=0, *" does not.
  return gzip.value_or(any.value_or(false));
}

// If-None-Match uses the weak comparison, so W/"x" matches our strong "x".
bool EtagMatches(std::string_view if_none_match, std::string_view etag) {
  return AnyListElement(if_none_match, [&](std::string_view tag) {
    // "*" matches any file that was found, so such a request always gets a 304.
    if (tag == "*") return true;
    if (tag.starts_with("W/")) tag.remove_prefix(2);
    return tag == etag;
  });
}

StaticAnswer TextAnswer(int status, std::string_view text, bool head) {
  StaticAnswer answer;
  answer.status = status;
  answer.headers = {{"Content-Type", std::string(kPlainText)},
                    {"Content-Length", std::to_string(text.size())},
                    {"X-Content-Type-Options", "nosniff"}};
  if (!head) answer.body = text;
  return answer;
}

}  // namespace

StaticAnswer ServeStatic(std::string_view method, std::string_view path,
                         std::string_view if_none_match, std::string_view accept_encoding) {
  const bool head = method == "HEAD";
  if (!head && method != "GET") {
    StaticAnswer answer = TextAnswer(405, kMethodNotAllowed, false);
    // A 405 answer names the allowed methods in its Allow header.
    answer.headers.emplace_back("Allow", "GET, HEAD");
    return answer;
  }

  // Lookup is by exact path, so directories, "." and ".." segments, doubled
  // slashes and undecodable escapes all name nothing.
  const std::optional<std::string> decoded = PercentDecode(path);
  if (!decoded) return TextAnswer(404, kNotFound, head);
  // Redirected to "./", which resolves to "/", so the index is served under that one URL only.
  if (*decoded == "/index.html") {
    StaticAnswer answer;
    answer.status = 301;
    answer.headers = {{"Location", "./"}, {"Content-Length", "0"}};
    return answer;
  }
  const EmbeddedFile* file = FindEmbeddedFile(*decoded == "/" ? "/index.html" : *decoded);
  if (file == nullptr) return TextAnswer(404, kNotFound, head);

  // Only paths under /assets/ get the year-long immutable policy; every other path sends no-cache,
  // so browsers revalidate with the ETag.
  const bool immutable = decoded->starts_with("/assets/");
  const bool has_gzip = !file->gzip.empty();
  StaticAnswer answer;
  answer.headers.emplace_back("ETag", std::string(file->etag));
  answer.headers.emplace_back("Cache-Control", std::string(immutable ? kImmutable : kRevalidate));
  // Vary is sent only when a gzip form exists, because otherwise the body never depends on
  // Accept-Encoding.
  if (has_gzip) answer.headers.emplace_back("Vary", "Accept-Encoding");
  answer.headers.emplace_back("X-Content-Type-Options", "nosniff");

  // A matching If-None-Match is answered before Accept-Encoding is looked at, and its 304 has no
  // Content-Type, length or body.
  if (!if_none_match.empty() && EtagMatches(if_none_match, file->etag)) {
    answer.status = 304;
    return answer;
  }

  const bool send_gzip = has_gzip && AcceptsGzip(accept_encoding);
  // Both encodings carry the same ETag, the one stored with the file.
  const std::string_view body = send_gzip ? file->gzip : file->body;
  answer.status = 200;
  answer.headers.emplace_back("Content-Type", std::string(file->content_type));
  answer.headers.emplace_back("Content-Length", std::to_string(body.size()));
  if (send_gzip) answer.headers.emplace_back("Content-Encoding", "gzip");
  if (!head) answer.body = body;
  return answer;
}

}  // namespace corvane::web
