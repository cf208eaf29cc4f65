#include "api/router.h"

#include <string_view>
#include <unordered_map>
#include <vector>

#include "api/route_table.h"
#include "api/upgrader.h"

namespace corvane::api {

namespace asio = boost::asio;

namespace {

using Endpoint = asio::awaitable<HttpResponse> (*)(Handler&, HttpRequest&);

// Binds an endpoint method as a plain function.
#define CORVANE_ENDPOINT(method) \
  [](Handler& h, HttpRequest& r) -> asio::awaitable<HttpResponse> { return h.method(r); }

// Operation names of the route list bound to the Handler's methods. Routes not
// listed here answer 501 until their endpoints exist.
const std::unordered_map<std::string_view, Endpoint>& Bindings() {
  static const std::unordered_map<std::string_view, Endpoint> kBindings = {
      {"health", CORVANE_ENDPOINT(Health)},
      {"TerminalWS", CORVANE_ENDPOINT(WebSocketNotImplemented)},
      {"VoucherStatsWS", CORVANE_ENDPOINT(WebSocketNotImplemented)},
  };
  return kBindings;
}

bool ChangesState(std::string_view method) {
  return method != "GET" && method != "HEAD";
}

class ApiRouter final : public Router {
 public:
  explicit ApiRouter(Handler& handler) : handler_(handler), table_(NewApiRouteTable()) {
    const auto routes = ApiRoutes();
    endpoints_.reserve(routes.size());
    for (const auto& route : routes) {
      const auto it = Bindings().find(route.operation);
      endpoints_.push_back(it == Bindings().end() ? CORVANE_ENDPOINT(NotImplemented) : it->second);
    }
  }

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
    // A page of another site must not drive the router through the operator's
    // browser: a state-changing call that names an origin has to be ours.
    if (ChangesState(req.method) && !CheckOrigin(req, handler_.development())) {
      co_return jsonError("cross-origin request refused", 403);
    }
    req.params = std::move(match.params);
    const Endpoint endpoint = endpoints_[static_cast<std::size_t>(match.route)];
    co_return co_await endpoint(handler_, req);
  }

 private:
  Handler& handler_;
  RouteTable table_;
  std::vector<Endpoint> endpoints_;
};

}  // namespace

std::unique_ptr<Router> NewRouter(Handler& handler) {
  return std::make_unique<ApiRouter>(handler);
}

}  // namespace corvane::api
