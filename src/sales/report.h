// Sales reports: the ledger's confirmed rows summed by day, ISO week (Monday
// first), month, profile, operator or site (the router's key). Days, weeks and months are this
// machine's, read through the zone given, so that the tests can pin one.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/result.h"
#include "common/zone_rules.h"
#include "sales/ledger.h"

namespace corvane::sales {

enum class Grouping { kDay, kWeek, kMonth, kProfile, kOperator, kSite };
// "day", "week", "month", "profile", "operator", "site"; none for anything
// else.
std::optional<Grouping> ParseGrouping(std::string_view text);

struct Totals {
  std::int64_t generated = 0;
  std::int64_t value = 0;  // at the price of the moment each was made
  std::int64_t used = 0;
  std::int64_t used_value = 0;
  std::int64_t unused_expired = 0;
  std::int64_t unused_expired_value = 0;
  bool operator==(const Totals&) const = default;
};

struct ReportGroup {
  // "2026-12-01" for a day; the Monday "2026-11-30" for a week; "2026-12" for
  // a month; the profile's or operator's name; the router's key for a site.
  std::string key;
  Totals totals;
};

struct SalesReport {
  std::vector<ReportGroup> groups;  // by key, ascending
  Totals totals;
};

// "YYYY-MM-DD" as a calendar date; none when it is not one.
std::optional<std::chrono::year_month_day> ParseDate(std::string_view text);
std::string FormatDate(std::chrono::year_month_day date);

// The instants of [first day 00:00, day after the last 00:00) in `zone`.
std::pair<std::int64_t, std::int64_t> DayRange(std::chrono::year_month_day first,
                                               std::chrono::year_month_day last,
                                               const ZoneRules& zone);

// A voucher counts as used once it was seen in use, and as unused and expired
// when it was never seen in use and its expiry is before `now`. A row without
// a price counts with 0.
SalesReport Summarise(const std::vector<SaleRecord>& rows, Grouping grouping, const ZoneRules& zone,
                      std::int64_t now);

}  // namespace corvane::sales
