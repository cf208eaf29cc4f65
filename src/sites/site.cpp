/*
 * Holds one router session and the state kept with it, and tracks who uses it so that idle sites
 * can be closed. Usage comes from two sources: Touch records each caller's last request time, and
 * Lease objects count open streams per user; UsedByOthers and LastUsed read both. The router key
 * is cached per connect round of the time state, and Close runs the registered watchers before
 * disconnecting the client.
 */
#include "sites/site.h"

#include <algorithm>
#include <utility>

#include "routeros/client.h"
#include "routeros/system_facts.h"

namespace corvane::sites {

namespace asio = boost::asio;

namespace {

// Process-wide counter; the first site gets 1 and no value is reused while the process runs.
std::uint64_t NextSerial() {
  static std::uint64_t next = 0;
  return ++next;
}

}  // namespace

Site::Site(const asio::any_io_executor& ex, std::int64_t id, std::string name,
           routeros::TransportOptions transport)
    : ex_(ex),
      id_(id),
      name_(std::move(name)),
      serial_(NextSerial()),
      client_(routeros::Client::New(ex, transport)),
      dial_mu_(ex),
      time_(ex) {}

void Site::BecomeSaved(std::int64_t id, std::string name) {
  id_ = id;
  name_ = std::move(name);
}

asio::awaitable<bool> Site::Connected() {
  // A closed site answers false without asking the client.
  if (closed_) co_return false;
  co_return co_await client_->IsConnected();
}

bool Site::ConnectedNow() const {
  return !closed_ && client_->ConnectedNow();
}

asio::awaitable<Result<std::string>> Site::RouterKey() {
  const std::uint64_t round = time_.Round();
  // The cache is valid only within the connect round it was read in; a new round reads the router
  // again.
  if (round == key_round_ && !key_.empty()) co_return key_;
  auto key = co_await routeros::ReadRouterKey(*client_);
  if (!key) co_return key.error();
  // A connect meanwhile (a new round) may have reached another router.
  if (round == time_.Round()) {
    key_round_ = round;
    key_ = *key;
  }
  co_return std::move(*key);
}

void Site::Touch(const std::string& user) {
  users_[user] = SteadyClock::now();
}

// Any lease held by another user counts regardless of `since`; plain requests count only if at or
// after it.
bool Site::UsedByOthers(const std::string& user, SteadyClock::time_point since) const {
  const bool streams = std::any_of(leases_.begin(), leases_.end(),
                                   [&](const auto& entry) { return entry.first != user; });
  return streams || std::any_of(users_.begin(), users_.end(), [&](const auto& entry) {
           return entry.first != user && entry.second >= since;
         });
}

SteadyClock::time_point Site::LastUsed() const {
  // An open lease counts as use right now, so a leased site always looks freshly used.
  if (Leased()) return SteadyClock::now();
  SteadyClock::time_point last = last_lease_end_;
  for (const auto& [user, at] : users_) last = std::max(last, at);
  return last;
}

Site::Lease::Lease(std::shared_ptr<Site> site, std::string user)
    : site_(std::move(site)), user_(std::move(user)) {
  // Leases are counted per user, so one user's several streams need as many destructions before
  // its entry goes.
  ++site_->leases_[user_];
}

Site::Lease::~Lease() {
  // The entry is erased at zero so that Leased() and UsedByOthers see an empty map when no stream
  // remains; the end time is stamped even when other leases still hold the site.
  if (--site_->leases_[user_] == 0) site_->leases_.erase(user_);
  site_->last_lease_end_ = SteadyClock::now();
}

std::unique_ptr<Site::Watch> Site::OnClose(std::function<void()> on_close) {
  // Watching a closed site calls the callback at once; the handle gets id 0, which no watcher has
  // since ids start at 1, so dropping it erases nothing.
  if (closed_) {
    on_close();
    return std::make_unique<Watch>(*this, 0, alive_);
  }
  const std::uint64_t id = next_watcher_++;
  watchers_.emplace(id, std::move(on_close));
  return std::make_unique<Watch>(*this, id, alive_);
}

asio::awaitable<void> Site::Close() {
  if (closed_) co_return;
  // Set first so that a second Close, or a watcher calling Close, returns at once.
  closed_ = true;
  // Told before the session goes, so that streams stop using it; a watcher may
  // drop its own watch meanwhile.
  auto watchers = std::exchange(watchers_, {});
  // The loop runs over the taken copy, so a watcher that drops its Watch erases from the now-empty
  // member map, not from the map being iterated.
  for (auto& [id, on_close] : watchers) on_close();
  co_await client_->Disconnect();
}

}  // namespace corvane::sites
