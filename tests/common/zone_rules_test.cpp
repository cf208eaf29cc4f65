// Zone rules read from the system's tz database and from TZif bytes: offsets
// at instants, around transitions, past the last listed transition (the
// footer's rule), and the comparison of two zones over a year.
#include "common/zone_rules.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <optional>
#include <string>

namespace corvane {
namespace {

namespace chr = std::chrono;

// Builds a UTC instant from a civil date and time; At(2026, 3, 29, 1) is 01:00:00 UTC on that day.
chr::sys_seconds At(int y, unsigned m, unsigned d, int hour = 0, int minute = 0, int second = 0) {
  return chr::sys_days(chr::year(y) / m / d) + chr::hours(hour) + chr::minutes(minute) +
         chr::seconds(second);
}

// On a load failure, records a test failure and falls back to a fixed UTC zone, so the calling
// test goes on to its own checks instead of stopping.
ZoneRules Zone(std::string_view name) {
  Result<ZoneRules> zone = ZoneRules::Load(name);
  EXPECT_TRUE(zone) << name << ": " << (zone ? "" : zone.error().message);
  return zone ? std::move(*zone) : ZoneRules::Fixed(chr::seconds(0), "UTC");
}

// Appends the low `width` bytes of value, most significant first: 3600 with width 4 gives 00 00 0E
// 10.
void PutBigEndian(std::string& out, std::uint64_t value, int width) {
  for (int i = width - 1; i >= 0; --i) out.push_back(static_cast<char>((value >> (8 * i)) & 0xFF));
}

// A version 2 TZif file without transitions: one type, then `footer`.
std::string TzifWithFooter(std::int32_t offset, const std::string& abbreviation,
                           const std::string& footer) {
  // Holds the six 4-byte counts; charcnt is the abbreviation plus its terminating zero, 4 for
  // "UTC".
  std::string block;
  // Counts: isutcnt, isstdcnt, leapcnt, timecnt, typecnt, charcnt.
  for (const std::uint32_t n :
       {0u, 0u, 0u, 0u, 1u, static_cast<std::uint32_t>(abbreviation.size() + 1)}) {
    PutBigEndian(block, n, 4);
  }
  // One local time type of six bytes (the 4-byte offset, the isdst flag and the index of its
  // abbreviation), followed by the abbreviation characters.
  std::string data;
  PutBigEndian(data, static_cast<std::uint32_t>(offset), 4);
  data.push_back('\0');  // isdst
  data.push_back('\0');  // abbreviation index
  data += abbreviation;
  data.push_back('\0');
  // The 20-byte header: magic and version, then 15 reserved zero bytes.
  std::string header = "TZif2" + std::string(15, '\0');
  // With no transitions and no leap seconds, the version-2 block has no 8-byte times, so the same
  // counts and data serve after both headers. The footer sits between newlines at the end.
  return header + block + data + header + block + data + "\n" + footer + "\n";
}

TEST(ZoneRules, OffsetsFromTheSystemDatabase) {
  const struct {
    const char* zone;
    chr::sys_seconds at;
    int offset;
    bool dst;
  } cases[] = {
      {"UTC", At(2026, 7, 1), 0, false},
      {"Europe/Berlin", At(2026, 1, 15), 3600, false},
      {"Europe/Berlin", At(2026, 7, 15), 7200, true},
      {"Europe/Berlin", At(2026, 3, 29, 0, 59, 59), 3600, false},  // last second of winter time
      {"Europe/Berlin", At(2026, 3, 29, 1), 7200, true},
      {"Europe/Berlin", At(2026, 10, 25, 0, 59, 59), 7200, true},
      {"Europe/Berlin", At(2026, 10, 25, 1), 3600, false},
      {"Europe/Berlin", At(2045, 7, 1), 7200, true},  // beyond every listed transition
      {"Africa/Lagos", At(2026, 7, 15), 3600, false},
      {"Asia/Kolkata", At(2026, 1, 1), 19800, false},
      {"Asia/Kathmandu", At(2026, 1, 1), 20700, false},
      {"America/St_Johns", At(2026, 1, 15), -12600, false},
      {"America/St_Johns", At(2026, 7, 15), -9000, true},
      {"Australia/Sydney", At(2026, 1, 15), 39600, true},  // southern summer
      {"Australia/Sydney", At(2026, 7, 15), 36000, false},
      {"Australia/Sydney", At(2045, 1, 15), 39600, true},
  };
  // Each zone is loaded afresh. The wanted offset is in seconds east of UTC, so 19800 is +5:30 and
  // -12600 is -3:30.
  for (const auto& c : cases) {
    const ZoneRules zone = Zone(c.zone);
    const ZoneRules::Offset got = zone.At(c.at);
    EXPECT_EQ(got.utc_offset.count(), c.offset)
        << c.zone << " at " << c.at.time_since_epoch().count();
    EXPECT_EQ(got.dst, c.dst) << c.zone;
  }
  EXPECT_EQ(Zone("Europe/Berlin").At(At(2026, 7, 1)).abbreviation, "CEST");
}

// In EST5EDT,J60/2,J300/2 the switch is at 02:00 local standard time, which is 07:00 UTC, hence
// the 06:59 and 07:00 pair. Jn days skip February 29, while plain n days count from zero and
// include it.
TEST(ZoneRules, FooterRulesOfBothHemispheres) {
  // Only the footer speaks here, whatever the system's files hold.
  const struct {
    std::string footer;
    chr::sys_seconds at;
    int offset;
  } cases[] = {
      {"CET-1CEST,M3.5.0,M10.5.0/3", At(2031, 3, 30, 0, 59, 59), 3600},
      {"CET-1CEST,M3.5.0,M10.5.0/3", At(2031, 3, 30, 1), 7200},
      {"CET-1CEST,M3.5.0,M10.5.0/3", At(2031, 10, 26, 0, 59, 59), 7200},
      {"CET-1CEST,M3.5.0,M10.5.0/3", At(2031, 10, 26, 1), 3600},
      {"AEST-10AEDT,M10.1.0,M4.1.0/3", At(2031, 1, 10), 39600},
      {"AEST-10AEDT,M10.1.0,M4.1.0/3", At(2031, 6, 10), 36000},
      {"AEST-10AEDT,M10.1.0,M4.1.0/3", At(2031, 12, 31, 23), 39600},
      {"<-0330>3:30<-0230>,M3.2.0,M11.1.0", At(2031, 1, 10), -12600},
      {"<-0330>3:30<-0230>,M3.2.0,M11.1.0", At(2031, 7, 10), -9000},
      {"<+0545>-5:45", At(2031, 7, 10), 20700},
      {"EST5EDT,J60/2,J300/2", At(2032, 3, 1, 6, 59), -18000},  // J60 is March 1 even in leap years
      {"EST5EDT,J60/2,J300/2", At(2032, 3, 1, 7), -14400},
      {"EST5EDT,59/2,300/2", At(2032, 2, 29, 7), -14400},  // day 59 counts February 29
  };
  // Each case parses a file whose one type is UTC and which has no transitions, so the offset
  // comes from the footer rule alone. CET-1CEST,M3.5.0,M10.5.0/3 starts summer time on the last
  // Sunday of March at 02:00 local, which on 2031-03-30 is 01:00 UTC. It ends at 03:00 summer
  // time, again 01:00 UTC.
  for (const auto& c : cases) {
    Result<ZoneRules> zone = ZoneRules::Parse(TzifWithFooter(0, "UTC", c.footer), "test");
    ASSERT_TRUE(zone) << c.footer << ": " << zone.error().message;
    EXPECT_EQ(zone->UtcOffsetAt(c.at).count(), c.offset)
        << c.footer << " at " << c.at.time_since_epoch().count();
  }
}

// Names that are empty, absolute, or contain . or .. components, empty components, spaces or
// backslashes are invalid input. A well-formed name with no file behind it is not found.
TEST(ZoneRules, RefusesBadNamesAndFiles) {
  for (const char* name : {"", "../../etc/passwd", "/etc/passwd", "Europe//Berlin", "Europe/",
                           "Europe/./Berlin", "Europe/Ber lin", "Europe\\Berlin"}) {
    Result<ZoneRules> zone = ZoneRules::Load(name);
    ASSERT_FALSE(zone) << name;
    EXPECT_EQ(zone.error().kind, ErrorKind::kInvalidInput) << name;
  }
  Result<ZoneRules> missing = ZoneRules::Load("Nowhere/Atlantis");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().kind, ErrorKind::kNotFound);
  // The refused bytes are: no TZif magic, a header cut short, and footers that break the POSIX TZ
  // grammar (a start rule with no end rule, a month 13, a one-letter zone name).
  for (const std::string& bytes :
       {std::string("not a zone file"), std::string("TZif2"),
        TzifWithFooter(0, "UTC", "CET-1CEST,M3.5.0"),
        TzifWithFooter(0, "UTC", "CET-1CEST,M13.5.0,M10.5.0"), TzifWithFooter(0, "UTC", "C-1")}) {
    EXPECT_FALSE(ZoneRules::Parse(bytes, "test")) << bytes;
  }
}

TEST(ZoneRules, WallClockToInstant) {
  const ZoneRules berlin = Zone("Europe/Berlin");
  const auto local = [](int y, unsigned m, unsigned d, int hour, int minute) {
    return chr::local_days(chr::year(y) / m / d) + chr::hours(hour) + chr::minutes(minute);
  };
  EXPECT_EQ(berlin.ToInstant(local(2026, 1, 15, 12, 0)), At(2026, 1, 15, 11));
  EXPECT_EQ(berlin.ToInstant(local(2026, 7, 15, 12, 0)), At(2026, 7, 15, 10));
  // 02:30 does not exist on the spring-forward day: read with winter time.
  EXPECT_EQ(berlin.ToInstant(local(2026, 3, 29, 2, 30)), At(2026, 3, 29, 1, 30));
  // 02:30 happens twice on the fall-back day: the first.
  EXPECT_EQ(berlin.ToInstant(local(2026, 10, 25, 2, 30)), At(2026, 10, 25, 0, 30));
}

// The third argument is the instant the comparison starts from. When the zones already differ
// there, that instant itself is returned.
TEST(FirstOffsetDifference, ComparesRulesNotTodaysOffset) {
  const chr::sys_seconds winter = At(2026, 1, 1);
  // Same offset all winter, parting when Berlin moves its clocks.
  EXPECT_EQ(FirstOffsetDifference(Zone("Europe/Berlin"), Zone("Africa/Lagos"), winter),
            std::optional(At(2026, 3, 29, 1)));
  EXPECT_EQ(FirstOffsetDifference(Zone("Europe/Berlin"), Zone("Europe/Paris"), winter),
            std::nullopt);
  EXPECT_EQ(FirstOffsetDifference(Zone("UTC"), Zone("Etc/UTC"), winter), std::nullopt);
  EXPECT_EQ(FirstOffsetDifference(Zone("Europe/London"), Zone("Europe/Berlin"), winter),
            std::optional(winter));
  // Same rules, different offsets: different from the first instant.
  EXPECT_EQ(FirstOffsetDifference(Zone("America/St_Johns"), Zone("America/Halifax"), winter),
            std::optional(winter));
  // A fixed zone matches a tz zone without daylight saving.
  EXPECT_EQ(FirstOffsetDifference(ZoneRules::Fixed(chr::seconds(19800), "+05:30"),
                                  Zone("Asia/Kolkata"), winter),
            std::nullopt);
}

// The leading colon is stripped from the reported name; 20700 seconds is +5:45. TZ is restored by
// hand, and only EXPECT checks run before that, so a failing check does not leave TZ changed.
TEST(LocalZoneName, FollowsTz) {
  const char* saved = std::getenv("TZ");
  const std::optional<std::string> saved_value =
      saved ? std::optional<std::string>(saved) : std::nullopt;
  ::setenv("TZ", ":Asia/Kathmandu", 1);
  EXPECT_EQ(LocalZoneName(), std::optional<std::string>("Asia/Kathmandu"));
  EXPECT_EQ(LocalZoneRules().UtcOffsetAt(At(2026, 1, 1)).count(), 20700);
  if (saved_value) {
    ::setenv("TZ", saved_value->c_str(), 1);
  } else {
    ::unsetenv("TZ");
  }
}

}  // namespace
}  // namespace corvane
