// Handler holds the state that the API's endpoints share: the database (owned
// by the process entry), the options of this start, the sign-in state
// (sessions, throttling, the setup token, the allowed host names) and the one
// router session, which the first connect request creates and which then lives for
// the rest of the process.
//
// Everything runs on the one event-loop thread; `ros_mu_` only guards the
// session reference and is never held across a router command.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <shared_mutex>
#include <string>
#include <vector>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>

#include "api/stream_slots.h"
#include "auth/host_allowlist.h"
#include "auth/sessions.h"
#include "auth/setup_token.h"
#include "auth/throttle.h"
#include "common/result.h"
#include "router_check/time_state.h"
#include "sales/ledger.h"

namespace corvane::db {
class Database;
}
namespace corvane::routeros {
class Client;
}

namespace corvane::api {

class VoucherStatsHub;

struct HandlerOptions {
  // Development serving: the UI runs on its own dev server and calls us across
  // origins.
  bool development = false;
  // The terminal's record of router SSH host keys.
  std::filesystem::path known_hosts_path;
  // Served over HTTPS: the session cookie carries "Secure".
  bool secure_cookies = false;

  // Requests from this machine over loopback to a loopback name act as the
  // local admin without signing in.
  bool trust_local = true;
  // Host names answered besides IP literals, localhost and the machine's name.
  std::vector<std::string> allowed_hosts;
  // This machine's host name; unset: asked of the system.
  std::optional<std::string> machine_name;
  auth::SessionLimits session_limits;

  // WebSockets open at once: each terminal holds an SSH connection and a
  // thread, each statistics stream a socket fed every second.
  std::size_t max_terminals = 4;
  std::size_t max_stats_streams = 32;
};

class Handler {
 public:
  Handler(boost::asio::any_io_executor ex, db::Database& db, HandlerOptions options = {});

  // The router session, or null before the first connect.
  std::shared_ptr<routeros::Client> ros();
  // The router session, created on first use (by the connect endpoint).
  std::shared_ptr<routeros::Client> RouterSession();
  // The session when it is connected; otherwise null.
  boost::asio::awaitable<std::shared_ptr<routeros::Client>> ConnectedRouter();
  // What the last connect learnt about the router's time: the zone voucher
  // expiry is written in.
  router_check::RouterTimeState& RouterTime() { return router_time_; }
  // The sales ledger, and the connected router's key in it and in the price
  // list (routeros::ReadRouterKey), read once per connect.
  sales::Ledger& Ledger() { return ledger_; }
  boost::asio::awaitable<Result<std::string>> RouterKey(routeros::Client& client);
  // Keeps the ledger in step with the router while one is connected: a listing
  // of every hotspot user's use every `every`, for as long as the event loop
  // runs.
  void StartSalesUpkeep(std::chrono::seconds every);

  [[nodiscard]] bool development() const { return options_.development; }
  [[nodiscard]] bool SecureCookies() const { return options_.secure_cookies; }
  const std::filesystem::path& KnownHostsPath() const { return options_.known_hosts_path; }
  db::Database& db() { return db_; }
  boost::asio::any_io_executor executor() const { return ex_; }

  // Sign-in state.
  [[nodiscard]] bool TrustLocal() const { return options_.trust_local; }
  auth::SessionStore& Sessions() { return sessions_; }
  auth::SignInThrottle& Throttle() { return throttle_; }
  auth::SetupToken& Setup() { return setup_; }
  const auth::HostAllowlist& Allowlist() const { return allowlist_; }

  // Ends the sessions that ran out of time, once a minute, for as long as the
  // event loop runs; whoever watched them (open sockets) is told.
  void StartSessionUpkeep();

  // The caps on open streams, and the one poller that feeds every statistics
  // stream.
  StreamSlots& TerminalSlots() { return terminal_slots_; }
  StreamSlots& StatsSlots() { return stats_slots_; }
  VoucherStatsHub& StatsHub() { return *stats_hub_; }

 private:
  boost::asio::any_io_executor ex_;
  db::Database& db_;
  HandlerOptions options_;
  std::shared_ptr<routeros::Client> ros_;
  std::shared_mutex ros_mu_;
  router_check::RouterTimeState router_time_;
  sales::Ledger ledger_;
  std::uint64_t router_key_round_ = 0;
  std::string router_key_;
  auth::SessionStore sessions_;
  auth::SignInThrottle throttle_;
  auth::SetupToken setup_;
  auth::HostAllowlist allowlist_;
  StreamSlots terminal_slots_;
  StreamSlots stats_slots_;
  // Shared with its poller's task, which may outlive this object at exit.
  std::shared_ptr<VoucherStatsHub> stats_hub_;
};

std::unique_ptr<Handler> NewHandler(boost::asio::any_io_executor ex, db::Database& db,
                                    HandlerOptions options = {});

}  // namespace corvane::api
