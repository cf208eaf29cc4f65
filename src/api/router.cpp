#include "api/router.h"

#include <string_view>

#include "api/request_context.h"
#include "api/routes.h"
#include "api/upgrader.h"

namespace corvane::api {

namespace asio = boost::asio;

namespace {

bool ChangesState(std::string_view method) {
  return method != "GET" && method != "HEAD";
}

class ApiRouter final : public Router {
 public:
  explicit ApiRouter(Handler& handler) : handler_(handler), table_(NewApiRouteTable()) {}

  asio::awaitable<HttpResponse> Serve(HttpRequest& req) override {
    RouteMatch match = table_.Match(req.method, req.path);
    switch (match.kind) {
      case RouteMatch::kNotFound:
        co_return PlainText(404, "404 page not found\n");
      case RouteMatch::kMethodNotAllowed: {
        HttpResponse r = PlainText(405, "405 method not allowed\n");
        r.SetHeader("Allow", match.allow);
        co_return r;
      }
      case RouteMatch::kFound:
        break;
    }
    const Route& route = ApiRoutes()[static_cast<std::size_t>(match.route)];

    // A page of another site must not drive the router through the operator's
    // browser: a state-changing call or a WebSocket that names an origin has
    // to be ours.
    if (route.policy.websocket) {
      if (auto refusal = Upgrader(req, handler_.development())) co_return std::move(*refusal);
    } else if (ChangesState(req.method) && !CheckOrigin(req, handler_.development())) {
      co_return JsonError("cross-origin request refused", 403);
    }

    RequestContext ctx{.request = req, .handler = handler_, .caller = {}, .router = nullptr};
    if (!route.policy.roles.Has(ctx.caller.role)) co_return JsonError("forbidden", 403);
    if (route.policy.needs_router) {
      ctx.router = co_await handler_.ConnectedRouter();
      if (!ctx.router) co_return ErrorResponse(NotConnected());
    }
    req.params = std::move(match.params);
    co_return co_await route.endpoint(ctx);
  }

 private:
  Handler& handler_;
  RouteTable table_;
};

}  // namespace

std::unique_ptr<Router> NewRouter(Handler& handler) {
  return std::make_unique<ApiRouter>(handler);
}

}  // namespace corvane::api
