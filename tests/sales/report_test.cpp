// Sales reports: sums by every grouping, across a month boundary and in a
// zone whose days are not UTC's.
#include "sales/report.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

namespace corvane::sales {
namespace {

namespace chr = std::chrono;

std::int64_t At(chr::year_month_day day, int hour, int minute = 0) {
  // Returns seconds since the Unix epoch for a UTC time of day.
  const chr::sys_seconds t = chr::sys_days(day) + chr::hours(hour) + chr::minutes(minute);
  return t.time_since_epoch().count();
}

SaleRecord Row(std::string code, std::int64_t created, std::string profile, std::string op,
               std::optional<std::int64_t> price, bool used, std::int64_t expires) {
  SaleRecord r;
  r.code = std::move(code);
  r.created = created;
  r.profile = std::move(profile);
  r.operator_name = std::move(op);
  r.price = price;
  // An unused row keeps first_used unset, and a used one gets a time a minute after creation.
  if (used) r.first_used = created + 60;
  r.expires = expires;
  return r;
}

std::vector<std::string> Keys(const SalesReport& r) {
  std::vector<std::string> keys;
  for (const ReportGroup& g : r.groups) keys.push_back(g.key);
  return keys;
}

// In Nairobi (+03:00) 22:30 UTC on the 31st of January is already the 1st of
// February; the 1st of February 2027 is a Monday.
TEST(Summarise, EveryGroupingAcrossAMonthAndAnOffset) {
  const ZoneRules nairobi = ZoneRules::Fixed(chr::hours(3), "Africa/Nairobi");
  using namespace std::chrono_literals;
  // now is 2027-02-10 12:00 UTC. Rows expiring at now - 60 have lapsed, and those at now + 60 or
  // later have not.
  const std::int64_t now = At(2027y / 2 / 10, 12);
  const std::vector<SaleRecord> rows = {
      // 2027-01-31 local, Sunday: week of Monday the 25th.
      Row("A", At(2027y / 1 / 31, 12), "1h", "sam", 100, true, now + 3600),
      // 2027-02-01 local (22:30 UTC the day before).
      Row("B", At(2027y / 1 / 31, 22, 30), "1h", "sam", 100, false, now - 60),
      Row("C", At(2027y / 2 / 1, 9), "1d", "root", 500, true, now - 60),
      // No price: counts, worth nothing; unused and not yet expired.
      Row("D", At(2027y / 2 / 2, 9), "1d", "root", std::nullopt, false, now + 60),
  };
  // value is 100 + 100 + 500 = 700 because D has no price. A and C are used (100 + 500). B alone
  // is both unused and lapsed (100). D is unused but not yet expired.
  const Totals all{.generated = 4,
                   .value = 700,
                   .used = 2,
                   .used_value = 600,
                   .unused_expired = 1,
                   .unused_expired_value = 100};

  const SalesReport days = Summarise(rows, Grouping::kDay, nairobi, now);
  EXPECT_EQ(Keys(days), (std::vector<std::string>{"2027-01-31", "2027-02-01", "2027-02-02"}));
  // The Nairobi day 2027-02-01 holds B and C: two codes worth 600, C used for 500, and B unused
  // and expired for 100.
  EXPECT_EQ(days.groups[1].totals, (Totals{.generated = 2,
                                           .value = 600,
                                           .used = 1,
                                           .used_value = 500,
                                           .unused_expired = 1,
                                           .unused_expired_value = 100}));
  EXPECT_EQ(days.totals, all);

  const SalesReport weeks = Summarise(rows, Grouping::kWeek, nairobi, now);
  EXPECT_EQ(Keys(weeks), (std::vector<std::string>{"2027-01-25", "2027-02-01"}));
  // Week keys are Mondays. A (Sunday the 31st) is alone in the week of the 25th, while B's local
  // date already falls in the next week.
  EXPECT_EQ(weeks.groups[0].totals.generated, 1);

  const SalesReport months = Summarise(rows, Grouping::kMonth, nairobi, now);
  EXPECT_EQ(Keys(months), (std::vector<std::string>{"2027-01", "2027-02"}));
  // February holds B, C and D, worth 100 + 500 + 0 = 600.
  EXPECT_EQ(months.groups[1].totals.value, 600);

  const SalesReport profiles = Summarise(rows, Grouping::kProfile, nairobi, now);
  // Keys come out in sorted order, so "1d" precedes "1h". Its used value is C's 500.
  EXPECT_EQ(Keys(profiles), (std::vector<std::string>{"1d", "1h"}));
  EXPECT_EQ(profiles.groups[0].totals.used_value, 500);

  const SalesReport operators = Summarise(rows, Grouping::kOperator, nairobi, now);
  EXPECT_EQ(Keys(operators), (std::vector<std::string>{"root", "sam"}));
  // sam's group holds A and B, and only B is unused and lapsed.
  EXPECT_EQ(operators.groups[1].totals.unused_expired, 1);

  // The sums of the groups are the totals, whatever the grouping.
  for (const SalesReport* r : {&days, &weeks, &months, &profiles, &operators}) {
    Totals sum;
    for (const ReportGroup& g : r->groups) {
      sum.generated += g.totals.generated;
      sum.value += g.totals.value;
      sum.used += g.totals.used;
      sum.used_value += g.totals.used_value;
      sum.unused_expired += g.totals.unused_expired;
      sum.unused_expired_value += g.totals.unused_expired_value;
    }
    EXPECT_EQ(sum, all);
  }

  // In UTC, B falls on the 31st of January.
  EXPECT_EQ(Keys(Summarise(rows, Grouping::kDay, ZoneRules::Fixed(chr::hours(0), "UTC"), now)),
            (std::vector<std::string>{"2027-01-31", "2027-02-01", "2027-02-02"}));
  // In UTC, the 31st holds both A and B.
  EXPECT_EQ(Summarise(rows, Grouping::kDay, ZoneRules::Fixed(chr::hours(0), "UTC"), now)
                .groups[0]
                .totals.generated,
            2);
}

TEST(ReportDates, ParseAndRange) {
  using namespace std::chrono_literals;
  EXPECT_EQ(ParseDate("2026-02-28"), 2026y / 2 / 28);
  // The refused inputs cover unpadded fields, 29 February in a non-leap year, the wrong separator,
  // a date before 1970, trailing text, a sign, and month 13.
  for (const char* bad : {"", "2026-2-28", "2026-02-29", "2026/02/28", "1969-12-31", "2026-02-28 ",
                          "+026-02-28", "2026-13-01"}) {
    EXPECT_FALSE(ParseDate(bad).has_value()) << bad;
  }
  EXPECT_EQ(FormatDate(2026y / 3 / 9), "2026-03-09");
  // Two local days in +03:00: from 21:00 UTC the day before.
  const auto [start, end] =
      DayRange(2027y / 1 / 31, 2027y / 2 / 1, ZoneRules::Fixed(chr::hours(3), "Africa/Nairobi"));
  // Local midnight starting 31 January in +03:00 is 21:00 UTC on the 30th.
  EXPECT_EQ(start, At(2027y / 1 / 30, 21));
  // The end is the local midnight after 1 February, so the range spans both days.
  EXPECT_EQ(end, At(2027y / 2 / 1, 21));
  for (const char* text : {"day", "week", "month", "profile", "operator"}) {
    EXPECT_TRUE(ParseGrouping(text).has_value()) << text;
  }
  EXPECT_FALSE(ParseGrouping("year").has_value());
}

}  // namespace
}  // namespace corvane::sales
