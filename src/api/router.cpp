#include "api/router.h"

#include <array>
#include <cstddef>
#include <string>
#include <string_view>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>

#include "api/cookies.h"
#include "api/request_context.h"
#include "api/routes.h"
#include "api/site_resolver.h"
#include "api/upgrader.h"
#include "api/websocket.h"
#include "auth/local_trust.h"
#include "common/hex.h"

namespace corvane::api {

namespace asio = boost::asio;

namespace {

HttpResponse NotFound() {
  return PlainText(404, "404 page not found\n");
}

bool ChangesState(std::string_view method) {
  return method != "GET" && method != "HEAD";
}

class ApiRouter final : public Router {
 public:
  explicit ApiRouter(Handler& handler) : handler_(handler), table_(NewApiRouteTable()) {}

  asio::awaitable<HttpResponse> Serve(HttpRequest& req) override {
    // A name this server does not go by: most likely a page whose own name
    // was pointed at this box (DNS rebinding). Nothing is served to it.
    if (!HostAllowed(req.Header("Host"))) {
      co_return JsonError("misdirected request: unknown host name", 421);
    }
    // /api/sites/{id}/<rest> is the route /api/<rest>, acting on site {id}.
    std::optional<SitePath> site_path = SplitSitePath(req.path);
    RouteMatch match = table_.Match(req.method, site_path ? site_path->rest : req.path);
    switch (match.kind) {
      case RouteMatch::kNotFound:
        co_return NotFound();
      case RouteMatch::kMethodNotAllowed: {
        HttpResponse r = PlainText(405, "405 method not allowed\n");
        r.SetHeader("Allow", match.allow);
        co_return r;
      }
      case RouteMatch::kFound:
        break;
    }
    const Route& route = ApiRoutes()[static_cast<std::size_t>(match.route)];
    // Only the routes of a site are served under a site's address.
    if (site_path && route.policy.site == SiteNeed::kNone) co_return NotFound();

    // A page of another site must not drive the router through the operator's
    // browser: a state-changing call or a WebSocket that names an origin has
    // to be ours.
    if (route.policy.websocket) {
      if (auto refusal = Upgrader(req, handler_.Allowlist(), handler_.development())) {
        co_return std::move(*refusal);
      }
    } else if (ChangesState(req.method) &&
               !CheckOrigin(req, handler_.Allowlist(), handler_.development())) {
      co_return JsonError("cross-origin request refused", 403);
    }

    RequestContext ctx{.request = req,
                       .handler = handler_,
                       .caller = Identify(req),
                       .site = nullptr,
                       .router = nullptr};
    req.from_operator = ctx.caller.has_value();
    if (route.policy.needs_sign_in) {
      if (!ctx.caller) co_return JsonError("sign-in required", 401);
      if (!route.policy.roles.Has(ctx.caller->role)) co_return JsonError("forbidden", 403);
    }
    if (route.policy.site != SiteNeed::kNone) {
      // A stream names its site in the query: its address is the stream's own.
      std::optional<std::string> named_site;
      if (site_path) {
        named_site = PercentDecode(site_path->id).value_or("");
      } else if (route.policy.websocket) {
        if (std::string id = req.QueryValue("site"); !id.empty()) named_site = std::move(id);
      }
      if (auto refused = co_await ResolveSite(ctx, route.policy, named_site)) {
        co_return std::move(*refused);
      }
    }
    req.params = std::move(match.params);
    HttpResponse res = co_await route.endpoint(ctx);
    if (res.upgrade && ctx.caller && !ctx.caller->session_key.empty()) {
      CloseWhenSessionEnds(res, ctx.caller->session_key);
    }
    co_return res;
  }

 private:
  // Whether the allowlist takes this Host value. A client sends the same one
  // with each request, so the last few values allowed are remembered (the
  // allowlist never changes while the server runs) and a repeat costs one
  // comparison instead of the name's parse.
  bool HostAllowed(std::string_view host) {
    for (const std::string& seen : allowed_hosts_) {
      if (!seen.empty() && seen == host) return true;
    }
    if (!handler_.Allowlist().AllowsHost(host)) return false;
    if (host.size() <= kLongestRememberedHost) {
      allowed_hosts_[next_allowed_host_] = std::string(host);
      next_allowed_host_ = (next_allowed_host_ + 1) % allowed_hosts_.size();
    }
    return true;
  }

  // The operator of a valid session cookie; else, with local trust, the local
  // admin for a browser on this machine; else nobody. A request that names a
  // page origin gets the local admin only when that page is this server's
  // own: another service's page on this machine is no operator.
  std::optional<Caller> Identify(const HttpRequest& req) {
    if (const std::string_view token = CookieValue(req, kSessionCookie); !token.empty()) {
      if (auto in = handler_.Sessions().Resolve(token)) {
        return Caller{.name = std::move(in->op.name),
                      .role = in->op.role,
                      .operator_id = in->op.id,
                      .session_key = std::move(in->key)};
      }
    }
    if (handler_.TrustLocal() && auth::IsLoopbackPeer(req.peer) &&
        auth::IsLoopbackHost(req.Header("Host")) &&
        CheckOrigin(req, handler_.Allowlist(), handler_.development())) {
      return Caller{};
    }
    return std::nullopt;
  }

  // An open socket of a session closes when the session ends (signed out,
  // expired, operator disabled or deleted or given a new password).
  void CloseWhenSessionEnds(HttpResponse& res, const std::string& key) {
    res.upgrade =
        [run = std::move(res.upgrade), &sessions = handler_.Sessions(), key,
         ex = handler_.executor()](std::shared_ptr<WebSocket> ws) -> asio::awaitable<void> {
      auto watch = sessions.OnEnd(key, [ex, weak = std::weak_ptr<WebSocket>(ws)] {
        if (auto open = weak.lock()) {
          asio::co_spawn(
              ex, [open]() -> asio::awaitable<void> { co_await open->Close(); }, asio::detached);
        }
      });
      co_await run(std::move(ws));
    };
  }

  static constexpr std::size_t kLongestRememberedHost = 255;

  Handler& handler_;
  RouteTable table_;
  std::array<std::string, 4> allowed_hosts_;  // "" for a free place
  std::size_t next_allowed_host_ = 0;
};

}  // namespace

std::unique_ptr<Router> NewRouter(Handler& handler) {
  return std::make_unique<ApiRouter>(handler);
}

}  // namespace corvane::api
