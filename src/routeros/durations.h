// RouterOS time values ("limit-uptime", "uptime", "session-timeout"): the text
// corvane writes, and the texts routers print, read back as seconds.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace corvane::routeros {

// Whole seconds as RouterOS 7 prints them and every RouterOS version takes
// them: "1d2h3m4s", "1h30m", "45s"; units that are zero are left out, "0s"
// for nothing. Days are the largest unit, so that "30d" reads as it was meant.
std::string FormatDuration(std::int64_t seconds);

// Seconds of a time value in any of the forms routers print:
//   RouterOS 7: units of weeks to seconds, each optional: "1w2d3h4m5s", "1h30m", "0s";
//   RouterOS 6: optional weeks and days, then the clock: "01:30:00", "1d02:00:00",
//   "2w1d00:00:10";
//   a bare number of seconds, as typed: "5400".
// Nothing for anything else (empty, "none", stray characters, out of range).
std::optional<std::int64_t> ParseDuration(std::string_view text);

}  // namespace corvane::routeros
