#include "api/router.h"

#include <string_view>
#include <unordered_map>
#include <vector>

#include "api/route_table.h"
#include "api/upgrader.h"
#include "common/log.h"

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
      {"Connect", CORVANE_ENDPOINT(Connect)},
      {"Disconnect", CORVANE_ENDPOINT(Disconnect)},
      {"Status", CORVANE_ENDPOINT(Status)},
      {"ListRouterProfiles", CORVANE_ENDPOINT(ListRouterProfiles)},
      {"CreateRouterProfile", CORVANE_ENDPOINT(CreateRouterProfile)},
      {"DeleteRouterProfile", CORVANE_ENDPOINT(DeleteRouterProfile)},
      {"GetVersion", CORVANE_ENDPOINT(GetVersion)},
      {"CheckUpdate", CORVANE_ENDPOINT(CheckUpdate)},
      {"InstallUpdate", CORVANE_ENDPOINT(InstallUpdate)},
      {"ListInterfaces", CORVANE_ENDPOINT(ListInterfaces)},
      {"GetHotspotAdmin", CORVANE_ENDPOINT(GetHotspotAdmin)},
      {"CreateHotspotAdmin", CORVANE_ENDPOINT(CreateHotspotAdmin)},
      {"SetupHotspot", CORVANE_ENDPOINT(SetupHotspot)},
      {"GetHotspotServer", CORVANE_ENDPOINT(GetHotspotServer)},
      {"UpdateHotspotServer", CORVANE_ENDPOINT(UpdateHotspotServer)},
      {"GetSSID", CORVANE_ENDPOINT(GetSSID)},
      {"SetSSID", CORVANE_ENDPOINT(SetSSID)},
      {"GetHotspotDiag", CORVANE_ENDPOINT(GetHotspotDiag)},
      {"ChangePassword", CORVANE_ENDPOINT(ChangePassword)},
      {"ListProfiles", CORVANE_ENDPOINT(ListProfiles)},
      {"CreateProfile", CORVANE_ENDPOINT(CreateProfile)},
      {"UpdateProfile", CORVANE_ENDPOINT(UpdateProfile)},
      {"DeleteProfile", CORVANE_ENDPOINT(DeleteProfile)},
      {"ListVouchers", CORVANE_ENDPOINT(ListVouchers)},
      {"GenerateVouchers", CORVANE_ENDPOINT(GenerateVouchers)},
      {"BulkDeleteVouchers", CORVANE_ENDPOINT(BulkDeleteVouchers)},
      {"DeleteVoucher", CORVANE_ENDPOINT(DeleteVoucher)},
      {"ListScripts", CORVANE_ENDPOINT(ListScripts)},
      {"CreateScript", CORVANE_ENDPOINT(CreateScript)},
      {"DeleteScript", CORVANE_ENDPOINT(DeleteScript)},
      {"RunScript", CORVANE_ENDPOINT(RunScript)},
      {"GetScheduler", CORVANE_ENDPOINT(GetScheduler)},
      {"SetupScheduler", CORVANE_ENDPOINT(SetupScheduler)},
      {"TerminalWS", CORVANE_ENDPOINT(TerminalWS)},
      {"VoucherStatsWS", CORVANE_ENDPOINT(VoucherStatsWS)},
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
      // Every route has its endpoint; a missing one is a programming error that
      // must stop the start, not answer at run time.
      if (it == Bindings().end()) Fatal("route without endpoint: " + std::string(route.operation));
      endpoints_.push_back(it->second);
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
