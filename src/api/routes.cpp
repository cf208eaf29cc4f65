#include "api/routes.h"

#include <array>

namespace corvane::api {
namespace {

constexpr RoutePolicy kOpen{};
constexpr RoutePolicy kRouter{.needs_router = true};
constexpr RoutePolicy kStream{.websocket = true};

constexpr std::array kApiRoutes = {
    Route{"GET", "/api/health", "health", Health, kOpen},
    Route{"POST", "/api/auth/connect", "Connect", Connect, kOpen},
    Route{"POST", "/api/auth/disconnect", "Disconnect", Disconnect, kOpen},
    Route{"GET", "/api/auth/status", "ConnectionStatus", ConnectionStatus, kOpen},
    Route{"GET", "/api/router-profiles", "ListRouterProfiles", ListRouterProfiles, kOpen},
    Route{"POST", "/api/router-profiles", "CreateRouterProfile", CreateRouterProfile, kOpen},
    Route{"DELETE", "/api/router-profiles/{id}", "DeleteRouterProfile", DeleteRouterProfile, kOpen},
    Route{"GET", "/api/interfaces", "ListInterfaces", ListInterfaces, kRouter},
    Route{"GET", "/api/hotspot/admin", "GetHotspotAdmin", GetHotspotAdmin, kRouter},
    Route{"POST", "/api/hotspot/admin", "CreateHotspotAdmin", CreateHotspotAdmin, kRouter},
    Route{"POST", "/api/hotspot/setup", "SetupHotspot", SetupHotspot, kRouter},
    Route{"GET", "/api/hotspot/server", "GetHotspotServer", GetHotspotServer, kRouter},
    Route{"PUT", "/api/hotspot/server", "UpdateHotspotServer", UpdateHotspotServer, kRouter},
    Route{"GET", "/api/hotspot/ssid", "GetSSID", GetSSID, kRouter},
    Route{"PUT", "/api/hotspot/ssid", "SetSSID", SetSSID, kRouter},
    Route{"GET", "/api/hotspot/diag", "GetHotspotDiag", GetHotspotDiag, kRouter},
    Route{"GET", "/api/profiles", "ListProfiles", ListProfiles, kRouter},
    Route{"POST", "/api/profiles", "CreateProfile", CreateProfile, kRouter},
    Route{"PUT", "/api/profiles/{name}", "UpdateProfile", UpdateProfile, kRouter},
    Route{"DELETE", "/api/profiles/{name}", "DeleteProfile", DeleteProfile, kRouter},
    Route{"GET", "/api/vouchers", "ListVouchers", ListVouchers, kRouter},
    Route{"POST", "/api/vouchers/generate", "GenerateVouchers", GenerateVouchers, kRouter},
    Route{"DELETE", "/api/vouchers/bulk", "BulkDeleteVouchers", BulkDeleteVouchers, kRouter},
    Route{"DELETE", "/api/vouchers/{name}", "DeleteVoucher", DeleteVoucher, kRouter},
    Route{"GET", "/api/scripts", "ListScripts", ListScripts, kRouter},
    Route{"POST", "/api/scripts", "CreateScript", CreateScript, kRouter},
    Route{"DELETE", "/api/scripts/{name}", "DeleteScript", DeleteScript, kRouter},
    Route{"POST", "/api/scripts/{name}/run", "RunScript", RunScript, kRouter},
    Route{"GET", "/api/scripts/scheduler", "GetScheduler", GetScheduler, kRouter},
    Route{"POST", "/api/scripts/scheduler/setup", "SetupScheduler", SetupScheduler, kRouter},
    Route{"POST", "/api/settings/password", "ChangePassword", ChangePassword, kRouter},
    Route{"GET", "/api/version", "GetVersion", GetVersion, kOpen},
    Route{"GET", "/api/update/check", "CheckUpdate", CheckUpdate, kOpen},
    Route{"POST", "/api/update/install", "InstallUpdate", InstallUpdate, kOpen},
    Route{"GET", "/ws/terminal", "TerminalWS", TerminalWS, kStream},
    Route{"GET", "/ws/voucher-stats", "VoucherStatsWS", VoucherStatsWS, kStream},
};

}  // namespace

std::span<const Route> ApiRoutes() {
  return kApiRoutes;
}

RouteTable NewApiRouteTable() {
  RouteTable table;
  for (const Route& route : kApiRoutes) table.Add(route.method, route.pattern);
  return table;
}

}  // namespace corvane::api
