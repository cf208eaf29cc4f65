/*
 * Turns the router's session counters and queue rates into per-user bit rates, and builds the
 * stream's frames and tick schedule. Observe must run first in a cycle: it fills the address map
 * and active set that ApplyQueues uses to assign queues, and the rates that queues may then
 * overwrite. StatsFrame serialises the final rates. NextTick keeps the poller aligned to its
 * period.
 */
#include "api/voucher_rates.h"

#include <cmath>
#include <limits>

#include <boost/json/object.hpp>

#include "api/http_types.h"
#include "api/json.h"
#include "api/ws_frame.h"
#include "routeros/row_values.h"

namespace corvane::api {

namespace json = boost::json;

namespace {

std::string_view TrimSpace(std::string_view s) {
  constexpr std::string_view kSpace = " \t\n\v\f\r";
  const std::size_t first = s.find_first_not_of(kSpace);
  // An all-space text yields an empty view, since find_first_not_of gives npos.
  if (first == std::string_view::npos) return {};
  const std::size_t last = s.find_last_not_of(kSpace);
  return s.substr(first, last - first + 1);
}

}  // namespace

std::pair<std::int64_t, std::int64_t> ParseSlashRate(std::string_view text) {
  if (text.empty()) return {0, 0};
  const std::size_t slash = text.find('/');
  // With no slash, substr(0, npos) takes the whole text.
  const std::int64_t first = routeros::ParseDecimal(TrimSpace(text.substr(0, slash)));
  if (slash == std::string_view::npos) return {first, 0};
  return {first, routeros::ParseDecimal(TrimSpace(text.substr(slash + 1)))};
}

std::int64_t CounterRate(std::int64_t before, std::int64_t after, double elapsed_seconds) {
  // In doubles: the difference of two arbitrary 64-bit counters can overflow
  // 64 bits, and so can its rate over a very short interval.
  const double rate =
      (static_cast<double>(after) - static_cast<double>(before)) / elapsed_seconds * 8;
  // Written as a negation so that a NaN rate also yields 0, as does a counter that fell back.
  if (!(rate > 0)) return 0;
  // 2^63 is the first double past the largest int64_t.
  constexpr double kLimit = 9223372036854775808.0;
  if (rate >= kLimit) return std::numeric_limits<std::int64_t>::max();
  // The fraction is dropped: 12.9 becomes 12.
  return static_cast<std::int64_t>(std::trunc(rate));
}

VoucherRateTracker::Cycle VoucherRateTracker::Observe(const std::vector<ActiveSession>& sessions,
                                                      Clock::time_point now) {
  Cycle cycle;
  for (const ActiveSession& s : sessions) {
    // A session with no user is skipped entirely: it is neither active nor tracked.
    if (s.user.empty()) continue;
    if (!s.address.empty()) cycle.user_by_address[s.address] = s.user;
    cycle.active_users.insert(s.user);
    const std::int64_t bytes_in = routeros::ParseDecimal(s.bytes_in);
    const std::int64_t bytes_out = routeros::ParseDecimal(s.bytes_out);

    auto it = snapshots_.find(s.user);
    if (it != snapshots_.end()) {
      const double elapsed = std::chrono::duration<double>(now - it->second.ts).count();
      // With no time passed, no rate is recorded, but the snapshot below is still refreshed.
      if (elapsed > 0) {
        cycle.rates[s.user] =
            VoucherSessionRates{.up_rate = CounterRate(it->second.bytes_in, bytes_in, elapsed),
                                .down_rate = CounterRate(it->second.bytes_out, bytes_out, elapsed)};
      }
    }
    snapshots_[s.user] =
        VoucherSessionSnapshot{.bytes_in = bytes_in, .bytes_out = bytes_out, .ts = now};
  }
  // Pruning after the loop keeps the snapshots just written; only users absent from this cycle
  // lose their history.
  std::erase_if(snapshots_,
                [&](const auto& entry) { return !cycle.active_users.contains(entry.first); });
  return cycle;
}

void VoucherRateTracker::ApplyQueues(Cycle& cycle, const std::vector<QueueReading>& queues) {
  for (const QueueReading& q : queues) {
    const std::string_view target = q.target;
    const std::string key(target.substr(0, target.find('/')));
    std::string user;
    if (auto it = cycle.user_by_address.find(key); it != cycle.user_by_address.end()) {
      user = it->second;
    } else if (cycle.active_users.contains(q.name)) {
      user = q.name;
    } else {
      continue;
    }
    const auto [up, down] = ParseSlashRate(q.rate);
    // A 0/0 queue keeps the counter estimate; one non-zero side replaces both values, the zero
    // side included.
    if (up > 0 || down > 0)
      cycle.rates[user] = VoucherSessionRates{.up_rate = up, .down_rate = down};
  }
}

std::string StatsFrame(const VoucherRates& rates) {
  json::object data;
  // The map is already in ascending name order, as free-form objects are written.
  for (const auto& [user, r] : rates) {
    json::object entry;
    entry["up_rate"] = r.up_rate;
    entry["down_rate"] = r.down_rate;
    data[user] = std::move(entry);
  }
  return WebSocketFrame("stats", std::move(data), FrameOrder::kTypeFirst);
}

std::string NotConnectedFrame() {
  return WebSocketFrame("error", boost::json::string(NotConnected().message),
                        FrameOrder::kTypeFirst);
}

std::chrono::steady_clock::time_point NextTick(std::chrono::steady_clock::time_point due,
                                               std::chrono::steady_clock::time_point now,
                                               std::chrono::steady_clock::duration period) {
  const auto next = due + period;
  if (next > now) return next;
  // Duration division truncates: due at 10 s, now 13.4 s, period 1 s gives 10 + 3 * 1 = 13 s,
  // already past, so the next wait ends at once.
  return due + ((now - due) / period) * period;
}

}  // namespace corvane::api
