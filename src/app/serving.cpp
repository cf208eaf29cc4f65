#include "app/serving.h"

#include <optional>
#include <string_view>

#include "api/upgrader.h"
#include "common/hex.h"
#include "web/serve_static.h"

namespace corvane::app {

namespace asio = boost::asio;

namespace {

// The split goes by the decoded path, as the file server and the route table
// read theirs: "/%61pi/health" is "/api/health". A path that does not decode
// is left to the file server, which answers 404.
bool ForRouteTable(const std::string& raw) {
  const std::optional<std::string> path = PercentDecode(raw);
  const std::string_view p = path ? std::string_view(*path) : std::string_view(raw);
  return p.starts_with("/api") || p.starts_with("/ws/");
}

}  // namespace

RequestHandler WithSPA(api::Router& api) {
  return [&api](api::HttpRequest& req) -> asio::awaitable<api::HttpResponse> {
    if (ForRouteTable(req.path)) {
      co_return co_await api.Serve(req);
    }
    const web::StaticAnswer answer = web::ServeStatic(
        req.method, req.path, req.Header("If-None-Match"), req.Header("Accept-Encoding"));
    api::HttpResponse res;
    res.status = answer.status;
    for (const auto& [name, value] : answer.headers) res.headers.emplace_back(name, value);
    res.static_body = answer.body;
    res.has_static_body = true;
    co_return res;
  };
}

RequestHandler WithCORS(api::Router& next) {
  return [&next](api::HttpRequest& req) -> asio::awaitable<api::HttpResponse> {
    api::HttpResponse res;
    if (req.method == "OPTIONS") {
      res.status = 204;
    } else {
      res = co_await next.Serve(req);
    }
    AddCORSHeaders(res);
    co_return res;
  };
}

void AddCORSHeaders(api::HttpResponse& res) {
  res.SetHeader("Access-Control-Allow-Origin", std::string(api::kDevelopmentOrigin));
  res.SetHeader("Access-Control-Allow-Methods", "GET, POST, PUT, DELETE, OPTIONS");
  res.SetHeader("Access-Control-Allow-Headers", "Content-Type");
}

}  // namespace corvane::app
