/*
 * Pins the text written by the JSON helpers. ToJson writes values compactly and in insertion
 * order, escapes HTML-significant characters and repairs bad UTF-8, while ErrorBody escapes only
 * what JSON demands and passes other bytes through. SortedObject and SortMembers order members
 * bytewise. FormatRFC3339 renders instants in the zone named by TZ, and RFC3339Memo::Append must
 * give the same text as FormatRFC3339 for the same instants, so these tests switch TZ with
 * ScopedTimeZone instead of needing a zone database.
 */
#include "api/json.h"

#include <cstdlib>
#include <ctime>
#include <limits>
#include <string>

#include <gtest/gtest.h>
#include <boost/json/parse.hpp>

namespace corvane::api {
namespace {

using namespace std::string_literals;

// Shared by the ToJson and ErrorBody tables; `want` is the complete JSON text that should be
// written.
struct StringCase {
  std::string in;
  std::string want;  // the JSON text of the string, quotes included
};

TEST(ToJsonTest, EscapesStringsHtmlSafeAndRepairsUtf8) {
  const StringCase cases[] = {
      {"plain é ✓ 😀", "\"plain é ✓ 😀\""},
      {R"(say "hi" \ bye)", R"("say \"hi\" \\ bye")"},
      {"<b>&</b>", R"("\u003cb\u003e\u0026\u003c/b\u003e")"},
      {"\b\f\n\r\t", R"("\b\f\n\r\t")"},
      {"\x01\x1f\x7f"s, "\"\\u0001\\u001f\x7f\""},
      {"a\0b"s, R"("a\u0000b")"},
      {"\u2028\u2029", R"("\u2028\u2029")"},
      {"\u2027\u202a", "\"\u2027\u202a\""},  // neighbours stay raw
      {"x\xffy", "\"x\xEF\xBF\xBDy\""},
      {"\xC0\xAF", "\"\xEF\xBF\xBD\xEF\xBF\xBD\""},                  // overlong "/"
      {"\xED\xA0\x80", "\"\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\""},  // surrogate
      {"\xE2\x82", "\"\xEF\xBF\xBD\xEF\xBF\xBD\""},                  // cut short at the end
      {"\xF4\x90\x80\x80", "\"\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\""},  // > U+10FFFF
  };
  for (const auto& c : cases) {
    EXPECT_EQ(ToJson(boost::json::value(c.in)), c.want) << c.in;
  }
}

// "zeta" stays ahead of "alpha": members keep insertion order, with no blanks after commas or
// colons; ResultBody is the same text plus a newline.
TEST(ToJsonTest, WritesMembersInInsertionOrderWithoutBlanks) {
  boost::json::object record;
  record["zeta"] = 1;
  record["alpha"] = boost::json::array{"a<", nullptr, true, false};
  record["k&"] = boost::json::object{};
  record["list"] = boost::json::array{};
  EXPECT_EQ(ToJson(record),
            R"({"zeta":1,"alpha":["a\u003c",null,true,false],"k\u0026":{},"list":[]})");
  EXPECT_EQ(ResultBody(record), ToJson(record) + "\n");
}

// Whole doubles drop ".0"; plain notation lasts up to 1.5e20 and exponents start at 1e21, while
// 1e-6 stays plain and 1.25e-7 takes an exponent; infinity becomes null because JSON has no such
// number.
TEST(ToJsonTest, WritesNumbersInShortestForm) {
  const std::pair<boost::json::value, std::string> cases[] = {
      {std::int64_t{-42}, "-42"},
      {std::numeric_limits<std::int64_t>::min(), "-9223372036854775808"},
      {std::numeric_limits<std::uint64_t>::max(), "18446744073709551615"},
      {1.0, "1"},
      {0.1, "0.1"},
      {-0.0, "-0"},
      {1.5e20, "150000000000000000000"},
      {1e21, "1e+21"},
      {1e-6, "0.000001"},
      {1.25e-7, "1.25e-7"},
      {5e-324, "5e-324"},
      {std::numeric_limits<double>::infinity(), "null"},
  };
  for (const auto& [value, want] : cases) EXPECT_EQ(ToJson(value), want);
}

// Names compare bytewise, so "B" precedes "a" and "user10" precedes "user2"; SortMembers orders
// only the top level, leaving nested objects as built.
TEST(SortedObjectTest, OrdersMembersByName) {
  const std::map<std::string, boost::json::value> members{{"b", 2}, {"a", 1}, {"B", 0}};
  EXPECT_EQ(ToJson(SortedObject(members)), R"({"B":0,"a":1,"b":2})");

  boost::json::object object;
  object["user2"] = 2;
  object["user10"] = 10;
  object["admin"] = boost::json::object{{"z", 1}, {"y", 2}};  // nested order is the caller's
  SortMembers(object);
  EXPECT_EQ(ToJson(object), R"({"admin":{"z":1,"y":2},"user10":10,"user2":2})");
}

// Unlike ToJson, ErrorBody leaves <, &, U+2028, é and even an invalid 0xff byte raw; only quote,
// backslash and control characters are escaped.
TEST(ErrorBodyTest, EscapesOnlyWhatJsonRequires) {
  const StringCase cases[] = {
      {"not connected to router", R"({"message":"not connected to router"})"},
      {R"(bad "name" in C:\x)", R"({"message":"bad \"name\" in C:\\x"})"},
      {"line1\nline2\r\t\b\f", R"({"message":"line1\nline2\r\t\b\f"})"},
      {"\x01\x1f"s + "\0"s, R"({"message":"\u0001\u001f\u0000"})"},
      {"<a> & \u2028 é", "{\"message\":\"<a> & \u2028 é\"}"},
      {"raw \xff byte", "{\"message\":\"raw \xff byte\"}"},
  };
  for (const auto& c : cases) EXPECT_EQ(ErrorBody(c.in), c.want) << c.in;
}

// Parsing each body must give an object with exactly one member, "message", equal to the input,
// including the empty string.
TEST(ErrorBodyTest, RoundTripsThroughAJsonParser) {
  const std::string messages[] = {"", R"(a "quoted" \path\)", "multi\nline\ttext\r", "<&>"};
  for (const auto& message : messages) {
    const auto parsed = boost::json::parse(ErrorBody(message));
    ASSERT_TRUE(parsed.is_object());
    EXPECT_EQ(parsed.as_object().size(), 1u);
    EXPECT_EQ(parsed.at("message").as_string(), message);
  }
}

// Members after the message keep their order and the message's escapes.
TEST(ErrorBodyTest, FurtherMembersFollowTheMessageInOrder) {
  // Each ErrorMember follows "message" in the order given, with the same escaping; an empty list
  // gives the same body as the one-argument form.
  const ErrorMember more[] = {
      {"tls_fingerprint", "SHA256:abc+/"},
      {"tls_subject", "CN=\"r\\1\",O=<é>\n"},
      {"empty", ""},
  };
  const std::string body = ErrorBody("changed", more);
  EXPECT_EQ(body, R"({"message":"changed","tls_fingerprint":"SHA256:abc+/",)"
                  "\"tls_subject\":\"CN=\\\"r\\\\1\\\",O=<é>\\n\",\"empty\":\"\"}");
  const auto parsed = boost::json::parse(body);
  EXPECT_EQ(parsed.at("tls_subject").as_string(), "CN=\"r\\1\",O=<é>\n");
  EXPECT_EQ(ErrorBody("plain", {}), ErrorBody("plain"));
}

// Sets TZ for one test and restores the previous zone afterwards.
class ScopedTimeZone {
 public:
  // Saves any TZ already set, then sets the new one and calls tzset so that local-time conversion
  // uses it at once.
  explicit ScopedTimeZone(const char* tz) {
    if (const char* old = std::getenv("TZ")) old_ = old;
    setenv("TZ", tz, 1);
    tzset();
  }
  // Puts back the saved zone, or removes TZ if none was set, and calls tzset again; otherwise
  // later tests would run in this test's zone.
  ~ScopedTimeZone() {
    if (old_) {
      setenv("TZ", old_->c_str(), 1);
    } else {
      unsetenv("TZ");
    }
    tzset();
  }

 private:
  // Empty when TZ was unset on entry.
  std::optional<std::string> old_;
};

std::chrono::system_clock::time_point At(std::int64_t unix_seconds, std::int64_t nanos = 0) {
  return std::chrono::system_clock::time_point(
      std::chrono::duration_cast<std::chrono::system_clock::duration>(
          std::chrono::seconds(unix_seconds) + std::chrono::nanoseconds(nanos)));
}

// The instants repeat and alternate seconds, add a nanosecond, go before 1970 with a fraction and
// include nullopt, so Append is compared with FormatRFC3339 across all these cases in one running
// string.
TEST(FormatRFC3339Test, MemoWritesWhatFormatRFC3339Writes) {
  ScopedTimeZone zone("CET-1CEST,M3.5.0,M10.5.0/3");
  const Instant instants[] = {
      std::nullopt,
      At(1797401666),
      At(1784182466),
      At(1797401666),
      At(1797401666, 5),
      At(-1, 250'000'000),
      At(1784182466, 120'000'000),
      std::nullopt,
  };
  RFC3339Memo memo;
  std::string got;
  std::string want;
  for (const Instant& at : instants) {
    memo.Append(got, at);
    got += '|';
    want += FormatRFC3339(at) + "|";
  }
  EXPECT_EQ(got, want);
}

TEST(FormatRFC3339Test, ZeroInstant) {
  // nullopt is the zero instant, written as year 1 in UTC whatever zone is asked for.
  EXPECT_EQ(FormatRFC3339(std::nullopt), "0001-01-01T00:00:00Z");
  EXPECT_EQ(FormatRFC3339(std::nullopt, TimeZone::kUtc), "0001-01-01T00:00:00Z");
}

// POSIX zone rules, so that the test needs no time zone database.
constexpr const char* kBerlin = "CET-1CEST,M3.5.0,M10.5.0/3";
// St. John's has a half-hour offset, so the minutes of the offset are exercised.
constexpr const char* kStJohns = "NST3:30NDT,M3.2.0,M11.1.0";
// London is at offset zero in winter, which must be written as Z rather than +00:00.
constexpr const char* kLondon = "GMT0BST,M3.5.0/1,M10.5.0";

// Worked case: kWinter is 06:14:26 UTC, so Berlin's +1h gives 07:14:26+01:00. The fraction loses
// trailing zeros: 500 ms gives ".5", 120 ms ".12", 1 ns all nine digits; -1 s plus 250 ms is
// 23:59:59.25 on 1969-12-31.
TEST(FormatRFC3339Test, LocalOffsetAndTrimmedFraction) {
  constexpr std::int64_t kWinter = 1797401666;  // 2026-12-16T06:14:26Z
  constexpr std::int64_t kSummer = 1784182466;  // 2026-07-16T06:14:26Z
  struct Case {
    const char* tz;
    std::chrono::system_clock::time_point at;
    std::string want;
  };
  const Case cases[] = {
      {kBerlin, At(kWinter), "2026-12-16T07:14:26+01:00"},
      {kBerlin, At(kSummer), "2026-07-16T08:14:26+02:00"},
      {kBerlin, At(kWinter, 500'000'000), "2026-12-16T07:14:26.5+01:00"},
      {kBerlin, At(kWinter, 1), "2026-12-16T07:14:26.000000001+01:00"},
      {kStJohns, At(kWinter), "2026-12-16T02:44:26-03:30"},
      {"UTC0", At(kWinter, 120'000'000), "2026-12-16T06:14:26.12Z"},
      {kLondon, At(kWinter), "2026-12-16T06:14:26Z"},  // offset zero: Z
      {"UTC0", At(-1, 250'000'000), "1969-12-31T23:59:59.25Z"},
  };
  for (const auto& c : cases) {
    ScopedTimeZone zone(c.tz);
    EXPECT_EQ(FormatRFC3339(c.at), c.want) << c.tz;
  }
  // With TimeZone::kUtc the JST-9 zone set here must not matter.
  ScopedTimeZone zone("JST-9");
  EXPECT_EQ(FormatRFC3339(At(kWinter), TimeZone::kUtc), "2026-12-16T06:14:26Z");
}

}  // namespace
}  // namespace corvane::api
