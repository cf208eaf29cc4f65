#include "api/ledger_sync.h"

#include <chrono>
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
#include "routeros/system_facts.h"
#include "routeros/vouchers.h"
#include "sales/ledger.h"

namespace corvane::api {

namespace asio = boost::asio;

namespace {

std::optional<std::int64_t> Seconds(const std::optional<std::chrono::system_clock::time_point>& t) {
  if (!t) return std::nullopt;
  return std::chrono::duration_cast<std::chrono::seconds>(t->time_since_epoch()).count();
}

asio::awaitable<void> Observe(Handler& handler, routeros::Client& client,
                              std::vector<sales::ObservedUser> users, bool complete) {
  Result<std::string> key = co_await handler.RouterKey(client);
  if (!key) {
    Log("sales ledger: " + key.error().message);
    co_return;
  }
  if (Status st = handler.Ledger().Observe(*key, users, auth::UnixNow(), complete); !st) {
    Log("sales ledger: " + st.error().message);
  }
}

}  // namespace

asio::awaitable<void> ObserveVouchers(Handler& handler, routeros::Client& client,
                                      const std::vector<models::Voucher>& vouchers) {
  std::vector<sales::ObservedUser> users;
  users.reserve(vouchers.size());
  for (const models::Voucher& v : vouchers) {
    users.push_back(
        {v.name, v.bytes_up > 0 || v.bytes_down > 0 || v.online, Seconds(v.expires_at)});
  }
  co_await Observe(handler, client, std::move(users), true);
}

asio::awaitable<void> ObserveSessions(Handler& handler, routeros::Client& client,
                                      std::vector<std::string> active) {
  std::vector<sales::ObservedUser> users;
  users.reserve(active.size());
  for (std::string& name : active) users.push_back({std::move(name), true, std::nullopt});
  co_await Observe(handler, client, std::move(users), false);
}

asio::awaitable<void> ReconcileLedger(Handler& handler, routeros::Client& client) {
  std::shared_ptr<const ZoneRules> zone = co_await handler.RouterTime().ExpiryZone();
  auto usage = co_await routeros::ReadUserUsage(client, std::move(zone));
  if (!usage) {
    Log("sales ledger: list users: " + usage.error().message);
    co_return;
  }
  std::vector<sales::ObservedUser> users;
  users.reserve(usage->size());
  for (routeros::UserUsage& u : *usage) {
    users.push_back({std::move(u.name), u.used, Seconds(u.expires_at)});
  }
  co_await Observe(handler, client, std::move(users), true);
}

asio::awaitable<Result<std::string>> Handler::RouterKey(routeros::Client& client) {
  const std::uint64_t round = router_time_.Round();
  if (round == router_key_round_ && !router_key_.empty()) co_return router_key_;
  auto key = co_await routeros::ReadRouterKey(client);
  if (!key) co_return key.error();
  // A connect to another router meanwhile makes this key the old router's.
  if (round == router_time_.Round()) {
    router_key_round_ = round;
    router_key_ = *key;
  }
  co_return std::move(*key);
}

namespace {

asio::awaitable<void> KeepLedger(Handler& handler, std::chrono::seconds every) {
  asio::steady_timer timer(co_await asio::this_coro::executor);
  for (;;) {
    timer.expires_after(every);
    boost::system::error_code ec;
    co_await timer.async_wait(asio::redirect_error(asio::use_awaitable, ec));
    if (ec) co_return;
    std::shared_ptr<routeros::Client> client = co_await handler.ConnectedRouter();
    if (client) co_await ReconcileLedger(handler, *client);
  }
}

}  // namespace

void Handler::StartSalesUpkeep(std::chrono::seconds every) {
  asio::co_spawn(ex_, KeepLedger(*this, every), asio::detached);
}

}  // namespace corvane::api
