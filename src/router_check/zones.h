// Whether the router's time zone and this machine's keep the same UTC offset
// not only today but over the next year: Europe/Berlin and Africa/Lagos both
// read +01:00 in winter and part when Berlin starts summer time. Reads the
// system's tz database (common/zone_rules.h), so it blocks on two small file
// reads; the findings themselves stay pure and take its answer.
#pragma once

#include <chrono>
#include <memory>
#include <optional>
#include <string_view>

#include "common/result.h"
#include "common/zone_rules.h"
#include "routeros/system_facts.h"

namespace corvane::router_check {

// The first hour of the year from `from` at which zones `a` and `b` give
// different UTC offsets, sampled hourly; none when they agree throughout. An
// error when either name is not a zone of the tz database ("manual", the
// router's own zone without a name, is not).
Result<std::optional<std::chrono::sys_seconds>> ZonesPartAt(std::string_view a, std::string_view b,
                                                            std::chrono::sys_seconds from);

// The router's zone set beside this machine's `local`, at `now`.
struct ZoneComparison {
  // The router's zone rules, when they give another UTC offset than `local`
  // now or at some hour of the coming year: voucher expiry is then written in
  // them. Null when the two agree throughout.
  std::shared_ptr<const ZoneRules> expiry_zone;
  // When the offsets agree now but part within the year: the first hour at
  // which they do (CheckInput::zones_part_at).
  std::optional<std::chrono::sys_seconds> zones_part_at;
};

// The router's zone is its tz name when this machine's tz database knows it
// and gives the offset the router prints; otherwise (the router's "manual"
// zone, a name unknown here, a database that disagrees) a zone fixed at the
// offset the router prints, which is what its clock keeps until someone
// changes it. Blocks on small file reads.
ZoneComparison CompareZones(const routeros::RouterClock& router, const ZoneRules& local,
                            std::chrono::sys_seconds now);

}  // namespace corvane::router_check
