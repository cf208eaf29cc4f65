// Handler holds the state that the API's endpoints share: the database (owned
// by the process entry), the options of this start, and the one router
// session, which the first connect request creates and which then lives for
// the rest of the process.
//
// Everything runs on the one event-loop thread; `ros_mu_` only guards the
// session reference and is never held across a router command.
#pragma once

#include <filesystem>
#include <memory>
#include <shared_mutex>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>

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
  // Served over HTTPS: the session cookie carries "Secure".
  bool secure_cookies = false;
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

  [[nodiscard]] bool development() const { return options_.development; }
  [[nodiscard]] bool SecureCookies() const { return options_.secure_cookies; }
  const std::filesystem::path& KnownHostsPath() const { return options_.known_hosts_path; }
  db::Database& db() { return db_; }
  boost::asio::any_io_executor executor() const { return ex_; }

 private:
  boost::asio::any_io_executor ex_;
  db::Database& db_;
  HandlerOptions options_;
  std::shared_ptr<routeros::Client> ros_;
  std::shared_mutex ros_mu_;
};

std::unique_ptr<Handler> NewHandler(boost::asio::any_io_executor ex, db::Database& db,
                                    HandlerOptions options = {});

}  // namespace corvane::api
