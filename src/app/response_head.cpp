#include "app/response_head.h"

#include <charconv>
#include <string_view>

#include <boost/beast/http/status.hpp>

#include "common/ascii.h"

namespace corvane::app {

namespace http = boost::beast::http;

namespace {

// Beast stores a field's name and value with 16-bit offsets and refuses
// longer ones; far below that, an answer simply goes Beast's way.
constexpr std::size_t kLongestField = 8192;

// What Beast's field list does to a value: blanks (space, tab) off both ends.
std::string_view TrimBlanks(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

// A field that Beast reads when it frames an answer, or one it cannot hold.
bool NeedsBeast(std::string_view name, std::string_view value) {
  if (name.size() > kLongestField || value.size() > kLongestField) return true;
  if (EqualFold(name, "Connection") || EqualFold(name, "Transfer-Encoding")) return true;
  return EqualFold(name, "Content-Length") && TrimBlanks(value).empty();
}

void AppendField(std::string& out, std::string_view name, std::string_view value) {
  out += name;
  out += ": ";
  out += TrimBlanks(value);
  out += "\r\n";
}

}  // namespace

bool HasNoBody(int status) {
  return status == 204 || status == 304 || status < 200;
}

bool FormatHead(const api::HttpResponse& res, unsigned version, bool keep_alive,
                std::size_t body_size, std::string& out) {
  if (res.status < 100 || res.status > 999) return false;
  bool has_length = false;
  for (const auto& [name, value] : res.headers) {
    if (NeedsBeast(name, value)) return false;
    has_length = has_length || EqualFold(name, "Content-Length");
  }
  for (const auto& [name, value] : res.fixed_headers) {
    if (NeedsBeast(name, value)) return false;
    has_length = has_length || EqualFold(name, "Content-Length");
  }

  out += "HTTP/";
  out += static_cast<char>('0' + version / 10);
  out += '.';
  out += static_cast<char>('0' + version % 10);
  out += ' ';
  char code[3] = {static_cast<char>('0' + res.status / 100),
                  static_cast<char>('0' + res.status / 10 % 10),
                  static_cast<char>('0' + res.status % 10)};
  out.append(code, sizeof code);
  out += ' ';
  const auto reason = http::obsolete_reason(static_cast<http::status>(res.status));
  out.append(reason.data(), reason.size());
  out += "\r\n";
  for (const auto& [name, value] : res.headers) AppendField(out, name, value);
  for (const auto& [name, value] : res.fixed_headers) AppendField(out, name, value);
  // Beast's keep_alive(): HTTP/1.1 says "close" when the connection ends,
  // HTTP/1.0 says "keep-alive" when it does not.
  if (version >= 11 && !keep_alive) out += "Connection: close\r\n";
  if (version < 11 && keep_alive) out += "Connection: keep-alive\r\n";
  // A HEAD answer of the file server already names the length a GET would
  // send; everything else is measured here.
  if (!HasNoBody(res.status) && !has_length) {
    char digits[24];
    const auto [end, ec] = std::to_chars(digits, digits + sizeof digits, body_size);
    (void)ec;  // 24 digits hold any size_t
    out += "Content-Length: ";
    out.append(digits, end);
    out += "\r\n";
  }
  out += "\r\n";
  return true;
}

}  // namespace corvane::app
