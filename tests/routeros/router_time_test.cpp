// Router dates of both generations ("jan/02/2006" before 7.10, "2006-01-02"
// from 7.10), times of day, and the values printed beside them: the RouterOS
// version, the UTC offset and booleans.
#include "routeros/router_time.h"

#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <string>

#include "routeros/system_facts.h"

namespace corvane::routeros {
namespace {

namespace chr = std::chrono;

// Each text is paired with the date it must give, or with nullopt when it must be refused. One
// parser takes both generations with no format hint, so a text must match one layout exactly. The
// refusals cover calendar limits, including the 100 and 400 year leap rules, upper case month
// names, a one-digit day, a two-digit or five-digit year, mixed or wrong separators, and stray
// spaces.
TEST(ParseRouterDate, BothGenerations) {
  using chr::year, chr::month, chr::day;
  const struct {
    std::string text;
    std::optional<chr::year_month_day> date;  // none: an error
  } cases[] = {
      // RouterOS 6 and 7 before 7.10
      {"jan/02/2006", year(2006) / 1 / 2},
      {"dec/31/2037", year(2037) / 12 / 31},
      {"feb/29/2024", year(2024) / 2 / 29},  // leap year
      {"feb/29/2000", year(2000) / 2 / 29},  // divisible by 400
      {"feb/29/2023", std::nullopt},
      {"feb/29/1900", std::nullopt},  // divisible by 100, not by 400
      {"apr/31/2024", std::nullopt},
      {"jan/00/2024", std::nullopt},
      {"jan/32/2024", std::nullopt},
      {"Jan/02/2006", std::nullopt},  // routers print lower case
      {"JAN/02/2006", std::nullopt},
      {"jun/2/2006", std::nullopt},
      {"jun/02/06", std::nullopt},
      {"jun-02-2006", std::nullopt},
      {"jun/02-2006", std::nullopt},
      {"foo/02/2006", std::nullopt},
      {"jun/02/2006 ", std::nullopt},
      {"jun/02/20066", std::nullopt},
      // 7.10 and later
      {"2006-01-02", year(2006) / 1 / 2},
      {"2024-02-29", year(2024) / 2 / 29},
      {"2023-02-29", std::nullopt},
      {"2024-13-01", std::nullopt},
      {"2024-00-10", std::nullopt},
      {"2024-06-31", std::nullopt},
      {"2024/01/02", std::nullopt},
      {"2024-1-02", std::nullopt},
      {"2024-01-02x", std::nullopt},
      {" 2024-01-02", std::nullopt},
      {"2024-01-+2", std::nullopt},
      {"", std::nullopt},
  };
  // Presence is asserted first so that `*got` and `got.error()` are only read on the side that
  // holds a value. The quotes in the message show trailing spaces such as the one in "jun/02/2006
  // ".
  for (const auto& c : cases) {
    const Result<chr::year_month_day> got = ParseRouterDate(c.text);
    ASSERT_EQ(got.has_value(), c.date.has_value()) << '"' << c.text << '"';
    if (c.date) {
      EXPECT_EQ(*got, *c.date) << c.text;
    } else {
      // Every refusal has the same kind and quotes the whole input verbatim, so "" gives the
      // message `invalid router date ""`.
      EXPECT_EQ(got.error().kind, ErrorKind::kInvalidInput);
      EXPECT_EQ(got.error().message, "invalid router date \"" + c.text + "\"");
    }
  }
}

// Each date is formatted in both layouts and parsed back to itself. The dates include a leap day
// and 1970, the year of the epoch.
TEST(ParseRouterDate, RoundTripsThroughBothFormats) {
  for (const chr::year_month_day d :
       {chr::year(2006) / 1 / 2, chr::year(2024) / 2 / 29, chr::year(1970) / 12 / 31}) {
    // `iso` selects the layout: false gives the month-name form and true gives the dashed form, as
    // the two fixed checks after the loop pin.
    for (const bool iso : {false, true}) {
      const std::string text = FormatRouterDate(d, iso);
      const Result<chr::year_month_day> back = ParseRouterDate(text);
      ASSERT_TRUE(back) << text;
      EXPECT_EQ(*back, d) << text;
    }
  }
  EXPECT_EQ(FormatRouterDate(chr::year(2006) / 1 / 2, false), "jan/02/2006");
  EXPECT_EQ(FormatRouterDate(chr::year(2006) / 1 / 2, true), "2006-01-02");
}

// A date in either layout joined with "15:04:05" gives the same local instant: midnight of
// 2024-02-29 plus 15 h 4 min 5 s, with no zone attached.
TEST(ParseRouterDateTime, JoinsDateAndTime) {
  const chr::local_seconds want = chr::local_days(chr::year(2024) / 2 / 29) + chr::hours(15) +
                                  chr::minutes(4) + chr::seconds(5);
  for (const char* date : {"feb/29/2024", "2024-02-29"}) {
    const Result<chr::local_seconds> got = ParseRouterDateTime(date, "15:04:05");
    ASSERT_TRUE(got) << date;
    EXPECT_EQ(*got, want);
  }
  // The time must be two-digit hours 00 to 23, minutes and seconds 00 to 59, joined by colons and
  // followed by nothing. A valid time does not hide a bad date: the date's own message comes back.
  const struct {
    std::string date, time, message;
  } bad[] = {
      {"2024-02-29", "24:00:00", "invalid router time \"24:00:00\""},
      {"2024-02-29", "12:60:00", "invalid router time \"12:60:00\""},
      {"2024-02-29", "12:00:60", "invalid router time \"12:00:60\""},
      {"2024-02-29", "1:00:00", "invalid router time \"1:00:00\""},
      {"2024-02-29", "12:00", "invalid router time \"12:00\""},
      {"2024-02-29", "12.00.00", "invalid router time \"12.00.00\""},
      {"2024-02-29", "12:00:00Z", "invalid router time \"12:00:00Z\""},
      {"2023-02-29", "12:00:00", "invalid router date \"2023-02-29\""},
  };
  for (const auto& c : bad) {
    const Result<chr::local_seconds> got = ParseRouterDateTime(c.date, c.time);
    ASSERT_FALSE(got) << c.date << ' ' << c.time;
    EXPECT_EQ(got.error().message, c.message);
  }
  // The time of day is counted in seconds from midnight, so 23:59:59 is 23*3600 + 59*60 + 59 =
  // 86399.
  EXPECT_EQ(*ParseRouterTimeOfDay("00:00:00"), chr::seconds(0));
  EXPECT_EQ(*ParseRouterTimeOfDay("23:59:59"), chr::seconds(86399));
}

// A version is major.minor with an optional patch, an optional beta or rc suffix and an optional
// channel in parentheses. A missing patch reads as 0, and `text` keeps the whole input.
// PrintsIsoDates turns true at 7.10: 7.10beta8 and 8.0 are true, 7.9.2 is false. A lone major, a
// trailing dot or a dash in place of a dot is refused.
TEST(ParseRouterOsVersion, NumbersAndDateFormat) {
  const struct {
    std::string text;
    bool ok;
    int major, minor, patch;
    bool iso;
  } cases[] = {
      {"7.14.2 (stable)", true, 7, 14, 2, true},
      {"7.16 (stable)", true, 7, 16, 0, true},
      {"7.10 (stable)", true, 7, 10, 0, true},
      {"7.9.2 (stable)", true, 7, 9, 2, false},
      {"7.10beta8 (testing)", true, 7, 10, 0, true},
      {"7.15rc3 (testing)", true, 7, 15, 0, true},
      {"6.49.10 (long-term)", true, 6, 49, 10, false},
      {"6.48", true, 6, 48, 0, false},
      {"8.0", true, 8, 0, 0, true},
      {"", false, 0, 0, 0, false},
      {"7", false, 0, 0, 0, false},
      {"seven", false, 0, 0, 0, false},
      {"7.", false, 0, 0, 0, false},
      {"7.14.", false, 0, 0, 0, false},
      {"7.14-2", false, 0, 0, 0, false},
  };
  for (const auto& c : cases) {
    const Result<RouterOsVersion> v = ParseRouterOsVersion(c.text);
    ASSERT_EQ(v.has_value(), c.ok) << '"' << c.text << '"';
    // A failed parse holds no fields, so the remaining checks apply only to accepted texts.
    if (!c.ok) continue;
    EXPECT_EQ(v->text, c.text);
    EXPECT_EQ(v->major, c.major) << c.text;
    EXPECT_EQ(v->minor, c.minor) << c.text;
    EXPECT_EQ(v->patch, c.patch) << c.text;
    EXPECT_EQ(PrintsIsoDates(*v), c.iso) << c.text;
  }
}

// The sign is optional and the hours and minutes each take two digits, giving sign*(h*3600 + m*60)
// seconds. "-03:30" gives -(10800 + 1800) = -12600 and "+05:45" gives 18000 + 2700 = 20700. A
// minus on zero still gives 0, and minute 60 is refused.
TEST(ParseGmtOffset, SignedHoursAndMinutes) {
  const struct {
    std::string text;
    std::optional<int> seconds;
  } cases[] = {
      {"+01:00", 3600},
      {"-03:30", -12600},
      {"+05:45", 20700},
      {"+00:00", 0},
      {"-00:00", 0},
      {"01:00", 3600},
      {"+14:00", 50400},
      {"+1:00", std::nullopt},
      {"+01:0", std::nullopt},
      {"+0100", std::nullopt},
      {"+01:60", std::nullopt},
      {"", std::nullopt},
      {"manual", std::nullopt},
      {"+01:00 ", std::nullopt},
  };
  for (const auto& c : cases) {
    const Result<chr::seconds> got = ParseGmtOffset(c.text);
    // For refusals only the absence of a value is checked here, not the message.
    ASSERT_EQ(got.has_value(), c.seconds.has_value()) << '"' << c.text << '"';
    if (c.seconds) {
      EXPECT_EQ(got->count(), *c.seconds) << c.text;
    }
  }
}

// The result is an optional bool. Only the lower case "yes"/"true" and "no"/"false" are read, and
// anything else, the empty text included, gives nullopt.
TEST(ParseRouterBool, BothSpellings) {
  EXPECT_EQ(ParseRouterBool("yes"), true);
  EXPECT_EQ(ParseRouterBool("true"), true);
  EXPECT_EQ(ParseRouterBool("no"), false);
  EXPECT_EQ(ParseRouterBool("false"), false);
  EXPECT_EQ(ParseRouterBool(""), std::nullopt);
  EXPECT_EQ(ParseRouterBool("Yes"), std::nullopt);
}

}  // namespace
}  // namespace corvane::routeros
