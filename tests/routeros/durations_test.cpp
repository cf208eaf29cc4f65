// RouterOS time values: the text corvane writes and what it reads back from
// routers of both major versions.
#include "routeros/durations.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>

namespace corvane::routeros {
namespace {

TEST(DurationsTest, WritesUnitsOfDaysToSeconds) {
  const struct {
    std::int64_t seconds;
    const char* text;
  } cases[] = {
      {0, "0s"},       {1, "1s"},           {60, "1m"},       {5400, "1h30m"},      {86400, "1d"},
      {93600, "1d2h"}, {90061, "1d1h1m1s"}, {2592000, "30d"}, {604800 + 3, "7d3s"},
  };
  for (const auto& c : cases) EXPECT_EQ(FormatDuration(c.seconds), c.text) << c.seconds;
}

TEST(DurationsTest, ReadsWhatRoutersPrint) {
  const struct {
    const char* text;
    std::optional<std::int64_t> seconds;
  } cases[] = {
      // RouterOS 7
      {"1h30m", 5400},
      {"0s", 0},
      {"45s", 45},
      {"1w2d3h4m5s", 604800 + 2 * 86400 + 3 * 3600 + 4 * 60 + 5},
      {"30d", 2592000},
      // RouterOS 6
      {"01:30:00", 5400},
      {"00:00:00", 0},
      {"1d02:00:00", 93600},
      {"2w1d00:00:10", 2 * 604800 + 86400 + 10},
      {"100:00:01", 360001},
      // typed as a bare number of seconds
      {"5400", 5400},
      // anything else
      {"", std::nullopt},
      {"none", std::nullopt},
      {"1h30", std::nullopt},
      {"1x", std::nullopt},
      {"h", std::nullopt},
      {"01:30", std::nullopt},
      {"01:60:00", std::nullopt},
      {"1d01:30:00s", std::nullopt},
      {"-5s", std::nullopt},
      {"9999999999999w", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(ParseDuration(c.text), c.seconds) << c.text;
  // Sixteen of the longest weeks add up to more than 64 bits hold.
  std::string weeks;
  for (int i = 0; i < 16; ++i) weeks += "999999999999w";
  EXPECT_EQ(ParseDuration(weeks), std::nullopt);
  EXPECT_EQ(ParseDuration(weeks.substr(0, 15 * 13)), 15 * 999'999'999'999LL * 604'800);
}

TEST(DurationsTest, WrittenValuesReadBack) {
  for (std::int64_t s : {1LL, 59LL, 61LL, 3599LL, 3600LL, 86399LL, 86401LL, 31'536'000LL}) {
    EXPECT_EQ(ParseDuration(FormatDuration(s)), s) << s;
  }
}

}  // namespace
}  // namespace corvane::routeros
