// Whether the router's time zone and this machine's keep the same UTC offset
// not only today but over the next year: Europe/Berlin and Africa/Lagos both
// read +01:00 in winter and part when Berlin starts summer time. Reads the
// system's tz database (common/zone_rules.h), so it blocks on two small file
// reads; the findings themselves stay pure and take its answer.
#pragma once

#include <chrono>
#include <optional>
#include <string_view>

#include "common/result.h"

namespace corvane::router_check {

// The first hour of the year from `from` at which zones `a` and `b` give
// different UTC offsets, sampled hourly; none when they agree throughout. An
// error when either name is not a zone of the tz database ("manual", the
// router's own zone without a name, is not).
Result<std::optional<std::chrono::sys_seconds>> ZonesPartAt(std::string_view a, std::string_view b,
                                                            std::chrono::sys_seconds from);

}  // namespace corvane::router_check
