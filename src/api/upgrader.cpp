#include "api/upgrader.h"

#include "common/ascii.h"

namespace corvane::api {

namespace {

// The host[:port] part of an origin such as "http://example.com:8080"; empty
// when the origin has no authority ("null", "file://").
std::string_view OriginHost(std::string_view origin) {
  const std::size_t scheme = origin.find("://");
  if (scheme == std::string_view::npos) return {};
  std::string_view rest = origin.substr(scheme + 3);
  const std::size_t end = rest.find_first_of("/?#");
  rest = rest.substr(0, end);
  const std::size_t at = rest.rfind('@');
  if (at != std::string_view::npos) rest = rest.substr(at + 1);
  return rest;
}

}  // namespace

bool CheckOrigin(const HttpRequest& req, bool development) {
  if (!req.HasHeader("Origin")) return true;
  const std::string_view origin = req.Header("Origin");
  const std::string_view host = OriginHost(origin);
  if (!host.empty() && EqualFold(host, req.Header("Host"))) return true;
  return development && origin == kDevelopmentOrigin;
}

}  // namespace corvane::api

namespace corvane::api {

std::optional<HttpResponse> Upgrader(const HttpRequest& req, bool development) {
  if (!CheckOrigin(req, development)) return PlainText(403, "Forbidden\n");
  if (!req.websocket_upgrade) {
    HttpResponse r = PlainText(400, "Bad Request\n");
    r.SetHeader("Sec-Websocket-Version", "13");
    return r;
  }
  return std::nullopt;
}

}  // namespace corvane::api
