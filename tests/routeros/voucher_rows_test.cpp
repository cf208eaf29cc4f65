// Hotspot rows read as vouchers without a router: which user rows are
// vouchers, what their attributes and comments give, and the live state that
// the active sessions add.
#include "routeros/voucher_rows.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <time.h>

#include <chrono>
#include <string>
#include <utility>
#include <vector>

namespace corvane::routeros {
namespace {

using namespace std::chrono;

Sentence Row(const std::vector<std::pair<std::string, std::string>>& attrs) {
  Sentence s;
  for (const auto& [name, value] : attrs) s.Set(name, value);
  return s;
}

class VoucherRowsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    setenv("TZ", "UTC0", 1);
    tzset();
  }
};

TEST_F(VoucherRowsTest, OnlyUsersWithAVoucherCommentAreVouchers) {
  const char* not_vouchers[] = {"", "EXP:2020-01-01 00:00:00", " exp:2020-01-01 00:00:00",
                                "note exp:2020-01-01 00:00:00", "validity:1 day"};
  for (const char* comment : not_vouchers) {
    SCOPED_TRACE(comment);
    ExpiryMemo memo;
    Sentence user = Row({{"name", "A"}, {"comment", comment}});
    EXPECT_FALSE(VoucherFromUser(user, memo).has_value());
  }
  ExpiryMemo memo;
  Sentence no_comment = Row({{"name", "admin"}, {"password", "x"}});
  EXPECT_FALSE(VoucherFromUser(no_comment, memo).has_value());
}

TEST_F(VoucherRowsTest, ReadsTheRowAndItsComment) {
  struct Case {
    std::vector<std::pair<std::string, std::string>> attrs;
    std::string name, profile, validity;
    std::optional<system_clock::time_point> expires_at;
    std::int64_t up, down;
  };
  const Case cases[] = {
      {{{"name", "OLD"},
        {"profile", "default"},
        {"comment", "exp:2020-01-01 00:00:00|validity:1 day|profile:gold"},
        {"bytes-in", "123"},
        {"bytes-out", "lots"}},
       "OLD",
       "gold",
       "1 day",
       sys_days(2020y / 1 / 1),
       123,
       0},
      // No profile piece: the user's own profile; signs on the counters.
      {{{"comment", "exp:2099-01-01 00:00:00|validity:2 days"},
        {"name", "B"},
        {"profile", "silver"},
        {"bytes-in", "+7"},
        {"bytes-out", "-5"}},
       "B",
       "silver",
       "2 days",
       sys_days(2099y / 1 / 1),
       7,
       -5},
      // An unreadable expiry leaves none; a missing name and counters stay empty.
      {{{"comment", "exp:soon|profile:"}, {"profile", "default"}}, "", "", "", std::nullopt, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ExpiryMemo memo;
    Sentence user = Row(c.attrs);
    const std::string comment(user.Get("comment"));
    auto v = VoucherFromUser(user, memo);
    ASSERT_TRUE(v.has_value());
    EXPECT_EQ(v->name, c.name);
    EXPECT_EQ(v->profile, c.profile);
    EXPECT_EQ(v->validity, c.validity);
    EXPECT_EQ(v->expires_at, c.expires_at);
    EXPECT_EQ(v->comment, comment);
    EXPECT_EQ(v->bytes_up, c.up);
    EXPECT_EQ(v->bytes_down, c.down);
    // The live state is not the row's to decide.
    EXPECT_FALSE(v->expired);
    EXPECT_FALSE(v->online);
  }
}

TEST_F(VoucherRowsTest, ReadsThePasswordAndTheLimits) {
  constexpr const char* kComment = "exp:2099-01-01 00:00:00|validity:1 day";
  struct Case {
    std::vector<std::pair<std::string, std::string>> attrs;
    std::string password;
    std::int64_t limit_bytes_total, limit_uptime;
  };
  const Case cases[] = {
      // The code is the password; no limits.
      {{{"name", "AB23CD45"}, {"password", "AB23CD45"}}, "", 0, 0},
      // No password at all reads as none other than the code.
      {{{"name", "AB23CD45"}}, "", 0, 0},
      {{{"name", "AB23CD45"}, {"password", ""}}, "", 0, 0},
      // A password of its own, and limits as RouterOS 7 prints them.
      {{{"name", "cafe2x9m"},
        {"password", "k7q2m8zt"},
        {"limit-bytes-total", "1073741824"},
        {"limit-uptime", "1h30m"}},
       "k7q2m8zt",
       1073741824,
       5400},
      // RouterOS 6 prints the clock.
      {{{"name", "A"}, {"limit-uptime", "1d02:00:00"}}, "", 0, 93600},
      {{{"name", "A"}, {"limit-uptime", "01:30:00"}}, "", 0, 5400},
      // Zero and absent are the same: no limit.
      {{{"name", "A"}, {"limit-bytes-total", "0"}, {"limit-uptime", "0s"}}, "", 0, 0},
      {{{"name", "A"}, {"limit-uptime", "00:00:00"}}, "", 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.password + " " + std::to_string(c.limit_uptime));
    ExpiryMemo memo;
    Sentence user = Row(c.attrs);
    user.Set("comment", kComment);
    auto v = VoucherFromUser(user, memo);
    ASSERT_TRUE(v.has_value());
    EXPECT_EQ(v->password, c.password);
    EXPECT_EQ(v->limit_bytes_total, c.limit_bytes_total);
    EXPECT_EQ(v->limit_uptime, c.limit_uptime);
  }
}

TEST_F(VoucherRowsTest, ExpiryMemoGivesWhatParsingGives) {
  ExpiryMemo memo;
  for (int round = 0; round < 2; ++round) {
    SCOPED_TRACE(round);
    EXPECT_EQ(memo.Parse("2024-02-29 23:59:59"),
              sys_days(2024y / 2 / 29) + hours(23) + minutes(59) + seconds(59));
    EXPECT_FALSE(memo.Parse("2023-02-29 00:00:00").has_value());
    EXPECT_FALSE(memo.Parse("2024-02-29").has_value());
  }
}

TEST_F(VoucherRowsTest, LiveStateFromTheSessions) {
  const std::vector<Sentence> active = {
      Row({{"user", "A"}, {"rx-rate", "1"}, {"tx-rate", "2"}}),
      Row({{"user", ""}, {"rx-rate", "8"}, {"tx-rate", "9"}}),
      Row({{"user", "A"}, {"rx-rate", "300"}, {"tx-rate", "x"}}),
      Row({{"user", "B"}, {"rx-rate", "4"}}),
  };
  const LiveSessions sessions = LiveSessionsOf(active);
  ASSERT_EQ(sessions.size(), 2u);  // the nameless session is left out

  const auto expiry = sys_days(2030y / 1 / 1);
  struct Case {
    std::string name;
    system_clock::time_point listed_at;
    bool expired, online;
    std::int64_t up, down;
  };
  const Case cases[] = {
      {"A", expiry, false, true, 300, 0},  // the last session of the user counts
      {"B", expiry + seconds(1), true, true, 4, 0},
      {"C", expiry - seconds(1), false, false, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    models::Voucher v;
    v.name = c.name;
    v.expires_at = expiry;
    SetLiveState(v, sessions, c.listed_at);
    EXPECT_EQ(v.expired, c.expired);
    EXPECT_EQ(v.online, c.online);
    EXPECT_EQ(v.up_rate, c.up);
    EXPECT_EQ(v.down_rate, c.down);
  }

  models::Voucher no_expiry;
  SetLiveState(no_expiry, sessions, system_clock::time_point::max());
  EXPECT_FALSE(no_expiry.expired);
}

}  // namespace
}  // namespace corvane::routeros
