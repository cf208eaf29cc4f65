/*
 * Implements the plain request and response values and the constructors of the common answers.
 * Header lookup ignores case, route parameters match exactly, and query parameters are split and
 * percent-decoded anew on each QueryValue call. A response keeps a shared span of fixed header
 * fields until the first SetHeader, which copies them into its own list. HttpStatusOf maps each
 * error kind to the HTTP status that ErrorResponse and JsonError then write with a JSON error
 * body.
 */
#include "api/http_types.h"

#include "api/json.h"
#include "common/ascii.h"
#include "common/hex.h"

namespace corvane::api {

namespace {

// Form decoding: "+" becomes a blank and "%" with two hex digits becomes that byte; a "%" without
// two valid digits after it is kept literally, so "a%2Bb+c" gives "a+b c" and "50%" stays "50%".
std::string QueryUnescape(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (std::size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '+') {
      out += ' ';
    } else if (s[i] == '%' && i + 2 < s.size() && HexDigitValue(s[i + 1]) >= 0 &&
               HexDigitValue(s[i + 2]) >= 0) {
      // The decoded byte may be anything, NUL or invalid UTF-8 included; callers get it as it is.
      out += static_cast<char>(HexDigitValue(s[i + 1]) * 16 + HexDigitValue(s[i + 2]));
      i += 2;
    } else {
      out += s[i];
    }
  }
  return out;
}

}  // namespace

std::string_view HttpRequest::Header(std::string_view name) const {
  for (const auto& [n, v] : headers) {
    if (EqualFold(n, name)) return v;
  }
  return {};
}

bool HttpRequest::HasHeader(std::string_view name) const {
  for (const auto& h : headers) {
    if (EqualFold(h.first, name)) return true;
  }
  return false;
}

std::string_view HttpRequest::Param(std::string_view name) const {
  for (const auto& [n, v] : params) {
    if (n == name) return v;
  }
  return {};
}

std::string HttpRequest::QueryValue(std::string_view name) const {
  std::string_view q = query;
  while (!q.empty()) {
    // With no "&" left, substr(0, npos) takes the whole remainder and q is emptied, ending the
    // loop after this pair.
    const std::size_t amp = q.find('&');
    const std::string_view pair = q.substr(0, amp);
    q = amp == std::string_view::npos ? std::string_view() : q.substr(amp + 1);
    const std::size_t eq = pair.find('=');
    // The key is decoded before the comparison, so an encoded name still matches; a pair without
    // "=" matches with an empty value, and the first matching pair wins.
    const std::string key = QueryUnescape(pair.substr(0, eq));
    if (key == name) {
      return eq == std::string_view::npos ? std::string() : QueryUnescape(pair.substr(eq + 1));
    }
  }
  return {};
}

// An existing field of that name, compared without regard to case, is overwritten in place, so a
// response never holds two fields of one name set through here.
void HttpResponse::SetHeader(std::string name, std::string value) {
  for (auto& [n, v] : headers) {
    if (EqualFold(n, name)) {
      v = std::move(value);
      return;
    }
  }
  // The shared fields become this answer's own, after its others: a field
  // set now lands after them, or replaces one of them in place.
  if (!fixed_headers.empty()) {
    for (const auto& [n, v] : fixed_headers) headers.emplace_back(n, v);
    fixed_headers = {};
    // The recursion runs at most once: fixed_headers is now empty, so the call either replaces a
    // copied field or appends after them.
    SetHeader(std::move(name), std::move(value));
    return;
  }
  headers.emplace_back(std::move(name), std::move(value));
}

// Own fields are searched before the fixed ones, so a field set with SetHeader shadows a shared
// field of the same name.
std::string_view HttpResponse::Header(std::string_view name) const {
  for (const auto& [n, v] : headers) {
    if (EqualFold(n, name)) return v;
  }
  for (const auto& [n, v] : fixed_headers) {
    if (EqualFold(n, name)) return v;
  }
  return {};
}

// Only the content type is set; the line feed of a result comes from ResultBody, not from here.
HttpResponse JsonResponse(int status, std::string body) {
  HttpResponse r;
  r.status = status;
  r.headers.emplace_back("Content-Type", "application/json");
  r.body = std::move(body);
  return r;
}

HttpResponse JsonError(std::string_view message, int status) {
  return JsonResponse(status, ErrorBody(message));
}

// Every enumerator is listed, so a new kind that is not added here falls through to the 500 after
// the switch.
int HttpStatusOf(ErrorKind kind) {
  switch (kind) {
    case ErrorKind::kInvalidInput:
      return 400;
    case ErrorKind::kUnauthenticated:
      return 401;
    case ErrorKind::kForbidden:
      return 403;
    case ErrorKind::kNotFound:
      return 404;
    case ErrorKind::kConflict:
      return 409;
    case ErrorKind::kThrottled:
      return 429;
    case ErrorKind::kRouterUnreachable:
    case ErrorKind::kUpstream:
      return 502;
    case ErrorKind::kUnavailable:
      return 503;
    // What the router refused, lacked or lost mid-command is reported with
    // its words as a failure of the request, like our own faults.
    case ErrorKind::kRouterNotFound:
    case ErrorKind::kRouterTrap:
    case ErrorKind::kRouterDropped:
    case ErrorKind::kInternal:
      return 500;
  }
  return 500;
}

HttpResponse ErrorResponse(const Error& error) {
  return JsonError(error.message, HttpStatusOf(error.kind));
}

Error NotConnected() {
  return Error{"not connected to router", ErrorKind::kUnavailable};
}

// No body or content type: the server performs the handshake and hands the socket to `run`.
HttpResponse SwitchingProtocols(
    std::function<boost::asio::awaitable<void>(std::shared_ptr<WebSocket>)> run) {
  HttpResponse r;
  r.status = 101;
  r.upgrade = std::move(run);
  return r;
}

HttpResponse NoContent() {
  HttpResponse r;
  r.status = 204;
  return r;
}

// The nosniff field keeps browsers from reading the text as another content type.
HttpResponse PlainText(int status, std::string body) {
  HttpResponse r;
  r.status = status;
  r.headers.emplace_back("Content-Type", "text/plain; charset=utf-8");
  r.headers.emplace_back("X-Content-Type-Options", "nosniff");
  r.body = std::move(body);
  return r;
}

}  // namespace corvane::api
