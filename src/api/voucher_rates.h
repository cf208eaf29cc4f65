// Per-user transfer rates of the live voucher statistics stream, free of sockets
// and of the router session so that the arithmetic can be tested on its own.
//
// A VoucherRateTracker belongs to the statistics poller that all streams
// share (voucher_stats_hub.h), for as long as it runs. Each cycle it is given
// what the router printed (the active hotspot sessions, then the simple queues)
// and the cycle's instant from a monotonic clock; it works out a rate per user
// from the growth of the session's byte counters since the previous cycle, and
// lets a queue's own non-zero rate replace that estimate. History is kept only
// for users active in the latest cycle, so a user who leaves and comes back
// starts without one.
#pragma once

#include <chrono>
#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "routeros/types.h"

namespace corvane::api {

// Rates of one user, in bits per second. "Up" is traffic from the guest (the
// router's bytes in), "down" traffic to the guest (bytes out).
struct VoucherSessionRates {
  std::int64_t up_rate = 0;    // "up_rate"
  std::int64_t down_rate = 0;  // "down_rate"

  bool operator==(const VoucherSessionRates&) const = default;
};

// The rates object of one cycle: user name to rates, in ascending name order.
using VoucherRates = std::map<std::string, VoucherSessionRates>;

// The router's rows that each cycle is given (routeros/traffic.h reads them).
using routeros::ActiveSession;
using routeros::QueueReading;

// The two numbers of "first/second", each trimmed of white space and read with
// routeros::ParseDecimal; the second is 0 when there is no "/". (0, 0) for "".
std::pair<std::int64_t, std::int64_t> ParseSlashRate(std::string_view text);

class VoucherRateTracker {
 public:
  using Clock = std::chrono::steady_clock;

  // What one cycle learnt, for the queue step that follows.
  struct Cycle {
    VoucherRates rates;
    std::map<std::string, std::string> user_by_address;
    std::set<std::string> active_users;
  };

  // Counter-based rates of the sessions seen at `now` against the previous
  // cycle's snapshots; then remembers this cycle's counters and forgets users
  // who are no longer active.
  Cycle Observe(const std::vector<ActiveSession>& sessions, Clock::time_point now);

  // A queue whose rate is not 0/0 replaces the user's counter-based rate. The
  // queue belongs to the user whose session address is the target's address
  // (the target up to its first "/"), else to the active user named like the
  // queue; other queues are ignored.
  static void ApplyQueues(Cycle& cycle, const std::vector<QueueReading>& queues);

 private:
  struct VoucherSessionSnapshot {
    std::int64_t bytes_in = 0;
    std::int64_t bytes_out = 0;
    Clock::time_point ts;
  };

  std::map<std::string, VoucherSessionSnapshot, std::less<>> snapshots_;
};

// Bits per second from a byte counter that moved from `before` to `after` in
// `elapsed_seconds` (> 0): the fraction cut off, 0 for a counter that went back,
// and the largest 64-bit value for a rate beyond it.
std::int64_t CounterRate(std::int64_t before, std::int64_t after, double elapsed_seconds);

// The stream's messages, each one JSON object and a line feed.
std::string StatsFrame(const VoucherRates& rates);
std::string NotConnectedFrame();

// The next instant at which a once-a-second ticker fires after a cycle that
// ended at `now`, when it was due at `due`: the next period boundary when the
// cycle ended in time; the latest boundary already passed when it overran, so
// that exactly one tick, never a backlog, waits behind a slow cycle.
std::chrono::steady_clock::time_point NextTick(std::chrono::steady_clock::time_point due,
                                               std::chrono::steady_clock::time_point now,
                                               std::chrono::steady_clock::duration period);

}  // namespace corvane::api
