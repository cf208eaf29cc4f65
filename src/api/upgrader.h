// The origin rule shared by WebSocket upgrades and state-changing API calls:
// a browser page may only act on this server if it was served by it.
#pragma once

#include "api/http_types.h"

namespace corvane::api {

inline constexpr std::string_view kDevelopmentOrigin = "http://localhost:5173";

// True when the request has no Origin header, when the Origin's host and port
// equal the Host header (without regard to case), or, in development serving,
// when the Origin is exactly the development server's.
bool CheckOrigin(const HttpRequest& req, bool development);

}  // namespace corvane::api
