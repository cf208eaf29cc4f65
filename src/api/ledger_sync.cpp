/*
 * Turns what is read from a site's router into sales::ObservedUser records and hands them to the
 * ledger, keyed by the site's router key. Voucher listings and the background usage listing count
 * as complete listings; session lists count as partial ones. KeepLedger runs on a steady timer and
 * starts one ReconcileLedger coroutine for each connected site on each round. Every failure is
 * logged and ends only that observation.
 */
#include "api/ledger_sync.h"

#include <chrono>
#include <exception>
#include <memory>
#include <utility>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "api/handler.h"
#include "auth/sessions.h"
#include "common/log.h"
#include "routeros/client.h"
#include "routeros/vouchers.h"
#include "sales/ledger.h"
#include "sites/site.h"

namespace corvane::api {

namespace asio = boost::asio;

namespace {

// Whole seconds since the epoch; duration_cast truncates, so sub-second parts are dropped. An
// unknown time stays nullopt.
std::optional<std::int64_t> Seconds(const std::optional<std::chrono::system_clock::time_point>& t) {
  if (!t) return std::nullopt;
  return std::chrono::duration_cast<std::chrono::seconds>(t->time_since_epoch()).count();
}

asio::awaitable<void> Observe(sales::Ledger& ledger, sites::Site& site,
                              std::vector<sales::ObservedUser> users, bool complete) {
  // The router key is fetched before the ledger is touched; if it cannot be had, nothing is
  // recorded.
  Result<std::string> key = co_await site.RouterKey();
  if (!key) {
    Log("sales ledger: " + key.error().message);
    co_return;
  }
  // The observation is stamped with the current Unix time, and `complete` is passed through
  // unchanged.
  if (Status st = ledger.Observe(*key, users, auth::UnixNow(), complete); !st) {
    Log("sales ledger: " + st.error().message);
  }
}

}  // namespace

asio::awaitable<void> ObserveVouchers(sales::Ledger& ledger, sites::Site& site,
                                      const std::vector<models::Voucher>& vouchers) {
  std::vector<sales::ObservedUser> users;
  users.reserve(vouchers.size());
  for (const models::Voucher& v : vouchers) {
    const bool used = v.bytes_up > 0 || v.bytes_down > 0 || v.has_uptime || v.online;
    users.push_back({v.name, used, Seconds(v.expires_at)});
  }
  co_await Observe(ledger, site, std::move(users), true);
}

asio::awaitable<void> ObserveSessions(sales::Ledger& ledger, sites::Site& site,
                                      std::vector<std::string> active) {
  std::vector<sales::ObservedUser> users;
  users.reserve(active.size());
  // A session list names only users who are active, so each one is marked used, carries no expiry,
  // and the listing is passed as incomplete.
  for (std::string& name : active) users.push_back({std::move(name), true, std::nullopt});
  co_await Observe(ledger, site, std::move(users), false);
}

asio::awaitable<void> ReconcileLedger(sales::Ledger& ledger, sites::Site& site) {
  // The expiry zone is read first and moved into ReadUserUsage, which uses it to read users'
  // expiry times.
  std::shared_ptr<const ZoneRules> zone = co_await site.Time().ExpiryZone();
  auto usage = co_await routeros::ReadUserUsage(*site.Client(), std::move(zone));
  if (!usage) {
    Log("sales ledger: list users: " + usage.error().message);
    co_return;
  }
  std::vector<sales::ObservedUser> users;
  users.reserve(usage->size());
  for (routeros::UserUsage& u : *usage) {
    users.push_back({std::move(u.name), u.used, Seconds(u.expires_at)});
  }
  co_await Observe(ledger, site, std::move(users), true);
}

namespace {

// The first pass runs only after one full interval. Any error from the wait, such as the timer
// being cancelled, ends the loop for good.
asio::awaitable<void> KeepLedger(Handler& handler, std::chrono::seconds every) {
  asio::steady_timer timer(co_await asio::this_coro::executor);
  for (;;) {
    timer.expires_after(every);
    boost::system::error_code ec;
    co_await timer.async_wait(asio::redirect_error(asio::use_awaitable, ec));
    if (ec) co_return;
    // Each site on its own: a slow router never holds the others' listing back.
    for (const std::shared_ptr<sites::Site>& site : handler.Sites().All()) {
      // A site that is not connected at this moment is skipped until the next round.
      if (!site->ConnectedNow()) continue;
      asio::co_spawn(
          handler.executor(),
          [&ledger = handler.Ledger(), site]() -> asio::awaitable<void> {
            co_await ReconcileLedger(ledger, *site);
          },
          [](const std::exception_ptr& e) {
            if (e) Log("sales ledger: listing ended by an unexpected error");
          });
    }
  }
}

}  // namespace

// Runs detached on the handler's executor; nothing waits for it or stops it from here.
void Handler::StartSalesUpkeep(std::chrono::seconds every) {
  asio::co_spawn(ex_, KeepLedger(*this, every), asio::detached);
}

}  // namespace corvane::api
