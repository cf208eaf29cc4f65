/*
 * Keeps the API's one fixed list of routes, each row pairing a method and pattern with its
 * endpoint and the policy the router enforces before that endpoint runs. ApiRoutes exposes the
 * list, and NewApiRouteTable registers every row into a RouteTable in array order; the router uses
 * the index that Match reports to find the row's endpoint and policy. Policies are composed from a
 * few named constants that combine sign-in, the site a route needs, WebSocket handling and the
 * roles allowed.
 */
#include "api/routes.h"

#include <array>

namespace corvane::api {
namespace {

// Who may call what: a seller sells vouchers on a saved router; everything
// that changes the router's set-up, reads its secrets or reaches its shell is
// for admins.
constexpr RoleSet kAdminOnly{Role::kAdmin};
// Only sign-in is switched off; with every role allowed and no site needed, a request with no
// caller at all still reaches the endpoint.
constexpr RoutePolicy kPublic{.needs_sign_in = false};
// All defaults: a signed-in caller or the local admin, of any role, and no site, so the route is
// not served under /api/sites/{id}/.
constexpr RoutePolicy kAny{};
// A caller who is not signed in gets 401 before the role is checked; a signed-in seller gets 403.
constexpr RoutePolicy kAdmin{.roles = kAdminOnly};
// Any signed-in role, on a site whose router is connected; such routes are also reachable under
// /api/sites/{id}/, where the named site is resolved first.
constexpr RoutePolicy kAnyRouter{.site = SiteNeed::kRouter};
// Same site rule as kAnyRouter, but a non-admin caller gets 403 before the site is resolved.
constexpr RoutePolicy kAdminRouter{.site = SiteNeed::kRouter, .roles = kAdminOnly};
// Streams check the router themselves, after the upgrade (see endpoints.h).
constexpr RoutePolicy kAnyStream{.site = SiteNeed::kRouter, .websocket = true};
// Like kAnyStream but for admins only; because websocket is set, the router runs the Upgrader's
// checks instead of the origin check for state-changing methods.
constexpr RoutePolicy kAdminStream{
    .site = SiteNeed::kRouter, .websocket = true, .roles = kAdminOnly};

// Row order fixes each route's index but not which route wins: DELETE "/api/vouchers/bulk" beats
// "/api/vouchers/{name}" because its literal segment is more specific, whichever comes first. Each
// GET row also answers HEAD, since no HEAD row exists here. The array's length and element type
// are deduced from the initializers.
constexpr std::array kApiRoutes = {
    Route{"GET", "/api/health", "health", Health, kPublic},
    Route{"POST", "/api/session", "SignIn", SignIn, kPublic},
    Route{"GET", "/api/session", "GetSession", GetSession, kPublic},
    Route{"DELETE", "/api/session", "SignOut", SignOut, kPublic},
    Route{"GET", "/api/setup", "GetSetup", GetSetup, kPublic},
    Route{"POST", "/api/setup", "CompleteSetup", CompleteSetup, kPublic},
    // Typed credentials are for admins; the endpoint refuses them to sellers.
    Route{"POST", "/api/auth/connect", "Connect", Connect, kAny},
    Route{"POST", "/api/auth/disconnect", "Disconnect", Disconnect, kAny},
    Route{"GET", "/api/auth/status", "ConnectionStatus", ConnectionStatus, kAny},
    Route{"GET", "/api/router-profiles", "ListRouterProfiles", ListRouterProfiles, kAny},
    Route{"POST", "/api/router-profiles", "CreateRouterProfile", CreateRouterProfile, kAdmin},
    Route{"PUT", "/api/router-profiles/{id}", "UpdateRouterProfile", UpdateRouterProfile, kAdmin},
    Route{"DELETE", "/api/router-profiles/{id}", "DeleteRouterProfile", DeleteRouterProfile,
          kAdmin},
    Route{"GET", "/api/sites", "ListSites", ListSites, kAny},
    Route{"GET", "/api/sites/{id}", "GetSite", GetSite, kAny},
    Route{"GET", "/api/interfaces", "ListInterfaces", ListInterfaces, kAdminRouter},
    Route{"GET", "/api/hotspot/admin", "GetHotspotAdmin", GetHotspotAdmin, kAdminRouter},
    Route{"POST", "/api/hotspot/admin", "CreateHotspotAdmin", CreateHotspotAdmin, kAdminRouter},
    Route{"POST", "/api/hotspot/setup", "SetupHotspot", SetupHotspot, kAdminRouter},
    Route{"GET", "/api/hotspot/server", "GetHotspotServer", GetHotspotServer, kAnyRouter},
    Route{"PUT", "/api/hotspot/server", "UpdateHotspotServer", UpdateHotspotServer, kAdminRouter},
    Route{"GET", "/api/hotspot/ssid", "GetSSID", GetSSID, kAdminRouter},
    Route{"PUT", "/api/hotspot/ssid", "SetSSID", SetSSID, kAdminRouter},
    Route{"GET", "/api/hotspot/diag", "GetHotspotDiag", GetHotspotDiag, kAdminRouter},
    Route{"GET", "/api/hotspot/active", "ListActiveSessions", ListActiveSessions, kAnyRouter},
    Route{"DELETE", "/api/hotspot/active/{id}", "DisconnectSession", DisconnectSession,
          kAdminRouter},
    Route{"GET", "/api/hotspot/login-link", "GetLoginLink", GetLoginLink, kAnyRouter},
    Route{"GET", "/api/profiles", "ListProfiles", ListProfiles, kAnyRouter},
    Route{"POST", "/api/profiles", "CreateProfile", CreateProfile, kAdminRouter},
    Route{"PUT", "/api/profiles/{name}", "UpdateProfile", UpdateProfile, kAdminRouter},
    Route{"DELETE", "/api/profiles/{name}", "DeleteProfile", DeleteProfile, kAdminRouter},
    Route{"GET", "/api/vouchers", "ListVouchers", ListVouchers, kAnyRouter},
    Route{"POST", "/api/vouchers/generate", "GenerateVouchers", GenerateVouchers, kAnyRouter},
    Route{"DELETE", "/api/vouchers/bulk", "BulkDeleteVouchers", BulkDeleteVouchers, kAdminRouter},
    Route{"DELETE", "/api/vouchers/{name}", "DeleteVoucher", DeleteVoucher, kAdminRouter},
    Route{"GET", "/api/scripts", "ListScripts", ListScripts, kAdminRouter},
    Route{"POST", "/api/scripts", "CreateScript", CreateScript, kAdminRouter},
    Route{"DELETE", "/api/scripts/{name}", "DeleteScript", DeleteScript, kAdminRouter},
    Route{"POST", "/api/scripts/{name}/run", "RunScript", RunScript, kAdminRouter},
    Route{"GET", "/api/scripts/scheduler", "GetScheduler", GetScheduler, kAnyRouter},
    Route{"POST", "/api/scripts/scheduler/setup", "SetupScheduler", SetupScheduler, kAdminRouter},
    Route{"GET", "/api/router/check", "GetRouterCheck", GetRouterCheck, kAnyRouter},
    Route{"POST", "/api/router/check/fix", "FixRouterCheck", FixRouterCheck, kAdminRouter},
    Route{"GET", "/api/settings/currency", "GetCurrency", GetCurrency, kAny},
    Route{"PUT", "/api/settings/currency", "SetCurrency", SetCurrency, kAdmin},
    Route{"GET", "/api/settings/print", "GetPrintSettings", GetPrintSettings, kAny},
    Route{"PUT", "/api/settings/print", "SetPrintSettings", SetPrintSettings, kAdmin},
    Route{"GET", "/api/sales", "GetSales", GetSales, kAny},
    Route{"GET", "/api/sales/rows", "GetSalesRows", GetSalesRows, kAny},
    Route{"POST", "/api/settings/password", "ChangePassword", ChangePassword, kAdminRouter},
    Route{"GET", "/api/version", "GetVersion", GetVersion, kAny},
    Route{"GET", "/api/update/check", "CheckUpdate", CheckUpdate, kAny},
    Route{"POST", "/api/update/install", "InstallUpdate", InstallUpdate, kAdmin},
    Route{"GET", "/api/operators", "ListOperators", ListOperators, kAdmin},
    Route{"POST", "/api/operators", "AddOperator", AddOperator, kAdmin},
    Route{"PUT", "/api/operators/{id}", "UpdateOperator", UpdateOperator, kAdmin},
    Route{"DELETE", "/api/operators/{id}", "DeleteOperator", DeleteOperator, kAdmin},
    Route{"GET", "/api/audit", "ListAudit", ListAudit, kAdmin},
    Route{"GET", "/api/backup", "Backup", Backup, kAdmin},
    Route{"POST", "/api/ssh-host-keys", "ConfirmSshHostKey", ConfirmSshHostKey, kAdmin},
    Route{"GET", "/ws/terminal", "TerminalWS", TerminalWS, kAdminStream},
    Route{"GET", "/ws/voucher-stats", "VoucherStatsWS", VoucherStatsWS, kAnyStream},
};

}  // namespace

// The span views a constexpr array with static storage, so it stays valid for the whole run.
std::span<const Route> ApiRoutes() {
  return kApiRoutes;
}

RouteTable NewApiRouteTable() {
  RouteTable table;
  // The index Add returns is dropped; the table's numbering follows this loop's order, which is
  // the array's.
  for (const Route& route : kApiRoutes) table.Add(route.method, route.pattern);
  return table;
}

}  // namespace corvane::api
