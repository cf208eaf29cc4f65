// The session cookie: read from a request's Cookie headers, and the
// Set-Cookie values that start and end it.
#pragma once

#include <string>
#include <string_view>

#include "api/http_types.h"

namespace corvane::api {

inline constexpr std::string_view kSessionCookie = "corvane_session";

// The value of cookie `name` in the request's Cookie headers; "" when absent.
std::string_view CookieValue(const HttpRequest& req, std::string_view name);

// Set-Cookie for a new session: script cannot read it, other sites never send
// it, and with `secure` it only travels over HTTPS. A browser session cookie:
// the server decides when the session ends.
std::string SessionCookie(std::string_view token, bool secure);
// Set-Cookie that removes the session cookie.
std::string ClearedSessionCookie(bool secure);

}  // namespace corvane::api
