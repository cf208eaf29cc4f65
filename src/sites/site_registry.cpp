/*
 * Keeps every session in one of two places: a map of saved sites by id, or a list of unsaved ones.
 * Alongside them it keeps a map from each caller to a slot holding that caller's current site and
 * a tie. Open and OpenUnsaved add sessions, Adopt moves an unsaved one into the map once it has an
 * id, and Close removes a session from both places before awaiting the site's own close. Leave and
 * CloseIdle decide when a session may close, from other callers' slots, leases and last use
 * measured against the idle time.
 */
#include "sites/site_registry.h"

#include <algorithm>
#include <utility>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>

namespace corvane::sites {

namespace asio = boost::asio;

SiteRegistry::SiteRegistry(asio::any_io_executor ex, std::chrono::seconds idle,
                           routeros::TransportOptions transport)
    : ex_(std::move(ex)), idle_(idle), transport_(transport) {}

std::shared_ptr<Site> SiteRegistry::Find(std::int64_t id) const {
  const auto it = saved_.find(id);
  // A map entry whose site reports Closed counts as missing, so Open then overwrites that entry
  // with a fresh session.
  if (it == saved_.end() || it->second->Closed()) return nullptr;
  return it->second;
}

std::shared_ptr<Site> SiteRegistry::Open(std::int64_t id, const std::string& name) {
  if (auto site = Find(id)) {
    // The session is shared, so the newest name passed for the id is the one it shows.
    if (site->Name() != name) site->Rename(name);
    return site;
  }
  auto site = std::make_shared<Site>(ex_, id, name, transport_);
  saved_[id] = site;
  return site;
}

std::shared_ptr<Site> SiteRegistry::OpenUnsaved(const std::string& name) {
  // Id 0 marks a site as unsaved; Adopt and Leave test for exactly that value.
  auto site = std::make_shared<Site>(ex_, 0, name, transport_);
  unsaved_.push_back(site);
  return site;
}

void SiteRegistry::Adopt(const std::shared_ptr<Site>& site, std::int64_t id,
                         const std::string& name) {
  // Refuses a site that already has an id, a closed site, or an id whose session is still open, so
  // the map keeps one live session per id.
  if (site->Id() != 0 || site->Closed() || Find(id)) return;
  // Removed from the list before entering the map, so All lists the site once.
  std::erase(unsaved_, site);
  site->BecomeSaved(id, name);
  saved_[id] = site;
}

std::vector<std::shared_ptr<Site>> SiteRegistry::All() const {
  std::vector<std::shared_ptr<Site>> out;
  out.reserve(saved_.size() + unsaved_.size());
  for (const auto& [id, site] : saved_) out.push_back(site);
  out.insert(out.end(), unsaved_.begin(), unsaved_.end());
  return out;
}

asio::awaitable<void> SiteRegistry::Close(std::shared_ptr<Site> site) {
  if (!site) co_return;
  // Erases only when the entry is this very site, so a stale site cannot remove a newer session
  // opened under the same id.
  if (const auto it = saved_.find(site->Id()); it != saved_.end() && it->second == site) {
    saved_.erase(it);
  }
  std::erase(unsaved_, site);
  // Bookkeeping comes first: while the close is suspended, Open already finds no session and
  // builds a new one.
  co_await site->Close();
}

asio::awaitable<std::shared_ptr<Site>> SiteRegistry::KeyHolder(const std::string& key,
                                                               const Site& except) {
  for (const std::shared_ptr<Site>& site : All()) {
    if (site.get() == &except || site->KnownKey() != key) continue;
    if (site->ConnectedNow()) co_return site;
  }
  co_return nullptr;
}

asio::awaitable<void> SiteRegistry::CloseIdle() {
  // With an idle time of 300 s, a site last used 301 s ago falls before the cutoff and closes
  // unless it is leased.
  const SteadyClock::time_point cutoff = SteadyClock::now() - idle_;
  // Loops over a snapshot from All, because each Close erases from saved_ and unsaved_ while this
  // loop is suspended.
  for (const std::shared_ptr<Site>& site : All()) {
    if (!site->Leased() && site->LastUsed() < cutoff) co_await Close(site);
  }
}

namespace {

asio::awaitable<void> CloseIdleSites(SiteRegistry& registry) {
  asio::steady_timer timer(co_await asio::this_coro::executor);
  // An idle time of 20 s checks every 20 s, 600 s checks every 60 s, and 0 s checks every second
  // instead of spinning.
  const std::chrono::seconds every =
      std::clamp(registry.IdleTime(), std::chrono::seconds(1), std::chrono::seconds(60));
  for (;;) {
    timer.expires_after(every);
    boost::system::error_code ec;
    co_await timer.async_wait(asio::redirect_error(asio::use_awaitable, ec));
    if (ec) co_return;
    co_await registry.CloseIdle();
  }
}

}  // namespace

void SiteRegistry::StartUpkeep() {
  // The coroutine holds a reference to this registry, which therefore has to outlive the loop.
  asio::co_spawn(ex_, CloseIdleSites(*this), asio::detached);
}

std::shared_ptr<Site> SiteRegistry::Current(const std::string& caller) const {
  const auto it = current_.find(caller);
  return it == current_.end() ? nullptr : it->second.site;
}

std::shared_ptr<Site> SiteRegistry::SetCurrent(const std::string& caller,
                                               std::shared_ptr<Site> site,
                                               std::shared_ptr<void> tie) {
  // Creates an empty slot for a caller seen for the first time.
  Slot& slot = current_[caller];
  std::shared_ptr<Site> previous = std::exchange(slot.site, std::move(site));
  slot.tie = std::move(tie);
  return previous;
}

void SiteRegistry::Reseat(const std::string& caller, std::shared_ptr<Site> site) {
  const auto it = current_.find(caller);
  // Only the site changes; the tie set by SetCurrent stays in force.
  if (it != current_.end()) it->second.site = std::move(site);
}

void SiteRegistry::ClearEverywhere(const Site& site) {
  // Ties are moved out first: one may hold a watch whose end reaches this map.
  std::vector<std::shared_ptr<void>> ties;
  // The ties collected here are destroyed when the function returns, after the iteration over
  // current_ has finished.
  for (auto it = current_.begin(); it != current_.end();) {
    if (it->second.site.get() == &site) {
      ties.push_back(std::move(it->second.tie));
      it = current_.erase(it);
    } else {
      ++it;
    }
  }
}

std::shared_ptr<Site> SiteRegistry::ClearCurrent(const std::string& caller) {
  const auto it = current_.find(caller);
  if (it == current_.end()) return nullptr;
  std::shared_ptr<Site> site = std::move(it->second.site);
  // The tie may hold a watch whose callback reaches this map: moved out
  // before the entry goes.
  std::shared_ptr<void> tie = std::move(it->second.tie);
  current_.erase(it);
  return site;
}

bool SiteRegistry::OthersOn(const Site& site, const std::string& caller) const {
  for (const auto& [who, slot] : current_) {
    // A slot held by anyone but `caller` is enough; otherwise the site decides from its recent use
    // and streams.
    if (who != caller && slot.site.get() == &site) return true;
  }
  return site.UsedByOthers(caller, SteadyClock::now() - idle_);
}

asio::awaitable<void> SiteRegistry::Leave(std::shared_ptr<Site> site, const std::string& caller,
                                          bool close_saved) {
  if (!site) co_return;
  // Dropped first, so the leaving caller's own use no longer counts in OthersOn.
  site->Forget(caller);
  if (site->Closed() || OthersOn(*site, caller)) co_return;
  // An unsaved site closes with its last caller; a saved one stays open for later operators unless
  // `close_saved`.
  if (site->Id() == 0 || close_saved) co_await Close(std::move(site));
}

}  // namespace corvane::sites
