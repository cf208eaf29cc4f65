// Rates of the live voucher statistics: slash-separated queue rates, counter
// growth between cycles, queue rates taking over, and the ticker's catch-up.
#include "api/voucher_rates.h"

#include <chrono>
#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace corvane::api {
namespace {

using namespace std::chrono_literals;
using TimePoint = VoucherRateTracker::Clock::time_point;

// Used for the cases that must saturate at the largest 64-bit value.
constexpr std::int64_t kMax = std::numeric_limits<std::int64_t>::max();

// The text splits at the first "/"; each half, trimmed of spaces, must be one whole signed number
// that fits in 64 bits, else it reads as 0: "1 2/3" gives 0 and 3, and an overflowing second half
// gives 0. Text without "/" gives the second half as 0.
TEST(ParseSlashRate, Table) {
  const struct {
    std::string text;
    std::int64_t first, second;
  } cases[] = {
      {"", 0, 0},        {"5", 5, 0},
      {" 1 / 2 ", 1, 2}, {"2000/0", 2000, 0},
      {"x/y", 0, 0},     {"7/y", 7, 0},
      {"/9", 0, 9},      {"1/2/3", 1, 0},  // split at the first "/": "2/3" is no number
      {"-4/+6", -4, 6},  {"9223372036854775807/9223372036854775808", kMax, 0},
      {"1 2/3", 0, 3},
  };
  for (const auto& c : cases) {
    const auto [first, second] = ParseSlashRate(c.text);
    EXPECT_EQ(first, c.first) << '"' << c.text << '"';
    EXPECT_EQ(second, c.second) << '"' << c.text << '"';
  }
}

// The rate is byte growth times 8 over the seconds elapsed, cut toward zero: 125000 bytes in 1 s
// gives 1000000, 1 byte in 3 s gives 2. A counter that fell gives 0; growth from the minimum to
// the maximum is 2^64-1 bytes, whose bit count exceeds 64 bits, so the result caps at kMax.
TEST(CounterRate, Table) {
  const struct {
    std::int64_t before, after;
    double elapsed;
    std::int64_t rate;
  } cases[] = {
      {0, 125000, 1.0, 1000000},
      {1000, 1000, 1.0, 0},
      {1000, 999, 1.0, 0},  // a counter that went back
      {0, 1, 3.0, 2},       // 8/3 cut, not rounded
      {0, 125000, 2.0, 500000},
      {std::numeric_limits<std::int64_t>::min(), kMax, 1.0, kMax},  // beyond 64 bits
      {kMax, std::numeric_limits<std::int64_t>::min(), 1.0, 0},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(CounterRate(c.before, c.after, c.elapsed), c.rate)
        << c.before << " -> " << c.after << " in " << c.elapsed;
  }
}

// Counters are given as decimal text because the tracker reads them from strings.
ActiveSession Session(std::string user, std::string address, std::int64_t in, std::int64_t out) {
  return ActiveSession{.user = std::move(user),
                       .address = std::move(address),
                       .bytes_in = std::to_string(in),
                       .bytes_out = std::to_string(out)};
}

// Each test gets a fresh tracker, with times given as offsets from one fixed t0_.
class TrackerTest : public ::testing::Test {
 protected:
  TimePoint At(std::chrono::milliseconds offset) const { return t0_ + offset; }

  VoucherRateTracker tracker_;
  const TimePoint t0_ = VoucherRateTracker::Clock::now();
};

// The first cycle has no earlier snapshot, so no rates, yet it already maps addresses to users.
// Second: bytes_out grew by 125000 in 1 s, giving 1000000 down. Third: 62500 bytes in 0.5 s gives
// 1000000 again, while bytes_in falling from 100 to 50 gives 0.
TEST_F(TrackerTest, FirstCycleHasNoRatesSecondHasCounterRates) {
  auto first = tracker_.Observe({Session("alice", "10.5.50.2", 100, 1000)}, At(0ms));
  EXPECT_TRUE(first.rates.empty());
  EXPECT_EQ(first.user_by_address.at("10.5.50.2"), "alice");

  auto second = tracker_.Observe({Session("alice", "10.5.50.2", 100, 126000)}, At(1000ms));
  EXPECT_EQ(second.rates, (VoucherRates{{"alice", {.up_rate = 0, .down_rate = 1000000}}}));

  // Against the latest snapshot, not the first one; counters that fell give 0.
  auto third = tracker_.Observe({Session("alice", "10.5.50.2", 50, 126000 + 62500)}, At(1500ms));
  EXPECT_EQ(third.rates, (VoucherRates{{"alice", {.up_rate = 0, .down_rate = 1000000}}}));
}

// bytes_in feeds up_rate and bytes_out down_rate: out grew by 10 bytes in 1 s, 10 * 8 = 80. A
// session without a user is left out of rates, the address map and active users; one without an
// address counts as active but maps no address.
TEST_F(TrackerTest, UnreadableCountersAndNamelessSessions) {
  tracker_.Observe({Session("bob", "", 10, 10), Session("", "10.5.50.7", 1, 1)}, At(0ms));
  auto next = tracker_.Observe(
      {ActiveSession{.user = "bob", .address = "", .bytes_in = "lots", .bytes_out = "20"},
       Session("", "10.5.50.7", 900, 900)},
      At(1000ms));
  // "lots" reads as 0, below the last 10; the session without a user is ignored.
  EXPECT_EQ(next.rates, (VoucherRates{{"bob", {.up_rate = 0, .down_rate = 80}}}));
  EXPECT_TRUE(next.user_by_address.empty());
  EXPECT_EQ(next.active_users, (std::set<std::string>{"bob"}));
}

// With no elapsed time there is no entry at all rather than a zero rate.
TEST_F(TrackerTest, NoRateWithoutElapsedTime) {
  tracker_.Observe({Session("carol", "", 0, 0)}, At(0ms));
  auto same = tracker_.Observe({Session("carol", "", 500, 500)}, At(0ms));
  EXPECT_TRUE(same.rates.empty());
  // The snapshot was still replaced: growth is measured from 500.
  auto later = tracker_.Observe({Session("carol", "", 500, 625)}, At(1000ms));
  EXPECT_EQ(later.rates, (VoucherRates{{"carol", {.up_rate = 0, .down_rate = 1000}}}));
}

// A user missing from a cycle loses the snapshot, so dave's return gives no entry; erin's
// unchanged counters still give an entry, with zero rates.
TEST_F(TrackerTest, UsersWhoLeftLoseTheirHistory) {
  tracker_.Observe({Session("dave", "10.5.50.3", 0, 0), Session("erin", "10.5.50.4", 0, 0)},
                   At(0ms));
  auto without_dave = tracker_.Observe({Session("erin", "10.5.50.4", 0, 125)}, At(1000ms));
  EXPECT_EQ(without_dave.rates, (VoucherRates{{"erin", {.up_rate = 0, .down_rate = 1000}}}));
  // Back after a cycle away: no history, so no rate from the old counters.
  auto back = tracker_.Observe(
      {Session("dave", "10.5.50.3", 999999, 999999), Session("erin", "10.5.50.4", 0, 125)},
      At(2000ms));
  EXPECT_EQ(back.rates, (VoucherRates{{"erin", {.up_rate = 0, .down_rate = 0}}}));
}

// A queue is matched to a user through its target address, with any prefix length removed, and
// only failing that through its name among active users. A reading of 2000/0 replaces both halves,
// while 0/0, negative halves and unreadable text keep the counter rate.
TEST(ApplyQueues, Table) {
  const VoucherRates counters = {{"alice", {.up_rate = 11, .down_rate = 22}}};
  const struct {
    const char* what;
    QueueReading queue;
    VoucherRates want;
  } cases[] = {
      {"0/0 keeps the counter rate",
       {.name = "q", .target = "10.5.50.2/32", .rate = "0/0"},
       counters},
      {"2000/0 replaces it",
       {.name = "q", .target = "10.5.50.2/32", .rate = "2000/0"},
       {{"alice", {.up_rate = 2000, .down_rate = 0}}}},
      {"a target without prefix length",
       {.name = "q", .target = "10.5.50.2", .rate = "0/300"},
       {{"alice", {.up_rate = 0, .down_rate = 300}}}},
      {"by name when no session has the address",
       {.name = "bob", .target = "10.9.9.9/32", .rate = "5/6"},
       {{"alice", {.up_rate = 11, .down_rate = 22}}, {"bob", {.up_rate = 5, .down_rate = 6}}}},
      {"the address wins over the name",
       {.name = "bob", .target = "10.5.50.2/32", .rate = "5/6"},
       {{"alice", {.up_rate = 5, .down_rate = 6}}}},
      {"nobody's queue", {.name = "stranger", .target = "10.9.9.9/32", .rate = "5/6"}, counters},
      {"negative readings are no rate",
       {.name = "q", .target = "10.5.50.2/32", .rate = "-5/-6"},
       counters},
      {"unreadable", {.name = "q", .target = "10.5.50.2/32", .rate = "fast"}, counters},
  };
  // Rebuilt for each case because ApplyQueues changes the cycle in place.
  for (const auto& c : cases) {
    VoucherRateTracker::Cycle cycle{.rates = counters,
                                    .user_by_address = {{"10.5.50.2", "alice"}},
                                    .active_users = {"alice", "bob"}};
    VoucherRateTracker::ApplyQueues(cycle, {c.queue});
    EXPECT_EQ(cycle.rates, c.want) << c.what;
  }
}

// Users sort bytewise ("Zed" before "a"), names take the same HTML-safe escapes as ToJson, and
// each frame is one line ending in a newline; no rates give an empty data object.
TEST(StatsFrame, WireForm) {
  EXPECT_EQ(StatsFrame({}), "{\"type\":\"stats\",\"data\":{}}\n");
  const VoucherRates rates = {{"b<&>", {.up_rate = 1, .down_rate = 2}},
                              {"Zed", {.up_rate = 0, .down_rate = 0}},
                              {"a", {.up_rate = kMax, .down_rate = 3}}};
  EXPECT_EQ(StatsFrame(rates),
            "{\"type\":\"stats\",\"data\":{"
            "\"Zed\":{\"up_rate\":0,\"down_rate\":0},"
            "\"a\":{\"up_rate\":9223372036854775807,\"down_rate\":3},"
            "\"b\\u003c\\u0026\\u003e\":{\"up_rate\":1,\"down_rate\":2}}}\n");
  EXPECT_EQ(NotConnectedFrame(), "{\"type\":\"error\",\"data\":\"not connected to router\"}\n");
}

// The next tick is the later of due plus one period and the last period boundary at or before the
// cycle's end: a 1500 ms overrun gives due + 1000 ms, firing at once, and 7300 ms gives due + 7000
// ms, so missed ticks never pile up.
TEST(NextTick, NeverMoreThanOneTickBehind) {
  const TimePoint due = VoucherRateTracker::Clock::now();
  const struct {
    std::chrono::milliseconds cycle_end;  // after `due`
    std::chrono::milliseconds next;       // after `due`
  } cases[] = {
      {0ms, 1000ms},                       // a quick cycle waits for the next boundary
      {999ms, 1000ms},  {1000ms, 1000ms},  // due exactly now: fires at once
      {1500ms, 1000ms},                    // one missed tick is kept and fires at once...
      {7300ms, 7000ms},                    // ...but never more than one, whatever the overrun
  };
  for (const auto& c : cases) {
    // Both the cycle end and the expected tick are offsets from the same due time, with a
    // one-second period.
    EXPECT_EQ(NextTick(due, due + c.cycle_end, 1s), due + c.next) << c.cycle_end.count();
  }
}

}  // namespace
}  // namespace corvane::api
