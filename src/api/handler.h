// Handler is the API's single object: every endpoint is one of its methods.
//
// It owns nothing but references: the database (owned by the process entry) and
// the router session, which the first connect request creates and which then
// lives for the rest of the process. Everything runs on the one event-loop
// thread; `rosMu` only guards the `ros` reference and is never held across a
// router command.
#pragma once

#include <filesystem>
#include <memory>
#include <optional>
#include <shared_mutex>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>

#include "api/http_types.h"

namespace corvane::db {
class Database;
}
namespace corvane::routeros {
class Client;
}

namespace corvane::api {

struct HandlerOptions {
  // Development serving: the UI runs on its own dev server and calls us across
  // origins.
  bool development = false;
  // The terminal's record of router SSH host keys.
  std::filesystem::path known_hosts_path;
};

class Handler {
 public:
  Handler(boost::asio::any_io_executor ex, db::Database& db, HandlerOptions options = {});

  // The router session, or null before the first connect.
  std::shared_ptr<routeros::Client> ros();

  // The session when it is connected; otherwise null, with `refusal` set to
  // the 503 "not connected to router" answer.
  boost::asio::awaitable<std::shared_ptr<routeros::Client>> requireConnection(
      HttpResponse& refusal);

  [[nodiscard]] bool development() const { return options_.development; }
  const std::filesystem::path& knownHostsPath() const { return options_.known_hosts_path; }
  db::Database& db() { return db_; }
  boost::asio::any_io_executor executor() const { return ex_; }

  // GET /api/health
  boost::asio::awaitable<HttpResponse> Health(HttpRequest& req);

  // Connection and saved router profiles (auth.cpp).
  boost::asio::awaitable<HttpResponse> Connect(HttpRequest& req);
  boost::asio::awaitable<HttpResponse> Disconnect(HttpRequest& req);
  boost::asio::awaitable<HttpResponse> Status(HttpRequest& req);
  boost::asio::awaitable<HttpResponse> ListRouterProfiles(HttpRequest& req);
  boost::asio::awaitable<HttpResponse> CreateRouterProfile(HttpRequest& req);
  boost::asio::awaitable<HttpResponse> DeleteRouterProfile(HttpRequest& req);
  // GET /api/version
  boost::asio::awaitable<HttpResponse> GetVersion(HttpRequest& req);
  // GET /api/update/check
  boost::asio::awaitable<HttpResponse> CheckUpdate(HttpRequest& req);
  // POST /api/update/install
  boost::asio::awaitable<HttpResponse> InstallUpdate(HttpRequest& req);
  // Hotspot and router settings (hotspot.cpp, settings.cpp).
  boost::asio::awaitable<HttpResponse> ListInterfaces(HttpRequest& req);
  boost::asio::awaitable<HttpResponse> GetHotspotAdmin(HttpRequest& req);
  boost::asio::awaitable<HttpResponse> CreateHotspotAdmin(HttpRequest& req);
  boost::asio::awaitable<HttpResponse> SetupHotspot(HttpRequest& req);
  boost::asio::awaitable<HttpResponse> GetHotspotServer(HttpRequest& req);
  boost::asio::awaitable<HttpResponse> UpdateHotspotServer(HttpRequest& req);
  boost::asio::awaitable<HttpResponse> GetSSID(HttpRequest& req);
  boost::asio::awaitable<HttpResponse> SetSSID(HttpRequest& req);
  boost::asio::awaitable<HttpResponse> GetHotspotDiag(HttpRequest& req);
  boost::asio::awaitable<HttpResponse> ChangePassword(HttpRequest& req);
  // Profiles, vouchers and scripts (profiles.cpp, vouchers.cpp, scripts.cpp).
  boost::asio::awaitable<HttpResponse> ListProfiles(HttpRequest& req);
  boost::asio::awaitable<HttpResponse> CreateProfile(HttpRequest& req);
  boost::asio::awaitable<HttpResponse> UpdateProfile(HttpRequest& req);
  boost::asio::awaitable<HttpResponse> DeleteProfile(HttpRequest& req);
  boost::asio::awaitable<HttpResponse> ListVouchers(HttpRequest& req);
  boost::asio::awaitable<HttpResponse> GenerateVouchers(HttpRequest& req);
  boost::asio::awaitable<HttpResponse> BulkDeleteVouchers(HttpRequest& req);
  boost::asio::awaitable<HttpResponse> DeleteVoucher(HttpRequest& req);
  boost::asio::awaitable<HttpResponse> ListScripts(HttpRequest& req);
  boost::asio::awaitable<HttpResponse> CreateScript(HttpRequest& req);
  boost::asio::awaitable<HttpResponse> DeleteScript(HttpRequest& req);
  boost::asio::awaitable<HttpResponse> RunScript(HttpRequest& req);
  boost::asio::awaitable<HttpResponse> GetScheduler(HttpRequest& req);
  boost::asio::awaitable<HttpResponse> SetupScheduler(HttpRequest& req);
  // Live streams (ws_voucher_stats.cpp, ws.cpp).
  // GET /ws/voucher-stats
  boost::asio::awaitable<HttpResponse> VoucherStatsWS(HttpRequest& req);
  // GET /ws/terminal
  boost::asio::awaitable<HttpResponse> TerminalWS(HttpRequest& req);

 private:
  boost::asio::any_io_executor ex_;
  db::Database& db_;
  HandlerOptions options_;
  std::shared_ptr<routeros::Client> ros_;
  std::shared_mutex rosMu_;
};

std::unique_ptr<Handler> NewHandler(boost::asio::any_io_executor ex, db::Database& db,
                                    HandlerOptions options = {});

}  // namespace corvane::api
