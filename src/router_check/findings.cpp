/*
 * Turns a CheckInput into the ordered list of findings and formats the durations, offsets and
 * instants their messages quote. Evaluate checks clock skew, UTC offsets and zone rules, the
 * RouterOS version, the expiry script and scheduler, and NTP. It collects errors and warnings in
 * two lists and appends the warnings after the errors, so every error comes first while each group
 * keeps the order of its checks. Each finding carries a fix code only where a fix applies.
 */
#include "router_check/findings.h"

#include <cstdio>
#include <cstdlib>

#include "routeros/scripts.h"

namespace corvane::router_check {

namespace chr = std::chrono;

namespace {

// Appends "s" for any count but one, zero included: 0 seconds, 1 minute, 2 days.
std::string Plural(std::int64_t n, std::string_view unit) {
  std::string out = std::to_string(n);
  out.append(" ").append(unit);
  if (n != 1) out.push_back('s');
  return out;
}

// "2026-03-29 01:00 UTC"
std::string FormatInstant(chr::sys_seconds t) {
  // Flooring to days keeps a time before the epoch on its own calendar day, with minutes counted
  // forward from that day's midnight.
  const chr::sys_days day = chr::floor<chr::days>(t);
  const chr::year_month_day ymd(day);
  const auto minutes = chr::duration_cast<chr::minutes>(t - day).count();
  char buf[48];
  std::snprintf(buf, sizeof buf, "%04d-%02u-%02u %02lld:%02lld UTC", static_cast<int>(ymd.year()),
                static_cast<unsigned>(ymd.month()), static_cast<unsigned>(ymd.day()),
                static_cast<long long>(minutes / 60), static_cast<long long>(minutes % 60));
  return buf;
}

// How a voucher's expiry moves when the router reads the comment `shift`
// earlier in real time: positive is early.
std::string ExpiryEffect(chr::seconds shift) {
  // DescribeDuration drops the sign, so only "early" or "late" carries the direction. A zero shift
  // would read "late", but Evaluate passes only nonzero shifts.
  return "vouchers will expire " + DescribeDuration(shift) +
         (shift > chr::seconds(0) ? " early" : " late");
}

}  // namespace

// Sign and magnitude are split so that -5400 s prints -01:30 instead of dividing a negative count.
// Seconds beyond the minute are dropped.
std::string FormatOffset(chr::seconds offset) {
  const std::int64_t total = offset.count();
  const std::int64_t magnitude = std::llabs(total);
  char buf[48];
  std::snprintf(buf, sizeof buf, "%c%02lld:%02lld", total < 0 ? '-' : '+',
                static_cast<long long>(magnitude / 3600),
                static_cast<long long>(magnitude % 3600 / 60));
  return buf;
}

std::string_view LevelName(Level level) {
  return level == Level::kError ? "error" : "warning";
}

std::string DescribeDuration(chr::seconds d) {
  std::int64_t s = std::llabs(d.count());
  if (s < 60) return Plural(s, "second");
  // Adding 30 rounds half up: 89 s gives 1 minute, and 90 s gives 2.
  const std::int64_t minutes = (s + 30) / 60;  // to the nearest minute
  const std::int64_t days = minutes / (std::int64_t{24} * 60);
  const std::int64_t hours = minutes / 60 % 24;
  const std::int64_t rest = minutes % 60;
  std::string out;
  const auto add = [&out](std::int64_t n, std::string_view unit) {
    if (n == 0) return;
    if (!out.empty()) out.push_back(' ');
    out += Plural(n, unit);
  };
  add(days, "day");
  add(hours, "hour");
  // Minutes are shown only under a day, and zero units are skipped: 90061 s gives "1 day 1 hour",
  // and 3600 s gives "1 hour".
  if (days == 0) add(rest, "minute");
  return out;
}

std::vector<Finding> Evaluate(const CheckInput& input) {
  std::vector<Finding> errors;
  std::vector<Finding> warnings;
  const RouterFacts& router = input.router;

  // The cleanup script reads the comment's wall-clock time as the router's
  // own and compares it with the router's clock. A router clock ahead of
  // ours reaches every expiry early.
  const chr::seconds skew = router.clock.Instant() - input.local.now;
  // A skew within kMaxSkew is accepted. Beyond it, a positive skew means the router is ahead and
  // vouchers expire early.
  if (chr::abs(skew) > kMaxSkew) {
    errors.push_back({Level::kError, "clock-skew",
                      "the router's clock is " + DescribeDuration(skew) +
                          (skew > chr::seconds(0) ? " ahead of" : " behind") +
                          " this machine's: " + ExpiryEffect(skew),
                      ""});
  }

  // The same wall-clock text is an instant `router offset - our offset`
  // earlier on the router.
  const chr::seconds offset_shift = router.clock.utc_offset - input.local.utc_offset;
  // Setting the router's zone is offered as a fix only when this machine knows its own zone name.
  const std::string zone_fix = input.local.zone_name ? std::string(kFixSetRouterZone) : "";
  const std::string compensated =
      input.expiry_in_router_zone
          ? " (corvane writes new vouchers' expiry in the router's time zone, so only vouchers "
            "written in this machine's time are affected)"
          : "";
  // When vouchers are written in the router's zone, only vouchers written in this machine's time
  // are affected, so the mismatch drops to a warning. Otherwise it is an error.
  if (offset_shift != chr::seconds(0)) {
    (input.expiry_in_router_zone ? warnings : errors)
        .push_back({input.expiry_in_router_zone ? Level::kWarning : Level::kError,
                    "utc-offset-mismatch",
                    "the router's UTC offset is " + FormatOffset(router.clock.utc_offset) +
                        " and this machine's is " + FormatOffset(input.local.utc_offset) + ": " +
                        ExpiryEffect(offset_shift) + compensated,
                    zone_fix});
  } else if (input.zones_part_at && input.local.zone_name) {
    warnings.push_back({Level::kWarning, "zone-rules-differ",
                        "the router's time zone " + router.clock.zone_name +
                            " and this machine's " + *input.local.zone_name +
                            " have the same UTC offset now but not from " +
                            FormatInstant(*input.zones_part_at) +
                            " on: vouchers will then expire early or late; give both the same "
                            "time zone" +
                            compensated,
                        zone_fix});
  }

  // On a router below version 7, the script and scheduler findings below still appear but carry no
  // fix.
  if (router.resource.version.major < 7) {
    errors.push_back({Level::kError, "routeros-too-old",
                      "RouterOS " + router.resource.version.text +
                          " cannot run the voucher expiry script, which needs RouterOS 7: "
                          "expired vouchers stay on the router",
                      ""});
  }

  // The script needs RouterOS 7; installing it on an older router mends nothing.
  const std::string expiry_fix =
      router.resource.version.major >= 7 ? std::string(kFixInstallExpiry) : "";
  const std::string script_name(routeros::kExpiryScriptName);
  const std::string scheduler_name(routeros::kExpirySchedulerName);
  // Missing parts are errors and differing ones are warnings; kSame produces no finding.
  if (input.script == InstallState::kMissing) {
    errors.push_back({Level::kError, "expiry-script-missing",
                      "the voucher expiry script " + script_name +
                          " is not on the router: expired vouchers stay on the router",
                      expiry_fix});
  }
  if (input.scheduler == InstallState::kMissing) {
    errors.push_back({Level::kError, "expiry-scheduler-missing",
                      "the scheduler entry " + scheduler_name +
                          " that runs the voucher expiry script is not on the router: expired "
                          "vouchers stay on the router",
                      expiry_fix});
  }
  if (input.script == InstallState::kDiffers) {
    warnings.push_back({Level::kWarning, "expiry-script-differs",
                        "the router's voucher expiry script " + script_name +
                            " is not the one corvane installs: it may not remove expired "
                            "vouchers as it should",
                        expiry_fix});
  }
  if (input.scheduler == InstallState::kDiffers) {
    warnings.push_back({Level::kWarning, "expiry-scheduler-differs",
                        "the router's scheduler entry " + scheduler_name +
                            " is not the one corvane installs: the voucher expiry script may not "
                            "run every hour",
                        expiry_fix});
  }
  // A disabled NTP client only warns, since a clock that is already wrong shows up as skew above.
  if (!router.ntp.enabled) {
    warnings.push_back({Level::kWarning, "ntp-disabled",
                        "the router's NTP client is off: its clock will drift away from the "
                        "right time",
                        ""});
  }

  errors.insert(errors.end(), warnings.begin(), warnings.end());
  return errors;
}

}  // namespace corvane::router_check
