// Dates and times as RouterOS prints them. RouterOS 6, and RouterOS 7 before
// 7.10, write a date as "jan/02/2006" (lower-case English month abbreviation,
// day, year); 7.10 and later write "2006-01-02". Times are "15:04:05" in both.
// Every router date corvane reads goes through these readers, so that the two
// generations are told apart in one place.
//
// The results are civil values: a calendar date, or a wall-clock date and
// time in the router's own zone (std::chrono::local_seconds). Turning them into
// an instant needs the router's UTC offset, which /system/clock prints beside
// them.
#pragma once

#include <chrono>
#include <string>
#include <string_view>

#include "common/result.h"

namespace corvane::routeros {

// "jan/02/2006" or "2006-01-02"; exactly one of them, with a month that exists,
// a day that exists in that month and year, a four-digit year and nothing
// around it. The month abbreviation is read in lower case only, as routers
// print it. Anything else is an invalid-input error that quotes the text.
Result<std::chrono::year_month_day> ParseRouterDate(std::string_view text);

// "15:04:05": two digits each, hours 00 to 23. RouterOS documents "24" as an
// hour it accepts when set, but never prints it.
Result<std::chrono::seconds> ParseRouterTimeOfDay(std::string_view text);

// A date as ParseRouterDate reads it and a time of day as ParseRouterTimeOfDay
// reads it, joined into the router's wall-clock time.
Result<std::chrono::local_seconds> ParseRouterDateTime(std::string_view date,
                                                       std::string_view time);

// "jan/02/2006" when `iso` is false, "2006-01-02" when true.
std::string FormatRouterDate(std::chrono::year_month_day date, bool iso);

}  // namespace corvane::routeros
