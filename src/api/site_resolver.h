// The route table's site step: which site a request acts on, checked before
// any endpoint runs. A route of a site acts on the caller's current site, or
// on the site its address names (/api/sites/{id}/..., or ?site= for a
// WebSocket), which is opened and dialled when needed; a seller acts only on
// the sites they are bound to.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>
#include <utility>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "api/http_types.h"
#include "api/request_context.h"
#include "api/routes.h"
#include "common/result.h"
#include "models/router_profile.h"

namespace corvane::api {

// The address /api/sites/{id}/<rest> split: the id's segment (still
// percent-encoded) and "/api/<rest>". None for any other path, and for
// /api/sites/{id} itself.
struct SitePath {
  std::string_view id;
  std::string rest;
};
std::optional<SitePath> SplitSitePath(std::string_view raw_path);

// Fills ctx.site (and ctx.router for a route that needs the router) as the
// route's policy asks. `named` is the site the address names, if any, as
// decoded text. The
// answer to give instead when the site is unknown (404), not the caller's
// (403), or its router is not connected (503) or could not be dialled.
boost::asio::awaitable<std::optional<HttpResponse>> ResolveSite(
    RequestContext& ctx, const RoutePolicy& policy, const std::optional<std::string>& named);

// The saved sites a caller may see and act on: admins every site, a seller
// the sites bound to them (all when none is). Read once for a listing of
// many sites.
class SiteAccess {
 public:
  SiteAccess() = default;  // every site
  explicit SiteAccess(std::vector<std::int64_t> bound) : bound_(std::move(bound)) {}
  [[nodiscard]] bool Allows(std::int64_t id) const;

 private:
  std::vector<std::int64_t> bound_;  // empty: every site
};
// Nobody (a route open to all) is let through like an admin; such routes
// reach no site.
Result<SiteAccess> AccessOf(Handler& handler, const std::optional<Caller>& caller);
// Whether the caller may see and act on saved site `id`.
Result<bool> MayUseSite(Handler& handler, const Caller& caller, std::int64_t id);

// 404 "site not found".
Error SiteNotFound();

// The saved site (its profile, password included) whose id `id_text` gives,
// when the caller may see it: kNotFound "site not found" for no such site,
// kForbidden "forbidden" for one a seller is not bound to.
Result<models::RouterProfile> VisibleSite(const RequestContext& ctx, std::string_view id_text);

}  // namespace corvane::api
