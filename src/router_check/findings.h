// The router check: what is wrong, or may go wrong, with how a router keeps
// time and runs the voucher expiry, judged from facts already read. Pure: no
// router, no clock, no files; the caller reads the router (routeros/
// system_facts.h), this machine's time and zone, and the state of the expiry
// script and scheduler, and passes them in.
//
// Why time matters here: a voucher's expiry is written into its comment as
// this machine's wall-clock time, and the router's cleanup script reads that
// text as its own wall-clock time and compares it with its own clock. Any
// difference between the two clocks, or between the two zones, moves every
// expiry by that much.
//
// Levels:
//   error    vouchers will not expire when they should (or at all)
//   warning  they expire as they should today, but may not stay so
// Codes (stable, for machines; the sentences are for people):
//   clock-skew              clocks more than two minutes apart (error)
//   utc-offset-mismatch     the two UTC offsets differ now (error)
//   zone-rules-differ       same offset now, but the zones' rules part within
//                           a year (warning)
//   routeros-too-old        RouterOS before 7 cannot run the cleanup script (error)
//   expiry-script-missing   / expiry-scheduler-missing (error)
//   expiry-script-differs   / expiry-scheduler-differs: an edited copy (warning)
//   ntp-disabled            the router's NTP client is off (warning)
//
// Once corvane writes voucher expiry in the router's zone (the caller says so),
// a zone difference no longer moves new vouchers: utc-offset-mismatch is then a
// warning, and both zone findings say that only vouchers written in this
// machine's time are affected.
//
// Fixes: a finding that corvane can put right on the router names the fix, for
// the caller to offer to those allowed to change the router:
//   set-router-zone   the router's time zone becomes this machine's (the zone
//                     findings, when this machine's zone has a name)
//   install-expiry    installs the missing script or scheduler entry, or
//                     replaces an edited one (RouterOS 7 and later)
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "routeros/system_facts.h"

namespace corvane::router_check {

enum class Level { kWarning, kError };
std::string_view LevelName(Level level);  // "warning", "error"

inline constexpr std::string_view kFixSetRouterZone = "set-router-zone";
inline constexpr std::string_view kFixInstallExpiry = "install-expiry";

struct Finding {
  Level level = Level::kWarning;
  std::string code;
  std::string message;
  std::string fix;  // empty: none
  bool operator==(const Finding&) const = default;
};

// The state of one of the two router objects of the voucher expiry.
enum class InstallState {
  kMissing,
  kSame,     // present with the source (or on-event) corvane installs
  kDiffers,  // present with another
};

struct RouterFacts {
  routeros::RouterResource resource;
  routeros::RouterClock clock;
  routeros::NtpClientState ntp;
};

struct LocalTime {
  // This machine's clock when the router's clock reply arrived; the two are
  // compared as read, to the second the router prints.
  std::chrono::sys_seconds now;
  std::chrono::seconds utc_offset{0};    // this machine's, at `now`
  std::optional<std::string> zone_name;  // its tz name, when known
};

struct CheckInput {
  RouterFacts router;
  LocalTime local;
  InstallState script = InstallState::kSame;
  InstallState scheduler = InstallState::kSame;
  // Only when both zone names are known, the offsets agree now, and the
  // caller compared the two zones' rules (common/zone_rules.h,
  // FirstOffsetDifference): the first instant at which they part.
  std::optional<std::chrono::sys_seconds> zones_part_at;
  // New vouchers' expiry is written in the router's zone rather than this
  // machine's.
  bool expiry_in_router_zone = false;
};

// Clocks further apart than this are a finding.
inline constexpr std::chrono::seconds kMaxSkew = std::chrono::minutes(2);

// The findings, most severe first and in the order of the code list above
// within a level; empty when all is well.
std::vector<Finding> Evaluate(const CheckInput& input);

// "+01:00", "-03:30": an offset east of UTC in hours and minutes.
std::string FormatOffset(std::chrono::seconds offset);

// "5 minutes", "1 hour", "2 hours 30 minutes", "45 seconds": a duration as a
// sentence says it, whole minutes from a minute on, seconds below.
std::string DescribeDuration(std::chrono::seconds d);

}  // namespace corvane::router_check
