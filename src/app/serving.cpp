#include "app/serving.h"

#include "api/upgrader.h"
#include "web/serve_static.h"

namespace corvane::app {

namespace asio = boost::asio;

RequestHandler withSPA(api::Router& api) {
  return [&api](api::HttpRequest& req) -> asio::awaitable<api::HttpResponse> {
    if (req.path.starts_with("/api") || req.path.starts_with("/ws/")) {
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
