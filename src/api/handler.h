// Handler holds the state that the API's endpoints share: the database (owned
// by the process entry), the options of this start, the sign-in state
// (sessions, throttling, the setup token, the allowed host names) and the
// sites, each with its own router session (sites/site_registry.h).
//
// Everything runs on the one event-loop thread; nothing here is locked.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>

#include "api/stream_slots.h"
#include "auth/failed_sign_in_audit.h"
#include "auth/host_allowlist.h"
#include "auth/sessions.h"
#include "auth/setup_token.h"
#include "auth/throttle.h"
#include "common/result.h"
#include "routeros/wire.h"
#include "sales/ledger.h"
#include "sites/site_registry.h"

namespace corvane::db {
class Database;
}

namespace corvane::api {

class VoucherStatsHub;

struct HandlerOptions {
  // Development serving: the UI runs on its own dev server and calls us across
  // origins.
  bool development = false;
  // Served over HTTPS: the session cookie carries "Secure".
  bool secure_cookies = false;

  // Requests from this machine over loopback to a loopback name act as the
  // local admin without signing in.
  bool trust_local = true;
  // Host names answered besides IP literals, localhost and the machine's name.
  std::vector<std::string> allowed_hosts;
  // Page origins that may act besides the server's own (normalised).
  std::vector<std::string> allowed_origins;
  // This machine's host name; unset: asked of the system.
  std::optional<std::string> machine_name;
  auth::SessionLimits session_limits;

  // WebSockets open at once: each terminal holds an SSH connection and a
  // thread, each statistics stream a socket fed every second.
  std::size_t max_terminals = 4;
  std::size_t max_stats_streams = 32;

  // A site's router session closes when nobody used it for this long.
  std::chrono::seconds site_idle = std::chrono::minutes(30);
  // How long the sites overview waits for a connected site's figures.
  std::chrono::seconds site_figures_wait = std::chrono::seconds(5);
  // A terminal's SSH set-up (connect, handshake, login, shell) must end
  // within this.
  std::chrono::seconds ssh_setup_timeout = std::chrono::seconds(15);
  // Rows one router reply may hold (see routeros::ReplyLimits).
  std::size_t max_reply_rows = routeros::ReplyLimits{}.max_rows;
};

class Handler {
 public:
  Handler(boost::asio::any_io_executor ex, db::Database& db, HandlerOptions options = {});

  // Every site with a session, and which site each caller is on.
  sites::SiteRegistry& Sites() { return sites_; }
  // The sales ledger, which every site's vouchers go into under their
  // router's key.
  sales::Ledger& Ledger() { return ledger_; }
  // Keeps the ledger in step with the connected sites' routers: a listing of
  // every hotspot user's use every `every`, for as long as the event loop
  // runs. It never opens a site, nor keeps one open.
  void StartSalesUpkeep(std::chrono::seconds every);

  [[nodiscard]] bool development() const { return options_.development; }
  [[nodiscard]] std::chrono::seconds SiteFiguresWait() const { return options_.site_figures_wait; }
  [[nodiscard]] std::chrono::seconds SshSetupTimeout() const { return options_.ssh_setup_timeout; }
  [[nodiscard]] bool SecureCookies() const { return options_.secure_cookies; }
  db::Database& db() { return db_; }
  boost::asio::any_io_executor executor() const { return ex_; }

  // Sign-in state.
  [[nodiscard]] bool TrustLocal() const { return options_.trust_local; }
  auth::SessionStore& Sessions() { return sessions_; }
  auth::SignInThrottle& Throttle() { return throttle_; }
  auth::FailedSignInAudit& FailedSignIns() { return failed_sign_ins_; }
  auth::SetupToken& Setup() { return setup_; }
  const auth::HostAllowlist& Allowlist() const { return allowlist_; }

  // Ends the sessions that ran out of time, once a minute, for as long as the
  // event loop runs; whoever watched them (open sockets) is told.
  void StartSessionUpkeep();

  // The caps on open streams, and the one poller that feeds every statistics
  // stream.
  StreamSlots& TerminalSlots() { return terminal_slots_; }
  StreamSlots& StatsSlots() { return stats_slots_; }
  // The one poller of a site that feeds every statistics stream of the site,
  // made by the first stream and gone with the last one.
  std::shared_ptr<VoucherStatsHub> StatsHub(const std::shared_ptr<sites::Site>& site);

 private:
  boost::asio::any_io_executor ex_;
  db::Database& db_;
  HandlerOptions options_;
  sites::SiteRegistry sites_;
  sales::Ledger ledger_;
  auth::SessionStore sessions_;
  auth::SignInThrottle throttle_;
  auth::FailedSignInAudit failed_sign_ins_;
  auth::SetupToken setup_;
  auth::HostAllowlist allowlist_;
  StreamSlots terminal_slots_;
  StreamSlots stats_slots_;
  // By site serial. Each hub is shared with its streams and its poller's
  // task, which may outlive this object at exit.
  std::map<std::uint64_t, std::weak_ptr<VoucherStatsHub>> stats_hubs_;
};

std::unique_ptr<Handler> NewHandler(boost::asio::any_io_executor ex, db::Database& db,
                                    HandlerOptions options = {});

}  // namespace corvane::api
