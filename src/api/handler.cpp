/*
 * Builds the Handler from its options and starts its periodic upkeep. StartSessionUpkeep spawns a
 * detached loop that sweeps the sessions every minute, and it also starts the site registry's own
 * upkeep. StatsHub hands out one shared statistics hub per site serial.
 */
#include "api/handler.h"

#include <chrono>
#include <memory>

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

namespace {

routeros::TransportOptions TransportFor(const HandlerOptions& options) {
  routeros::TransportOptions transport;
  transport.reply_limits.max_rows = options.max_reply_rows;
  return transport;
}

}  // namespace

// sites_ and allowlist_ read ex_ and options_, not the moved-from parameters. This works only
// because ex_ and options_ are declared before them in handler.h, so reordering those fields would
// break it.
Handler::Handler(asio::any_io_executor ex, db::Database& db, HandlerOptions options)
    : ex_(std::move(ex)),
      db_(db),
      options_(std::move(options)),
      sites_(ex_, options_.site_idle, TransportFor(options_)),
      ledger_(db),
      sessions_(db, options_.session_limits),
      allowlist_(options_.allowed_hosts, options_.machine_name.value_or(auth::MachineName()),
                 options_.secure_cookies, options_.allowed_origins),
      terminal_slots_(options_.max_terminals),
      stats_slots_(options_.max_stats_streams) {}

std::unique_ptr<Handler> NewHandler(asio::any_io_executor ex, db::Database& db,
                                    HandlerOptions options) {
  return std::make_unique<Handler>(std::move(ex), db, std::move(options));
}

std::shared_ptr<VoucherStatsHub> Handler::StatsHub(const std::shared_ptr<sites::Site>& site) {
  // Dead entries are dropped on each call, so the map does not grow with sites whose last stream
  // has gone.
  std::erase_if(stats_hubs_, [](const auto& entry) { return entry.second.expired(); });
  std::weak_ptr<VoucherStatsHub>& slot = stats_hubs_[site->Serial()];
  // A later stream on the same site gets the existing hub. The map keeps only weak pointers, so
  // the hub ends with its last holder.
  if (auto hub = slot.lock()) return hub;
  auto hub = std::make_shared<VoucherStatsHub>(ex_, ledger_, site);
  slot = hub;
  return hub;
}

namespace {

asio::awaitable<void> SweepEveryMinute(auth::SessionStore& sessions) {
  asio::steady_timer timer(co_await asio::this_coro::executor);
  for (;;) {
    timer.expires_after(std::chrono::minutes(1));
    boost::system::error_code ec;
    co_await timer.async_wait(asio::redirect_error(asio::use_awaitable, ec));
    // Any wait error, such as cancellation when the executor shuts down, ends the loop.
    if (ec) co_return;
    sessions.Sweep();
  }
}

}  // namespace

void Handler::StartSessionUpkeep() {
  asio::co_spawn(ex_, SweepEveryMinute(sessions_), asio::detached);
  sites_.StartUpkeep();
}

EndpointResult Health(RequestContext&) {
  co_return JsonResponse(200, R"({"status":"ok"})");
}

}  // namespace corvane::api
