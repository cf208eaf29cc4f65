// Every endpoint of the API, by the file that holds it. An endpoint is a plain
// function of its RequestContext; the route table (routes.cpp) says which
// request reaches it and checks the origin, the caller's role and the router
// connection before it runs.
#pragma once

#include <boost/asio/awaitable.hpp>

#include "api/http_types.h"
#include "api/request_context.h"

namespace corvane::api {

using EndpointResult = boost::asio::awaitable<HttpResponse>;

// Liveness (handler.cpp).
EndpointResult Health(RequestContext& ctx);

// Signing in and out, and creating the first admin (session.cpp).
EndpointResult SignIn(RequestContext& ctx);
EndpointResult GetSession(RequestContext& ctx);
EndpointResult SignOut(RequestContext& ctx);
EndpointResult GetSetup(RequestContext& ctx);
EndpointResult CompleteSetup(RequestContext& ctx);

// Operators and the audit trail (operators.cpp, audit.cpp).
EndpointResult ListOperators(RequestContext& ctx);
EndpointResult AddOperator(RequestContext& ctx);
EndpointResult UpdateOperator(RequestContext& ctx);
EndpointResult DeleteOperator(RequestContext& ctx);
EndpointResult ListAudit(RequestContext& ctx);

// The router connection and the saved router profiles (connection.cpp).
EndpointResult Connect(RequestContext& ctx);
EndpointResult Disconnect(RequestContext& ctx);
EndpointResult ConnectionStatus(RequestContext& ctx);
EndpointResult ListRouterProfiles(RequestContext& ctx);
EndpointResult CreateRouterProfile(RequestContext& ctx);
EndpointResult UpdateRouterProfile(RequestContext& ctx);
EndpointResult DeleteRouterProfile(RequestContext& ctx);

// Confirming a router's SSH host key for the terminal (ssh_host_keys.cpp).
EndpointResult ConfirmSshHostKey(RequestContext& ctx);

// The overview of every site the caller may see, and of one (sites.cpp).
EndpointResult ListSites(RequestContext& ctx);
EndpointResult GetSite(RequestContext& ctx);

// Hotspot set-up, inspection and admin account (hotspot.cpp).
EndpointResult ListInterfaces(RequestContext& ctx);
EndpointResult GetHotspotAdmin(RequestContext& ctx);
EndpointResult CreateHotspotAdmin(RequestContext& ctx);
EndpointResult SetupHotspot(RequestContext& ctx);
EndpointResult GetHotspotServer(RequestContext& ctx);
EndpointResult UpdateHotspotServer(RequestContext& ctx);
EndpointResult GetSSID(RequestContext& ctx);
EndpointResult SetSSID(RequestContext& ctx);
EndpointResult GetHotspotDiag(RequestContext& ctx);

// The router login's password (settings.cpp).
EndpointResult ChangePassword(RequestContext& ctx);

// Hotspot user profiles (profiles.cpp).
EndpointResult ListProfiles(RequestContext& ctx);
EndpointResult CreateProfile(RequestContext& ctx);
EndpointResult UpdateProfile(RequestContext& ctx);
EndpointResult DeleteProfile(RequestContext& ctx);

// Vouchers (vouchers.cpp).
EndpointResult ListVouchers(RequestContext& ctx);
EndpointResult GenerateVouchers(RequestContext& ctx);
EndpointResult BulkDeleteVouchers(RequestContext& ctx);
EndpointResult DeleteVoucher(RequestContext& ctx);

// Router scripts and the expiry scheduler (scripts.cpp).
EndpointResult ListScripts(RequestContext& ctx);
EndpointResult CreateScript(RequestContext& ctx);
EndpointResult DeleteScript(RequestContext& ctx);
EndpointResult RunScript(RequestContext& ctx);
EndpointResult GetScheduler(RequestContext& ctx);
EndpointResult SetupScheduler(RequestContext& ctx);

// Who is online (hotspot_active.cpp).
EndpointResult ListActiveSessions(RequestContext& ctx);
EndpointResult DisconnectSession(RequestContext& ctx);

// The router check and its fixes (router_check.cpp).
EndpointResult GetRouterCheck(RequestContext& ctx);
EndpointResult FixRouterCheck(RequestContext& ctx);

// The currency, the sales report and the ledger's rows (sales.cpp).
EndpointResult GetCurrency(RequestContext& ctx);
EndpointResult SetCurrency(RequestContext& ctx);
EndpointResult GetSales(RequestContext& ctx);
EndpointResult GetSalesRows(RequestContext& ctx);

// The hotspot's login link for voucher QR codes, and the settings every
// printed voucher shares (print.cpp).
EndpointResult GetLoginLink(RequestContext& ctx);
EndpointResult GetPrintSettings(RequestContext& ctx);
EndpointResult SetPrintSettings(RequestContext& ctx);

// Version and self-update (update.cpp).
EndpointResult GetVersion(RequestContext& ctx);
EndpointResult CheckUpdate(RequestContext& ctx);
EndpointResult InstallUpdate(RequestContext& ctx);

// A copy of the database to download (backup.cpp).
EndpointResult Backup(RequestContext& ctx);

// WebSocket streams (ws_voucher_stats.cpp, ws.cpp). The route table has checked
// the origin and the handshake; they answer 101 and check the router
// themselves, since their error goes out as a frame after the upgrade.
EndpointResult VoucherStatsWS(RequestContext& ctx);
EndpointResult TerminalWS(RequestContext& ctx);

}  // namespace corvane::api
