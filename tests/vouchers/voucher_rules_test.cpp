// Voucher rules: codes, comment and validity arithmetic in pinned time zones,
// and reading a comment back into its parts.
#include "vouchers/voucher_rules.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <time.h>

#include <optional>
#include <set>
#include <string>
#include <string_view>

namespace corvane::vouchers {
namespace {

using namespace std::chrono;

// Every test runs in a zone given as a POSIX rule, so no zone database is
// needed.
void UseZone(const char* tz) {
  setenv("TZ", tz, 1);
  tzset();
}
constexpr const char* kUtc = "UTC0";
constexpr const char* kBerlin = "CET-1CEST,M3.5.0,M10.5.0/3";

sys_seconds At(year_month_day d, hours h = hours(0), minutes m = minutes(0),
               seconds s = seconds(0)) {
  return sys_days(d) + h + m + s;
}

TEST(VoucherCodeTest, UsesEveryAlphabetCharacterAndNothingElse) {
  std::set<char> seen;
  std::set<std::string> codes;
  for (int i = 0; i < 2000; ++i) {
    const std::string code = GenerateCode(kVoucherCodeLength);
    ASSERT_EQ(code.size(), 8u);
    for (char c : code) {
      ASSERT_NE(kVoucherAlphabet.find(c), std::string_view::npos) << code;
      seen.insert(c);
    }
    codes.insert(code);
  }
  EXPECT_EQ(seen.size(), 32u);
  EXPECT_EQ(codes.size(), 2000u);
  EXPECT_EQ(kVoucherAlphabet, "ABCDEFGHJKLMNPQRSTUVWXYZ23456789");
}

TEST(VoucherCodeTest, BatchSourceGivesDistinctCodesAcrossDraws) {
  // 1,000 codes take several of the source's draws; a code repeated or cut
  // across the end of a draw shows here.
  CodeSource source;
  std::set<std::string> codes;
  for (int i = 0; i < 1000; ++i) {
    const std::string code = source.Next();
    ASSERT_EQ(code.size(), kVoucherCodeLength);
    ASSERT_EQ(code.find_first_not_of(kVoucherAlphabet), std::string::npos) << code;
    codes.insert(code);
  }
  EXPECT_EQ(codes.size(), 1000u);
}

TEST(VoucherCommentTest, ExpiryAndValidityByUnit) {
  UseZone(kUtc);
  // A leap day lies inside the year and the month: both stay fixed lengths.
  const auto now = At(2024y / 2 / 20, hours(12)) + milliseconds(999);
  struct Case {
    const char* unit;
    std::int64_t value;
    const char* comment;
  };
  const Case cases[] = {
      {"days", 1, "exp:2024-02-21 12:00:00|validity:1 day|profile:gold"},
      {"days", 7, "exp:2024-02-27 12:00:00|validity:7 days|profile:gold"},
      {"minutes", 1, "exp:2024-02-20 12:01:00|validity:1 minute|profile:gold"},
      {"minutes", 90, "exp:2024-02-20 13:30:00|validity:90 minutes|profile:gold"},
      {"months", 1, "exp:2024-03-21 12:00:00|validity:1 month|profile:gold"},
      {"years", 1, "exp:2025-02-19 12:00:00|validity:1 year|profile:gold"},
      {"hours", 2, "exp:2024-02-20 12:00:00|validity:2 hours|profile:gold"},
      {"hours", 1, "exp:2024-02-20 12:00:00|validity:1 hour|profile:gold"},
      {"Days", 3, "exp:2024-02-20 12:00:00|validity:3 Days|profile:gold"},
      {"months", 0, "exp:2024-02-20 12:00:00|validity:0 months|profile:gold"},
      {"days", -3, "exp:2024-02-17 12:00:00|validity:-3 days|profile:gold"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.value) + " " + c.unit);
    auto comment = ExpiryComment(c.unit, c.value, "gold", now);
    ASSERT_TRUE(comment) << comment.error().message;
    EXPECT_EQ(*comment, c.comment);
  }
}

TEST(VoucherCommentTest, ExpiryIsLocalWallClockTime) {
  UseZone(kBerlin);
  // Summer time: UTC+2. A day later the clocks have gone back to UTC+1, and a
  // day is 86,400 seconds, so the wall clock reads one hour earlier.
  const auto now = At(2024y / 10 / 26, hours(10));
  auto comment = ExpiryComment("days", 1, "p", now);
  ASSERT_TRUE(comment);
  EXPECT_EQ(*comment, "exp:2024-10-27 11:00:00|validity:1 day|profile:p");
  EXPECT_EQ(FormatExpiry(now), "2024-10-26 12:00:00");
  EXPECT_EQ(ParseExpiry("2024-10-27 11:00:00"), At(2024y / 10 / 27, hours(10)));
}

// When clocks go back an hour's readings happen twice; the earlier instant
// counts, whatever was read before. A skipped reading keeps the old offset.
TEST(VoucherCommentTest, RepeatedAndSkippedReadingsHaveOneAnswer) {
  UseZone("EST5EDT,M3.2.0,M11.1.0");
  for (const char* before : {"2026-07-01 12:00:00", "2026-12-01 12:00:00"}) {
    SCOPED_TRACE(before);
    ASSERT_TRUE(ParseExpiry(before).has_value());
    EXPECT_EQ(ParseExpiry("2026-11-01 01:30:00"), At(2026y / 11 / 1, hours(5), minutes(30)));
  }
  EXPECT_EQ(ParseExpiry("2026-11-01 00:59:59"),
            At(2026y / 11 / 1, hours(4), minutes(59), seconds(59)));
  EXPECT_EQ(ParseExpiry("2026-11-01 02:00:00"), At(2026y / 11 / 1, hours(7)));
  EXPECT_EQ(ParseExpiry("2026-03-08 02:30:00"), At(2026y / 3 / 8, hours(7), minutes(30)));
  EXPECT_EQ(ParseExpiry("2026-03-08 03:00:00"), At(2026y / 3 / 8, hours(7)));

  UseZone(kBerlin);
  EXPECT_EQ(ParseExpiry("2024-10-27 02:30:00"), At(2024y / 10 / 27, hours(0), minutes(30)));
}

// Expiry in a zone given as rules (the router's) reads and writes as the local
// readers do under the same zone: across both changes of summer time, the
// repeated hour and the skipped one.
TEST(VoucherCommentTest, ExpiryInAGivenZoneMatchesTheLocalReaders) {
  const Result<ZoneRules> berlin = ZoneRules::Load("Europe/Berlin");
  ASSERT_TRUE(berlin) << berlin.error().message;
  UseZone(kBerlin);
  for (const sys_seconds t :
       {At(2024y / 10 / 26, hours(10)), At(2024y / 10 / 27, hours(0), minutes(30)),
        At(2024y / 10 / 27, hours(1), minutes(30)), At(2024y / 3 / 31, hours(0), minutes(59)),
        At(2024y / 3 / 31, hours(1)), At(2026y / 1 / 1), At(1970y / 1 / 1)}) {
    EXPECT_EQ(FormatExpiry(t, *berlin), FormatExpiry(t)) << t.time_since_epoch().count();
  }
  for (const char* text : {"2024-10-27 02:30:00", "2024-10-27 03:00:00", "2024-03-31 02:30:00",
                           "2024-03-31 03:00:00", "2026-07-01 12:00:00", "2024-02-29 23:59:59"}) {
    EXPECT_EQ(ParseExpiry(text, *berlin), ParseExpiry(text)) << text;
  }
  for (const char* bad :
       {"", "2023-02-29 00:00:00", "2024-01-01T00:00:00", "9999-12-31 23:59:59"}) {
    EXPECT_FALSE(ParseExpiry(bad, *berlin).has_value()) << bad;
  }
  // A zone other than this machine's.
  UseZone(kUtc);
  EXPECT_EQ(FormatExpiry(At(2026y / 1 / 15, hours(12)), ZoneRules::Fixed(hours(9), "Asia/Tokyo")),
            "2026-01-15 21:00:00");
  EXPECT_EQ(ParseExpiry("2026-01-15 21:00:00", ZoneRules::Fixed(hours(9), "Asia/Tokyo")),
            At(2026y / 1 / 15, hours(12)));
}

TEST(VoucherCommentTest, OffsetsBeyondTheClockAreRefused) {
  UseZone(kUtc);
  const auto now = At(2024y / 1 / 1);
  struct Case {
    const char* unit;
    std::int64_t value;
    bool ok;
  };
  const Case cases[] = {
      {"years", 200, true},          {"years", 300, false},  // past 2262
      {"years", -300, false},        {"days", INT64_MAX, false},
      {"minutes", INT64_MIN, false}, {"hours", INT64_MAX, true},  // no unit length, no offset
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.value) + " " + c.unit);
    auto comment = ExpiryComment(c.unit, c.value, "p", now);
    EXPECT_EQ(comment.has_value(), c.ok);
    if (!c.ok) {
      EXPECT_EQ(comment.error().message,
                "validity of " + std::to_string(c.value) + " " + c.unit + " is out of range");
    }
  }
}

TEST(VoucherCommentTest, ReadsBackOnlyTheExactForm) {
  UseZone(kUtc);
  EXPECT_EQ(ParseExpiry("2024-02-29 23:59:59"),
            At(2024y / 2 / 29, hours(23), minutes(59), seconds(59)));
  for (const char* bad :
       {"", "2023-02-29 00:00:00", "2024-13-01 00:00:00", "2024-00-10 00:00:00",
        "2024-01-01 24:00:00", "2024-01-01 00:60:00", "2024-01-01 00:00:60", "2024-1-01 00:00:00",
        "2024-01-01T00:00:00", "2024-01-01 00:00:00Z", "2024-01-01 0:00:00", "+024-01-01 00:00:00",
        "2024-01-01 00:00:0x", "9999-12-31 23:59:59"}) {
    EXPECT_FALSE(ParseExpiry(bad).has_value()) << bad;
  }
}

TEST(VoucherCommentTest, ReadsThePartsOfAComment) {
  struct Case {
    const char* comment;
    bool voucher;
    const char* expiry;
    const char* validity;
    std::optional<std::string_view> profile;
  };
  const Case cases[] = {
      {"exp:2024-02-21 12:00:00|validity:1 day|profile:gold", true, "2024-02-21 12:00:00", "1 day",
       "gold"},
      {"exp:2099-01-01 00:00:00|profile:silver|validity:2 days", true, "2099-01-01 00:00:00",
       "2 days", "silver"},
      {"exp:", true, "", "", std::nullopt},
      // A later piece of a kind replaces an earlier one; unknown pieces are skipped.
      {"exp:2020-01-01 00:00:00|exp:2099-06-01 12:00:00|junk|validity:x|validity:y", true,
       "2099-06-01 12:00:00", "y", std::nullopt},
      // An empty profile piece is still a profile: it hides the user's own.
      {"exp:soon|profile:", true, "soon", "", ""},
      {"exp:a||validity:b|", true, "a", "b", std::nullopt},
      // Only a comment that begins with "exp:" is a voucher's; the parts of any
      // other are still read as written.
      {"EXP:2020-01-01 00:00:00", false, "", "", std::nullopt},
      {" exp:2020-01-01 00:00:00", false, "", "", std::nullopt},
      {"note exp:2020-01-01 00:00:00", false, "", "", std::nullopt},
      {"validity:1 day|exp:x", false, "x", "1 day", std::nullopt},
      {"", false, "", "", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.comment);
    EXPECT_EQ(IsVoucherComment(c.comment), c.voucher);
    const CommentParts parts = ReadComment(c.comment);
    EXPECT_EQ(parts.expiry_text, c.expiry);
    EXPECT_EQ(parts.validity, c.validity);
    EXPECT_EQ(parts.profile, c.profile);
  }
}

TEST(VoucherCommentTest, BuiltCommentsReadBack) {
  UseZone(kUtc);
  const std::string comment = BuildComment("2024-02-21 12:00:00", "1 day", "gold");
  EXPECT_EQ(comment, "exp:2024-02-21 12:00:00|validity:1 day|profile:gold");
  // The cleanup script on the router reads characters 4 to 22 as the expiry.
  EXPECT_EQ(comment.substr(4, 19), "2024-02-21 12:00:00");
  const CommentParts parts = ReadComment(comment);
  EXPECT_TRUE(IsVoucherComment(comment));
  EXPECT_EQ(parts.expiry_text, "2024-02-21 12:00:00");
  EXPECT_EQ(parts.validity, "1 day");
  EXPECT_EQ(parts.profile, "gold");
  EXPECT_EQ(ParseExpiry(parts.expiry_text), At(2024y / 2 / 21, hours(12)));
}

}  // namespace
}  // namespace corvane::vouchers
