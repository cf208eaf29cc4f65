// The origin rule shared by WebSocket upgrades, state-changing API calls and
// the local admin: a browser page may only act on this server if it was
// served by it (same scheme, host and port), or is one of the allowed
// origins.
#pragma once

#include <optional>

#include "api/http_types.h"
#include "auth/host_allowlist.h"

namespace corvane::api {

inline constexpr std::string_view kDevelopmentOrigin = "http://localhost:5173";

// True when the request has no Origin header, when the allowlist accepts the
// Origin for the request's Host (see HostAllowlist::AllowsOrigin), or, in
// development serving, when the Origin is exactly the development server's.
bool CheckOrigin(const HttpRequest& req, const auth::HostAllowlist& allowlist, bool development);

// The WebSocket upgrade's checks: a refusal to send instead of upgrading (403
// for a foreign origin, 400 for a request that is no WebSocket handshake), or
// nothing when the endpoint may accept.
std::optional<HttpResponse> Upgrader(const HttpRequest& req, const auth::HostAllowlist& allowlist,
                                     bool development);

}  // namespace corvane::api
