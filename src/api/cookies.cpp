/*
 * Reads one named cookie from a request's Cookie headers and builds the Set-Cookie values that
 * start and clear the session cookie. CookieValue scans every Cookie header, splits it on ';' and
 * trims blanks. It returns the value of the first pair whose name matches. Both builders go
 * through WithAttributes, so a set cookie and a cleared one carry the same attributes.
 */
#include "api/cookies.h"

#include "common/ascii.h"

namespace corvane::api {
namespace {

std::string_view TrimBlanks(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

std::string WithAttributes(std::string value, bool secure) {
  value += "; Path=/; HttpOnly; SameSite=Strict";
  if (secure) value += "; Secure";
  return value;
}

}  // namespace

std::string_view CookieValue(const HttpRequest& req, std::string_view name) {
  for (const auto& [header, value] : req.headers) {
    if (!EqualFold(header, "Cookie")) continue;
    std::string_view rest = value;
    while (!rest.empty()) {
      const std::size_t semi = rest.find(';');
      const std::string_view pair = TrimBlanks(rest.substr(0, semi));
      const std::size_t eq = pair.find('=');
      if (eq != std::string_view::npos && TrimBlanks(pair.substr(0, eq)) == name) {
        std::string_view v = TrimBlanks(pair.substr(eq + 1));
        // One pair of surrounding double quotes is removed: "\"abc\"" gives abc, while a lone
        // quote is kept as it is.
        if (v.size() >= 2 && v.front() == '"' && v.back() == '"') v = v.substr(1, v.size() - 2);
        return v;
      }
      if (semi == std::string_view::npos) break;
      rest.remove_prefix(semi + 1);
    }
  }
  return {};
}

std::string SessionCookie(std::string_view token, bool secure) {
  return WithAttributes(std::string(kSessionCookie) + "=" + std::string(token), secure);
}

std::string ClearedSessionCookie(bool secure) {
  // Max-Age=0 makes the browser drop the cookie at once.
  return WithAttributes(std::string(kSessionCookie) + "=; Max-Age=0", secure);
}

}  // namespace corvane::api
