/*
 * Decides, before an endpoint runs, which site a request acts on and whether the caller may use
 * it. SplitSitePath turns /api/sites/{id}/rest into an id and a plain /api path. ResolveSite opens
 * the named site through VisibleSite, or takes the caller's current one and reopens it when it was
 * closed. Access rests on AccessOf and the ids bound to a seller. The result lands in ctx.site,
 * and also in ctx.router for a non-WebSocket route that needs a connected router.
 */
#include "api/site_resolver.h"

#include <algorithm>
#include <memory>
#include <string>
#include <utility>

#include "api/handler.h"
#include "common/decimal.h"
#include "db/profiles.h"
#include "db/sites.h"
#include "routeros/client.h"
#include "sites/site.h"
#include "sites/site_connect.h"
#include "sites/site_registry.h"

namespace corvane::api {

namespace asio = boost::asio;

namespace {

constexpr std::string_view kSitesPrefix = "/api/sites/";

HttpResponse Forbidden() {
  return JsonError("forbidden", 403);
}

// The saved site `text` names when the caller may act on it; otherwise the
// answer.
asio::awaitable<std::optional<HttpResponse>> OpenNamed(RequestContext& ctx, std::string_view text,
                                                       std::shared_ptr<sites::Site>& out) {
  auto profile = VisibleSite(ctx, text);
  if (!profile) co_return ErrorResponse(profile.error());
  out = ctx.handler.Sites().Open(profile->id, profile->name);
  co_return std::nullopt;
}

}  // namespace

Result<models::RouterProfile> VisibleSite(const RequestContext& ctx, std::string_view id_text) {
  const auto id = ParseInt64(id_text);
  // Text that is not a number, or is zero or negative, answers like a missing site: "abc" or "0"
  // gives kNotFound without a database read.
  if (!id || *id <= 0) return SiteNotFound();
  auto profile = db::GetRouterProfile(ctx.handler.db(), *id);
  if (!profile) {
    if (profile.error().kind == ErrorKind::kNotFound) return SiteNotFound();
    return profile.error();
  }
  // With no caller the binding check is skipped.
  if (ctx.caller) {
    auto may = MayUseSite(ctx.handler, *ctx.caller, *id);
    if (!may) return may.error();
    if (!*may) return Error{"forbidden", ErrorKind::kForbidden};
  }
  return profile;
}

Error SiteNotFound() {
  return Error{"site not found", ErrorKind::kNotFound};
}

std::optional<SitePath> SplitSitePath(std::string_view raw_path) {
  if (!raw_path.starts_with(kSitesPrefix)) return std::nullopt;
  const std::string_view after = raw_path.substr(kSitesPrefix.size());
  const std::size_t slash = after.find('/');
  if (slash == std::string_view::npos || slash == 0) return std::nullopt;
  // "/api/sites/12/users" gives id "12" and rest "/api/users". "/api/sites/12" has no slash after
  // the id, and "/api/sites//users" has one at 0, so both give none.
  return SitePath{.id = after.substr(0, slash), .rest = "/api" + std::string(after.substr(slash))};
}

bool SiteAccess::Allows(std::int64_t id) const {
  // No bound ids lets every id through; otherwise only a listed one passes.
  return bound_.empty() || std::find(bound_.begin(), bound_.end(), id) != bound_.end();
}

Result<SiteAccess> AccessOf(Handler& handler, const std::optional<Caller>& caller) {
  if (!caller || caller->IsAdmin()) return SiteAccess{};
  auto sites = db::OperatorSites(handler.db(), caller->operator_id);
  if (!sites) return sites.error();
  return SiteAccess(std::move(*sites));
}

Result<bool> MayUseSite(Handler& handler, const Caller& caller, std::int64_t id) {
  auto access = AccessOf(handler, caller);
  if (!access) return access.error();
  return access->Allows(id);
}

asio::awaitable<std::optional<HttpResponse>> ResolveSite(RequestContext& ctx,
                                                         const RoutePolicy& policy,
                                                         const std::optional<std::string>& named) {
  if (policy.site == SiteNeed::kNone) co_return std::nullopt;
  sites::SiteRegistry& registry = ctx.handler.Sites();
  const std::string caller = ctx.CallerKey();
  const bool needs_router = policy.site == SiteNeed::kRouter;
  std::shared_ptr<sites::Site> site;

  if (named) {
    if (auto refused = co_await OpenNamed(ctx, *named, site)) co_return refused;
    site->Touch(caller);
    if (needs_router) {
      Status st = co_await sites::ConnectSavedSite(registry, site, ctx.handler.db(), caller);
      // A stream tells of a router it cannot reach in a frame after the upgrade.
      if (!st && !policy.websocket) {
        // A conflict goes out unchanged; any other failure is wrapped as the router being
        // unreachable. For a WebSocket route the failure is let pass and the site is still stored.
        if (st.error().kind == ErrorKind::kConflict) co_return ErrorResponse(st.error());
        co_return ErrorResponse(
            st.error().Wrap("connection failed").As(ErrorKind::kRouterUnreachable));
      }
    }
  } else {
    site = registry.Current(caller);
    // A saved site closed for want of use opens again for its caller.
    if (site && site->Closed() && site->Id() > 0) {
      auto profile = db::GetRouterProfile(ctx.handler.db(), site->Id());
      if (profile) {
        site = registry.Open(site->Id(), profile->name);
        // The caller's current site now points at the newly opened session, so the next request
        // finds it open.
        registry.Reseat(caller, site);
        // Its result is not checked here; a router route still fails below at the Connected check.
        if (needs_router)
          (void)co_await sites::ConnectSavedSite(registry, site, ctx.handler.db(), caller);
      }
    }
    // A seller unbound from the site since the connect acts on it no more.
    if (site && site->Id() > 0 && ctx.caller && !ctx.caller->IsAdmin()) {
      auto may = MayUseSite(ctx.handler, *ctx.caller, site->Id());
      if (!may) co_return ErrorResponse(may.error());
      if (!*may) co_return Forbidden();
    }
    if (site) site->Touch(caller);
  }

  ctx.site = site;
  if (needs_router && !policy.websocket) {
    // Only non-WebSocket router routes need a live connection at this point. A missing or
    // unconnected site answers NotConnected, and ctx.router is set only on this path.
    if (!site || !co_await site->Connected()) co_return ErrorResponse(NotConnected());
    ctx.router = site->Client();
  }
  co_return std::nullopt;
}

}  // namespace corvane::api
