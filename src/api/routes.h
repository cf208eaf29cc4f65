// The API's routes: one row per route, holding everything the router needs to
// dispatch it (method, pattern, endpoint) and to guard it (policy).
#pragma once

#include <cstdint>
#include <span>
#include <string_view>

#include "api/endpoints.h"
#include "api/route_table.h"

namespace corvane::api {

using Endpoint = EndpointResult (*)(RequestContext&);

// Which site a route acts on: the caller's current site, or the one its
// address names (/api/sites/{id}/<rest of the route>, or ?site= for a
// WebSocket).
enum class SiteNeed : std::uint8_t {
  kNone,    // no site; the route is not served under /api/sites/{id}/
  kSite,    // a site, whether its router is connected or not
  kRouter,  // a site with a connected router: 503 "not connected to router"
            // otherwise (a site named in the address is dialled first)
};

struct RoutePolicy {
  // Only for a signed-in caller (or the local admin); otherwise 401. Off for
  // the few routes that signing in itself needs.
  bool needs_sign_in = true;
  // The route table resolves the site and hands it, and its connected router
  // session when the route needs one, to the endpoint.
  SiteNeed site = SiteNeed::kNone;
  // A WebSocket: the upgrade's origin and handshake checks apply.
  bool websocket = false;
  // Who may call it; others get 403.
  RoleSet roles = RoleSet::All();
};

struct Route {
  std::string_view method;
  std::string_view pattern;
  std::string_view name;  // for logs and tests
  Endpoint endpoint;
  RoutePolicy policy;
};

// Every route of the API in order of registration.
std::span<const Route> ApiRoutes();

// A table holding ApiRoutes(), in which route i is ApiRoutes()[i].
RouteTable NewApiRouteTable();

}  // namespace corvane::api
