#include "api/voucher_stats_hub.h"

#include <algorithm>
#include <chrono>
#include <exception>
#include <utility>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "api/ledger_sync.h"
#include "api/voucher_rates.h"
#include "common/log.h"
#include "routeros/client.h"
#include "routeros/traffic.h"
#include "sites/site.h"

namespace corvane::api {

namespace asio = boost::asio;

namespace {

constexpr auto kTuple = asio::as_tuple(asio::use_awaitable);
constexpr std::chrono::steady_clock::duration kPeriod = std::chrono::seconds(1);

// One poll of the router: the "stats" frame, or nothing when the active
// sessions could not be read. The cycle's instant is taken between the two
// reads, when the session counters have just been printed.
asio::awaitable<std::optional<std::string>> PollRouter(sales::Ledger& ledger, sites::Site& site,
                                                       VoucherRateTracker& tracker) {
  routeros::Client& client = *site.Client();
  auto sessions = co_await routeros::ReadActiveSessions(client);
  if (!sessions) co_return std::nullopt;
  const auto now = VoucherRateTracker::Clock::now();
  VoucherRateTracker::Cycle cycle = tracker.Observe(*sessions, now);

  // Without queue readings the counter-based rates still go out.
  auto queues = co_await routeros::ReadQueueRates(client);
  if (queues) VoucherRateTracker::ApplyQueues(cycle, *queues);

  // A user with a session has used the voucher: the ledger notes its first use.
  std::vector<std::string> users;
  users.reserve(sessions->size());
  for (const routeros::ActiveSession& s : *sessions) {
    if (!s.user.empty()) users.push_back(s.user);
  }
  co_await ObserveSessions(ledger, site, std::move(users));
  co_return StatsFrame(cycle.rates);
}

}  // namespace

asio::awaitable<VoucherStatsHub::Frame> VoucherStatsHub::Subscriber::Next() {
  for (;;) {
    if (stopped_) co_return nullptr;
    if (pending_) co_return std::exchange(pending_, nullptr);
    if (ended_) co_return nullptr;
    auto [ec] = co_await signal_.async_receive(kTuple);
    if (ec) co_return nullptr;
  }
}

void VoucherStatsHub::Subscriber::Stop() {
  stopped_ = true;
  signal_.try_send(boost::system::error_code{});
}

void VoucherStatsHub::Subscriber::Offer(Frame frame) {
  pending_ = std::move(frame);
  // A full channel already holds a wake-up that Next has not taken yet.
  signal_.try_send(boost::system::error_code{});
}

void VoucherStatsHub::Subscriber::End() {
  ended_ = true;
  signal_.try_send(boost::system::error_code{});
}

VoucherStatsHub::VoucherStatsHub(asio::any_io_executor ex, sales::Ledger& ledger,
                                 std::shared_ptr<sites::Site> site)
    : ex_(std::move(ex)), ledger_(ledger), site_(std::move(site)), ticker_(ex_) {}

std::shared_ptr<VoucherStatsHub::Subscriber> VoucherStatsHub::Join() {
  auto subscriber = std::make_shared<Subscriber>(ex_);
  subscribers_.push_back(subscriber);
  if (!running_) {
    running_ = true;
    // Run catches everything itself; the handler only keeps the hub alive.
    asio::co_spawn(ex_, Run(), [self = shared_from_this()](const std::exception_ptr&) {});
  }
  return subscriber;
}

void VoucherStatsHub::Leave(const std::shared_ptr<Subscriber>& subscriber) {
  const auto it = std::find(subscribers_.begin(), subscribers_.end(), subscriber);
  if (it == subscribers_.end()) return;
  subscribers_.erase(it);
  // Wakes the poller, which sees nobody left and stops.
  if (subscribers_.empty()) ticker_.cancel();
}

void VoucherStatsHub::EndAll() {
  for (const auto& subscriber : subscribers_) subscriber->End();
  subscribers_.clear();
}

asio::awaitable<void> VoucherStatsHub::Run() {
  try {
    co_await Poll();
  } catch (const std::exception& e) {
    Log(std::string("voucher stats: polling ended by an error: ") + e.what());
    EndAll();
  }
  running_ = false;
}

asio::awaitable<void> VoucherStatsHub::Poll() {
  // One history for this run: it starts with the first subscriber.
  VoucherRateTracker tracker;
  auto due = std::chrono::steady_clock::now() + kPeriod;
  for (;;) {
    ticker_.expires_at(due);
    auto [ec] = co_await ticker_.async_wait(kTuple);
    (void)ec;  // a cancelled wait means the subscribers changed: looked at next
    if (subscribers_.empty()) co_return;
    // Woken early by the last subscriber leaving, while another one joined.
    if (std::chrono::steady_clock::now() < due) continue;

    if (!co_await site_->Connected()) {
      EndAll();
      co_return;
    }
    std::optional<std::string> text = co_await PollRouter(ledger_, *site_, tracker);
    if (subscribers_.empty()) co_return;
    if (text) {
      auto frame = std::make_shared<const std::string>(std::move(*text));
      for (const auto& subscriber : subscribers_) subscriber->Offer(frame);
    }
    due = NextTick(due, std::chrono::steady_clock::now(), kPeriod);
  }
}

}  // namespace corvane::api
