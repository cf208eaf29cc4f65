// The router check's findings from facts alone: a table of routers (version,
// zone and offset, clock skew, expiry script and scheduler, NTP) and the codes
// each must produce, then the sentences where their numbers and direction
// matter.
#include "router_check/findings.h"
#include "router_check/check.h"
#include "router_check/zones.h"
#include "routeros/scripts.h"

#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <string>
#include <vector>

namespace corvane::router_check {
namespace {

namespace chr = std::chrono;

// This machine's clock in all cases: 2026-01-15 12:00:00 UTC.
const chr::sys_seconds kNow = chr::sys_days(chr::year(2026) / 1 / 15) + chr::hours(12);

// The defaults describe a healthy router: equal offsets, no skew, script and scheduler unchanged,
// NTP on, zones never parting. Each row therefore sets only the fields behind its codes.
struct Case {
  std::string name = {};
  std::string version = "7.16 (stable)";
  // Equal to local_offset by default, so no offset mismatch arises unless a row changes one of the
  // two.
  int router_offset = 3600;  // seconds east of UTC
  int local_offset = 3600;
  int skew = 0;  // router's clock minus ours, seconds
  InstallState script = InstallState::kSame;
  InstallState scheduler = InstallState::kSame;
  bool ntp = true;
  // Copied into CheckInput unchanged; nullopt means the zones never part.
  std::optional<chr::sys_seconds> zones_part_at = std::nullopt;
  bool compensated = false;  // expiry written in the router's zone
  // When false, this machine's zone name stays unset; FixesAndCompensatedZones expects no fix for
  // an offset mismatch then.
  bool local_zone_named = true;
  // Expected codes in the order Evaluate emits them.
  std::vector<std::string> codes = {};
};

// The board name and the router's zone name are fixed; the per-case fields go into the router or
// local side. The version is dereferenced unchecked, so every version string in the tables must
// parse.
CheckInput InputFor(const Case& c) {
  CheckInput in;
  in.router.resource.version = *routeros::ParseRouterOsVersion(c.version);
  in.router.resource.board_name = "hAP ac^2";
  // The offset also shifts the router's wall clock below: with skew 300 and offset 3600 it reads
  // 13:05 while kNow is 12:00 UTC.
  in.router.clock.utc_offset = chr::seconds(c.router_offset);
  in.router.clock.zone_name = "Europe/Berlin";
  // The router's wall clock shows our instant plus its skew, in its offset.
  in.router.clock.local_time = chr::local_seconds(
      (kNow + chr::seconds(c.skew) + chr::seconds(c.router_offset)).time_since_epoch());
  in.router.ntp.enabled = c.ntp;
  in.local.now = kNow;
  in.local.utc_offset = chr::seconds(c.local_offset);
  // Leaving zone_name unset models a machine whose zone has no name.
  if (c.local_zone_named) in.local.zone_name = "Africa/Lagos";
  in.expiry_in_router_zone = c.compensated;
  in.script = c.script;
  in.scheduler = c.scheduler;
  in.zones_part_at = c.zones_part_at;
  return in;
}

// Keeps the order, so comparing with Case::codes also checks the order of findings.
std::vector<std::string> Codes(const std::vector<Finding>& findings) {
  std::vector<std::string> codes = {};
  for (const Finding& f : findings) codes.push_back(f.code);
  return codes;
}

TEST(Evaluate, CodesForEachKindOfRouter) {
  const chr::sys_seconds spring = chr::sys_days(chr::year(2026) / 3 / 29) + chr::hours(1);
  // The rows fix the thresholds. A skew of 120 seconds either way passes and 121 fails.
  // zone-rules-differ appears only while the offsets agree. 7.1 passes and 6.x fails. The last row
  // fixes the order: errors come before warnings.
  const std::vector<Case> cases = {
      {.name = "all well", .codes = {}},
      {.name = "skew at the limit", .skew = 120, .codes = {}},
      {.name = "skew just behind the limit", .skew = -120, .codes = {}},
      {.name = "skew ahead", .skew = 121, .codes = {"clock-skew"}},
      {.name = "skew behind", .skew = -300, .codes = {"clock-skew"}},
      {.name = "router east of us", .router_offset = 10800, .codes = {"utc-offset-mismatch"}},
      {.name = "router west of us", .router_offset = -12600, .codes = {"utc-offset-mismatch"}},
      {.name = "same offset, rules part", .zones_part_at = spring, .codes = {"zone-rules-differ"}},
      {.name = "offsets differ already, rules not mentioned again",
       .router_offset = 7200,
       .zones_part_at = spring,
       .codes = {"utc-offset-mismatch"}},
      {.name = "RouterOS 6", .version = "6.49.10 (long-term)", .codes = {"routeros-too-old"}},
      {.name = "RouterOS 7.0", .version = "7.1 (stable)", .codes = {}},
      {.name = "script missing",
       .script = InstallState::kMissing,
       .codes = {"expiry-script-missing"}},
      {.name = "scheduler missing",
       .scheduler = InstallState::kMissing,
       .codes = {"expiry-scheduler-missing"}},
      {.name = "both edited",
       .script = InstallState::kDiffers,
       .scheduler = InstallState::kDiffers,
       .codes = {"expiry-script-differs", "expiry-scheduler-differs"}},
      {.name = "ntp off", .ntp = false, .codes = {"ntp-disabled"}},
      {.name = "everything wrong, errors first",
       .version = "6.48 (stable)",
       .router_offset = 0,
       .skew = 900,
       .script = InstallState::kMissing,
       .scheduler = InstallState::kDiffers,
       .ntp = false,
       .codes = {"clock-skew", "utc-offset-mismatch", "routeros-too-old", "expiry-script-missing",
                 "expiry-scheduler-differs", "ntp-disabled"}},
  };
  for (const Case& c : cases) {
    const std::vector<Finding> findings = Evaluate(InputFor(c));
    EXPECT_EQ(Codes(findings), c.codes) << c.name;
    for (const Finding& f : findings) {
      // With compensated at its default of false, these codes and any code ending in -missing are
      // errors; differs, ntp-disabled and zone-rules-differ are warnings.
      const bool error = f.code == "clock-skew" || f.code == "utc-offset-mismatch" ||
                         f.code == "routeros-too-old" || f.code.ends_with("-missing");
      EXPECT_EQ(f.level, error ? Level::kError : Level::kWarning) << c.name << ": " << f.code;
      EXPECT_FALSE(f.message.empty());
    }
  }
}

// A positive skew means the router is ahead and vouchers expire early. 5420 seconds reads as 1
// hour 30 minutes: the stray 20 seconds disappear.
TEST(Evaluate, SkewSaysHowMuchAndWhichWay) {
  const struct {
    int skew;
    std::string message;
  } cases[] = {
      {300,
       "the router's clock is 5 minutes ahead of this machine's: vouchers will expire 5 minutes "
       "early"},
      {-300,
       "the router's clock is 5 minutes behind this machine's: vouchers will expire 5 minutes "
       "late"},
      {5400 + 20,
       "the router's clock is 1 hour 30 minutes ahead of this machine's: vouchers will expire 1 "
       "hour 30 minutes early"},
      {-(2 * 86400 + 3 * 3600),
       "the router's clock is 2 days 3 hours behind this machine's: vouchers will expire 2 days 3 "
       "hours late"},
  };
  for (const auto& c : cases) {
    // Only skew differs from the healthy default, so clock-skew must be the sole finding.
    const std::vector<Finding> findings = Evaluate(InputFor({.name = "skew", .skew = c.skew}));
    ASSERT_EQ(findings.size(), 1u) << c.skew;
    EXPECT_EQ(findings[0].message, c.message);
  }
}

// A comment says "expire at 12:00" in our wall clock; the router removes the
// voucher when its own wall clock reads 12:00. A router east of us reads 12:00
// first: early.
TEST(Evaluate, OffsetMismatchGetsTheSignRight) {
  // Offsets print as sign, hours and minutes. Router 10800 against local 3600 puts the router 2
  // hours east, so early; 19800 against 20700 puts it 15 minutes west, so late.
  const struct {
    int router_offset, local_offset;
    std::string message;
  } cases[] = {
      {10800, 3600,
       "the router's UTC offset is +03:00 and this machine's is +01:00: vouchers will expire 2 "
       "hours early"},
      {3600, 10800,
       "the router's UTC offset is +01:00 and this machine's is +03:00: vouchers will expire 2 "
       "hours late"},
      {0, -12600,
       "the router's UTC offset is +00:00 and this machine's is -03:30: vouchers will expire 3 "
       "hours 30 minutes early"},
      {19800, 20700,
       "the router's UTC offset is +05:30 and this machine's is +05:45: vouchers will expire 15 "
       "minutes late"},
      {-12600, -9000,
       "the router's UTC offset is -03:30 and this machine's is -02:30: vouchers will expire 1 "
       "hour late"},
  };
  for (const auto& c : cases) {
    const std::vector<Finding> findings = Evaluate(InputFor(
        {.name = "offset", .router_offset = c.router_offset, .local_offset = c.local_offset}));
    ASSERT_EQ(findings.size(), 1u) << c.message;
    EXPECT_EQ(findings[0].code, "utc-offset-mismatch");
    EXPECT_EQ(findings[0].message, c.message);
  }
}

TEST(Evaluate, OtherSentences) {
  // Returns an empty string when nothing was found, so the comparison fails instead of indexing an
  // empty vector.
  const auto only = [](const Case& c) {
    const std::vector<Finding> findings = Evaluate(InputFor(c));
    EXPECT_EQ(findings.size(), 1u) << c.name;
    return findings.empty() ? std::string() : findings[0].message;
  };
  // The version is echoed exactly as given, channel included.
  EXPECT_EQ(only({.name = "old", .version = "6.49.10 (long-term)"}),
            "RouterOS 6.49.10 (long-term) cannot run the voucher expiry script, which needs "
            "RouterOS 7: expired vouchers stay on the router");
  // The zone names come from InputFor. The parting instant is printed in UTC to the minute.
  EXPECT_EQ(only({.name = "zones",
                  .zones_part_at = chr::sys_days(chr::year(2026) / 3 / 29) + chr::hours(1)}),
            "the router's time zone Europe/Berlin and this machine's Africa/Lagos have the same "
            "UTC offset now but not from 2026-03-29 01:00 UTC on: vouchers will then expire early "
            "or late; give both the same time zone");
  EXPECT_EQ(only({.name = "script", .script = InstallState::kMissing}),
            "the voucher expiry script voucher-expiry-cleanup is not on the router: expired "
            "vouchers stay on the router");
  EXPECT_EQ(only({.name = "ntp", .ntp = false}),
            "the router's NTP client is off: its clock will drift away from the right time");
}

// Which findings offer a fix, and what writing expiry in the router's zone
// changes: a mismatch stops being an error and both zone findings say why.
TEST(Evaluate, FixesAndCompensatedZones) {
  const chr::sys_seconds spring = chr::sys_days(chr::year(2026) / 3 / 29) + chr::hours(1);
  const struct {
    Case input;
    std::string code;
    Level level;
    std::string fix;
  } cases[] = {
      {{.router_offset = 10800}, "utc-offset-mismatch", Level::kError, "set-router-zone"},
      {{.router_offset = 10800, .compensated = true},
       "utc-offset-mismatch",
       Level::kWarning,
       "set-router-zone"},
      // Without a name for this machine's zone there is nothing to set.
      {{.router_offset = 10800, .local_zone_named = false},
       "utc-offset-mismatch",
       Level::kError,
       ""},
      {{.zones_part_at = spring, .compensated = true},
       "zone-rules-differ",
       Level::kWarning,
       "set-router-zone"},
      {{.script = InstallState::kMissing},
       "expiry-script-missing",
       Level::kError,
       "install-expiry"},
      {{.scheduler = InstallState::kDiffers},
       "expiry-scheduler-differs",
       Level::kWarning,
       "install-expiry"},
      {{.skew = 600}, "clock-skew", Level::kError, ""},
      {{.ntp = false}, "ntp-disabled", Level::kWarning, ""},
  };
  // Each row checks code, level and fix. The compensated suffix must appear exactly when the input
  // had compensated set.
  for (const auto& c : cases) {
    const std::vector<Finding> findings = Evaluate(InputFor(c.input));
    ASSERT_EQ(findings.size(), 1u) << c.code;
    EXPECT_EQ(findings[0].code, c.code);
    EXPECT_EQ(findings[0].level, c.level) << c.code;
    EXPECT_EQ(findings[0].fix, c.fix) << c.code;
    EXPECT_EQ(findings[0].message.ends_with(
                  " (corvane writes new vouchers' expiry in the router's time zone, so only "
                  "vouchers written in this machine's time are affected)"),
              c.input.compensated)
        << c.code;
  }
  // The script cannot run on RouterOS 6: installing it is no fix there.
  const std::vector<Finding> old =
      Evaluate(InputFor({.version = "6.49.10 (long-term)", .scheduler = InstallState::kMissing}));
  // The older RouterOS adds routeros-too-old, so the scheduler finding comes second and carries no
  // fix.
  ASSERT_EQ(old.size(), 2u);
  EXPECT_EQ(old[1].code, "expiry-scheduler-missing");
  EXPECT_EQ(old[1].fix, "");
}

// The router's zone beside this machine's: where expiry is written, and when
// the zones part.
TEST(CompareZones, ExpiryZoneAndParting) {
  // Loaded from the system zone database; the test stops if this zone is absent.
  const Result<ZoneRules> lagos = ZoneRules::Load("Africa/Lagos");
  ASSERT_TRUE(lagos) << lagos.error().message;
  const auto clock = [](std::string zone, int offset) {
    routeros::RouterClock c;
    c.zone_name = std::move(zone);
    c.utc_offset = chr::seconds(offset);
    return c;
  };
  const chr::sys_seconds spring = chr::sys_days(chr::year(2026) / 3 / 29) + chr::hours(1);
  // No expiry zone is chosen while the router's zone keeps Lagos's offset all year or contradicts
  // the offset the router prints. Berlin shares the offset now but parts later. Tokyo, a hand-set
  // offset other than 3600 and an unknown name each become the expiry zone.
  const struct {
    routeros::RouterClock router;
    std::string expiry_zone;  // empty: none
    std::optional<chr::sys_seconds> part;
  } cases[] = {
      {clock("Africa/Lagos", 3600), "", std::nullopt},
      // Another name with the same rules all year.
      {clock("Africa/Kinshasa", 3600), "", std::nullopt},
      {clock("Europe/Berlin", 3600), "Europe/Berlin", spring},
      {clock("Asia/Tokyo", 32400), "Asia/Tokyo", std::nullopt},
      // Offset set by hand, or a zone this machine does not know: the offset
      // the router prints.
      {clock("manual", 3600), "", std::nullopt},
      {clock("manual", 7200), "manual", std::nullopt},
      {clock("Mars/Olympus", 7200), "Mars/Olympus", std::nullopt},
      // A name whose rules here disagree with what the router prints.
      {clock("Asia/Tokyo", 3600), "", std::nullopt},
  };
  for (const auto& c : cases) {
    const ZoneComparison got = CompareZones(c.router, *lagos, kNow);
    EXPECT_EQ(got.expiry_zone ? got.expiry_zone->name() : "", c.expiry_zone) << c.router.zone_name;
    EXPECT_EQ(got.zones_part_at, c.part) << c.router.zone_name;
    // Whenever an expiry zone is chosen, even for "manual" or an unknown name, it must carry the
    // offset the router prints.
    if (got.expiry_zone) {
      EXPECT_EQ(got.expiry_zone->UtcOffsetAt(kNow), c.router.utc_offset) << c.router.zone_name;
    }
  }
}

// Our script as a router may print it back is ours; any edit is not. A
// scheduler entry is ours when it runs the script and is enabled.
TEST(InstallStates, FromWhatTheRouterPrints) {
  const std::string ours(routeros::kVoucherCleanupScript);
  // A copy of the script with a carriage return before each newline, as a router may print it
  // back.
  std::string crlf;
  for (char ch : ours) {
    if (ch == '\n') crlf += '\r';
    crlf += ch;
  }
  // A single trailing newline and CRLF line ends still count as the same script. An empty script,
  // a missing last character or a prepended line count as differs; nullopt counts as missing.
  EXPECT_EQ(ScriptState(std::nullopt), InstallState::kMissing);
  EXPECT_EQ(ScriptState(ours), InstallState::kSame);
  EXPECT_EQ(ScriptState(ours + "\n"), InstallState::kSame);
  EXPECT_EQ(ScriptState(crlf + "\r\n"), InstallState::kSame);
  EXPECT_EQ(ScriptState(""), InstallState::kDiffers);
  EXPECT_EQ(ScriptState(ours.substr(0, ours.size() - 1)), InstallState::kDiffers);
  EXPECT_EQ(ScriptState("# note\n" + ours), InstallState::kDiffers);

  using Row = routeros::AttributeMap;
  // on-event must be exactly the script name. A missing "disabled" counts as enabled, "disabled"
  // set to "true" counts as differs, and other attributes such as interval are ignored.
  EXPECT_EQ(SchedulerState(std::nullopt), InstallState::kMissing);
  EXPECT_EQ(SchedulerState(Row{{"on-event", "voucher-expiry-cleanup"}, {"disabled", "false"}}),
            InstallState::kSame);
  EXPECT_EQ(SchedulerState(Row{{"on-event", "voucher-expiry-cleanup"}, {"interval", "30m"}}),
            InstallState::kSame);
  EXPECT_EQ(SchedulerState(Row{{"on-event", "voucher-expiry-cleanup"}, {"disabled", "true"}}),
            InstallState::kDiffers);
  EXPECT_EQ(SchedulerState(Row{{"on-event", "/system script run voucher-expiry-cleanup"}}),
            InstallState::kDiffers);
}

// The sign is dropped. Below a minute only seconds show; from 60 seconds on, time rounds to the
// nearest minute: 89 gives 1 minute and 90 gives 2. Units are singular for one.
TEST(DescribeDuration, AsASentenceSaysIt) {
  const struct {
    int seconds;
    std::string text;
  } cases[] = {
      {0, "0 seconds"},           {1, "1 second"},  {59, "59 seconds"},      {-45, "45 seconds"},
      {60, "1 minute"},           {89, "1 minute"}, {90, "2 minutes"},       {3600, "1 hour"},
      {7260, "2 hours 1 minute"}, {86400, "1 day"}, {90000, "1 day 1 hour"}, {-3 * 86400, "3 days"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(DescribeDuration(chr::seconds(c.seconds)), c.text) << c.seconds;
}

TEST(ZonesPartAt, FromTheSystemDatabase) {
  // The search starts from this instant; Berlin and Lagos first part at the same instant the other
  // tests call spring.
  const chr::sys_seconds winter = chr::sys_days(chr::year(2026) / 1 / 1);
  const Result<std::optional<chr::sys_seconds>> berlin_lagos =
      ZonesPartAt("Europe/Berlin", "Africa/Lagos", winter);
  ASSERT_TRUE(berlin_lagos);
  EXPECT_EQ(*berlin_lagos, std::optional(chr::sys_days(chr::year(2026) / 3 / 29) + chr::hours(1)));
  const Result<std::optional<chr::sys_seconds>> berlin_rome =
      ZonesPartAt("Europe/Berlin", "Europe/Rome", winter);
  ASSERT_TRUE(berlin_rome);
  // Zones that agree at every instant give nullopt rather than an error.
  EXPECT_EQ(*berlin_rome, std::nullopt);
  // "manual" names no zone file, so the lookup fails, and the error names the path it tried.
  const Result<std::optional<chr::sys_seconds>> manual = ZonesPartAt("manual", "UTC", winter);
  ASSERT_FALSE(manual);
  EXPECT_EQ(manual.error().message,
            "time zone: open /usr/share/zoneinfo/manual: no such zone file");
}

}  // namespace
}  // namespace corvane::router_check
