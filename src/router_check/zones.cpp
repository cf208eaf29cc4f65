/*
 * Turns the router's zone name and printed offset into tz rules and compares them with this
 * machine's. ZonesPartAt compares two named zones; CompareZones also decides which rules voucher
 * expiry is written in.
 */
#include "router_check/zones.h"

#include <utility>

#include "common/zone_rules.h"

namespace corvane::router_check {

Result<std::optional<std::chrono::sys_seconds>> ZonesPartAt(std::string_view a, std::string_view b,
                                                            std::chrono::sys_seconds from) {
  Result<ZoneRules> first = ZoneRules::Load(a);
  // Either failure returns before any comparison, wrapped with "time zone".
  if (!first) return first.error().Wrap("time zone");
  Result<ZoneRules> second = ZoneRules::Load(b);
  if (!second) return second.error().Wrap("time zone");
  return FirstOffsetDifference(*first, *second, from);
}

ZoneComparison CompareZones(const routeros::RouterClock& router, const ZoneRules& local,
                            std::chrono::sys_seconds now) {
  std::shared_ptr<const ZoneRules> rules;
  // "manual" is never looked up, and a name is used only when its rules give the router's printed
  // offset at `now`, so a disagreeing database falls back to the fixed zone.
  if (router.zone_name != "manual") {
    if (Result<ZoneRules> named = ZoneRules::Load(router.zone_name);
        named && named->UtcOffsetAt(now) == router.utc_offset) {
      rules = std::make_shared<const ZoneRules>(std::move(*named));
    }
  }
  if (!rules) {
    rules =
        std::make_shared<const ZoneRules>(ZoneRules::Fixed(router.utc_offset, router.zone_name));
  }
  ZoneComparison out;
  const std::optional<std::chrono::sys_seconds> part = FirstOffsetDifference(local, *rules, now);
  // No difference anywhere in the compared span: both fields stay empty.
  if (!part) return out;
  out.expiry_zone = std::move(rules);
  // A router fixed at +01:00 beside Berlin in winter agrees now and parts at summer time, so that
  // instant is kept; offsets differing now keep only the rules.
  if (local.UtcOffsetAt(now) == router.utc_offset) out.zones_part_at = part;
  return out;
}

}  // namespace corvane::router_check
