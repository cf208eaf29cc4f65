#include "api/handler.h"

#include <chrono>
#include <memory>
#include <mutex>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "api/endpoints.h"
#include "api/voucher_stats_hub.h"
#include "routeros/client.h"

namespace corvane::api {

namespace asio = boost::asio;

Handler::Handler(asio::any_io_executor ex, db::Database& db, HandlerOptions options)
    : ex_(std::move(ex)),
      db_(db),
      options_(std::move(options)),
      router_time_(ex_),
      ledger_(db),
      sessions_(db, options_.session_limits),
      allowlist_(options_.allowed_hosts, options_.machine_name.value_or(auth::MachineName())),
      terminal_slots_(options_.max_terminals),
      stats_slots_(options_.max_stats_streams),
      stats_hub_(std::make_shared<VoucherStatsHub>(ex_, *this)) {}

std::unique_ptr<Handler> NewHandler(asio::any_io_executor ex, db::Database& db,
                                    HandlerOptions options) {
  return std::make_unique<Handler>(std::move(ex), db, std::move(options));
}

std::shared_ptr<routeros::Client> Handler::ros() {
  std::shared_lock lock(ros_mu_);
  return ros_;
}

std::shared_ptr<routeros::Client> Handler::RouterSession() {
  std::unique_lock lock(ros_mu_);
  if (!ros_) ros_ = routeros::Client::New(ex_);
  return ros_;
}

asio::awaitable<std::shared_ptr<routeros::Client>> Handler::ConnectedRouter() {
  std::shared_ptr<routeros::Client> client = ros();
  if (client && co_await client->IsConnected()) co_return client;
  co_return nullptr;
}

namespace {

asio::awaitable<void> SweepEveryMinute(auth::SessionStore& sessions) {
  asio::steady_timer timer(co_await asio::this_coro::executor);
  for (;;) {
    timer.expires_after(std::chrono::minutes(1));
    boost::system::error_code ec;
    co_await timer.async_wait(asio::redirect_error(asio::use_awaitable, ec));
    if (ec) co_return;
    sessions.Sweep();
  }
}

}  // namespace

void Handler::StartSessionUpkeep() {
  asio::co_spawn(ex_, SweepEveryMinute(sessions_), asio::detached);
}

EndpointResult Health(RequestContext&) {
  co_return JsonResponse(200, R"({"status":"ok"})");
}

}  // namespace corvane::api
