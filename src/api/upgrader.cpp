/*
 * Applies the shared origin rule and gates WebSocket upgrades. The origin is checked before the
 * handshake, so a foreign page gets 403 even when its request is no upgrade at all.
 */
#include "api/upgrader.h"

namespace corvane::api {

bool CheckOrigin(const HttpRequest& req, const auth::HostAllowlist& allowlist, bool development) {
  if (!req.HasHeader("Origin")) return true;
  const std::string_view origin = req.Header("Origin");
  if (allowlist.AllowsOrigin(origin, req.Header("Host"))) return true;
  return development && origin == kDevelopmentOrigin;
}

std::optional<HttpResponse> Upgrader(const HttpRequest& req, const auth::HostAllowlist& allowlist,
                                     bool development) {
  if (!CheckOrigin(req, allowlist, development)) return PlainText(403, "Forbidden\n");
  if (!req.websocket_upgrade) {
    HttpResponse r = PlainText(400, "Bad Request\n");
    // The 400 names WebSocket version 13 alongside the refusal.
    r.SetHeader("Sec-Websocket-Version", "13");
    return r;
  }
  // No response: the caller goes on to accept the upgrade.
  return std::nullopt;
}

}  // namespace corvane::api
