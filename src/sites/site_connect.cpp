#include "sites/site_connect.h"

#include <exception>
#include <utility>

#include <boost/asio/co_spawn.hpp>

#include "common/host_name.h"
#include "common/log.h"
#include "db/profiles.h"
#include "db/sites.h"
#include "db/tls_pins.h"
#include "router_check/check.h"
#include "routeros/client.h"
#include "routeros/scripts.h"
#include "sites/site.h"
#include "sites/site_registry.h"

namespace corvane::sites {

namespace asio = boost::asio;

namespace {

constexpr int kApiPort = 8728;
constexpr int kApiTlsPort = 8729;

// How a site is named in messages: its saved name, or the address of a
// typed connect.
std::string Called(const Site& site) {
  return "\"" + site.Name() + "\"";
}

// After a connect: installs the expiry cleanup where it is missing, then
// learns the router's zone, which new vouchers' expiry is written in when it
// differs from this machine's. Neither is reported to the caller: the router
// check tells what went wrong.
asio::awaitable<void> AfterConnect(std::shared_ptr<Site> site, std::uint64_t round) {
  routeros::Client& client = *site->Client();
  if (Status st = co_await routeros::SetupExpiryScheduler(client); !st) {
    Log("expiry scheduler setup: " + st.error().message);
  }
  auto zone = co_await router_check::ReadExpiryZone(client);
  if (!zone) Log("router time zone: " + zone.error().message);
  if (zone && *zone) Log("voucher expiry is written in the router's time zone " + (*zone)->name());
  site->Time().Record(round, zone ? std::move(*zone) : nullptr);
}

}  // namespace

asio::awaitable<Status> ConnectSite(SiteRegistry& registry, std::shared_ptr<Site> site,
                                    db::Database& db, SiteLogin login, const std::string& caller,
                                    ConnectOutcome* outcome) {
  AsyncMutex::Guard dialling = co_await site->DialLock().Lock();
  if (co_await site->Connected()) {
    if (outcome) outcome->joined = true;
    co_return Status{};
  }
  if (site->Closed()) co_return Error{"site closed", ErrorKind::kUnavailable};

  routeros::Client& client = *site->Client();
  routeros::TlsOutcome* tls = outcome ? &outcome->tls : nullptr;
  Status st = co_await client.Connect(login.host, login.port, login.username, login.password,
                                      login.tls, std::move(login.tls_pin), tls);
  if (!st) {
    site->SetLastError(st.error().message);
    co_return st;
  }

  // Which router this is, before anyone acts on it: two sites on one router
  // would share its ledger rows and prices, and one site's listings would
  // mark the other's sales gone.
  const std::uint64_t round = site->Time().Begin();
  site->ForgetKey();
  auto key = co_await site->RouterKey();
  if (!key) {
    Log("router identity: " + key.error().message);
  } else {
    auto holder = co_await registry.KeyHolder(*key, *site);
    // A session that nobody else is on gives way: it is the caller's own
    // earlier one, or one left open until it idles out.
    if (holder && !registry.OthersOn(*holder, caller)) {
      co_await registry.Close(holder);
      holder = nullptr;
    }
    if (holder) {
      co_await client.Disconnect();
      site->ForgetKey();
      // Nothing waits on this round any more; settle it so that nobody does.
      site->Time().Record(round, nullptr);
      Error clash{"site " + Called(*site) + " is the same router as connected site " +
                      Called(*holder) + " (" + *key +
                      "): give each router its own identity or serial number",
                  ErrorKind::kConflict};
      site->SetLastError(clash.message);
      co_return clash;
    }
    if (site->Id() > 0) {
      if (Status saved = db::SetSiteRouterKey(db, site->Id(), *key); !saved) {
        Log("site router key: " + saved.error().message);
      }
    }
  }
  site->SetLastError("");

  // The router removes expired vouchers itself once the cleanup is installed;
  // the connect does not wait for it. The router check and voucher work do.
  asio::co_spawn(co_await asio::this_coro::executor, AfterConnect(site, round),
                 [](const std::exception_ptr& e) {
                   if (e) Log("expiry scheduler setup ended by an unexpected error");
                 });
  co_return Status{};
}

asio::awaitable<Status> ConnectSavedSite(SiteRegistry& registry, std::shared_ptr<Site> site,
                                         db::Database& db, const std::string& caller) {
  if (co_await site->Connected()) co_return Status{};
  auto profile = db::GetRouterProfile(db, site->Id());
  if (!profile) co_return Error{"site not found", ErrorKind::kNotFound};
  // One stored before hosts were checked is refused rather than dialled.
  if (!IsValidHost(profile->host)) co_return Error{"invalid host", ErrorKind::kInvalidInput};
  if (profile->port == 0) profile->port = profile->tls ? kApiTlsPort : kApiPort;
  SiteLogin login{.host = profile->host,
                  .port = profile->port,
                  .username = profile->username,
                  .password = profile->password,
                  .tls = profile->tls,
                  .tls_pin = {}};
  if (login.tls) {
    auto pin = db::GetTlsPin(db, login.host, login.port);
    if (!pin) co_return pin.error().Wrap("read pinned TLS certificate");
    login.tls_pin = pin->value_or("");
  }
  co_return co_await ConnectSite(registry, std::move(site), db, std::move(login), caller, nullptr);
}

}  // namespace corvane::sites
