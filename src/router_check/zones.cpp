#include "router_check/zones.h"

#include "common/zone_rules.h"

namespace corvane::router_check {

Result<std::optional<std::chrono::sys_seconds>> ZonesPartAt(std::string_view a, std::string_view b,
                                                            std::chrono::sys_seconds from) {
  Result<ZoneRules> first = ZoneRules::Load(a);
  if (!first) return first.error().Wrap("time zone");
  Result<ZoneRules> second = ZoneRules::Load(b);
  if (!second) return second.error().Wrap("time zone");
  return FirstOffsetDifference(*first, *second, from);
}

}  // namespace corvane::router_check
