/*
 * Sums sale records into report totals grouped by local day, ISO week, month, profile, operator or
 * router, and parses and formats the dates and group names used to ask for a report. Dates are
 * turned into local calendar days through the ZoneRules passed in, both when grouping rows and
 * when DayRange converts a day span into the instants a query would select by. Summarise adds each
 * row twice: once to its group's Totals and once to the report's overall Totals.
 */
#include "sales/report.h"

#include <cstdio>
#include <map>

namespace corvane::sales {

namespace chr = std::chrono;

namespace {

// The used and unused-expired counts are exclusive: a used voucher is never counted as expired,
// and one expiring exactly at `now` is not yet expired because the test is strict.
void Add(Totals& t, const SaleRecord& r, std::int64_t now) {
  const std::int64_t price = r.price.value_or(0);
  ++t.generated;
  t.value += price;
  if (r.first_used) {
    ++t.used;
    t.used_value += price;
  } else if (r.expires && *r.expires < now) {
    ++t.unused_expired;
    t.unused_expired_value += price;
  }
}

// The local calendar day of `t` in `zone`.
chr::year_month_day LocalDay(std::int64_t t, const ZoneRules& zone) {
  // The zone's offset at that instant is added before flooring to days, so 23:30 UTC with an
  // offset of +3 hours falls on the next local day; floor rather than a division keeps instants
  // before the epoch on the right day.
  const chr::sys_seconds instant{chr::seconds(t)};
  const chr::sys_seconds wall = instant + zone.UtcOffsetAt(instant);
  return chr::year_month_day(chr::floor<chr::days>(wall));
}

std::string KeyOf(const SaleRecord& r, Grouping grouping, const ZoneRules& zone) {
  switch (grouping) {
    case Grouping::kProfile:
      return r.profile;
    case Grouping::kOperator:
      return r.operator_name;
    case Grouping::kSite:
      return r.router;
    case Grouping::kDay:
      return FormatDate(LocalDay(r.created, zone));
    case Grouping::kWeek: {
      const chr::sys_days day(LocalDay(r.created, zone));
      // ISO weeks begin on Monday.
      const unsigned since_monday = chr::weekday(day).iso_encoding() - 1;
      return FormatDate(chr::year_month_day(day - chr::days(since_monday)));
    }
    case Grouping::kMonth: {
      const chr::year_month_day d = LocalDay(r.created, zone);
      char buf[16];
      std::snprintf(buf, sizeof buf, "%04d-%02u", static_cast<int>(d.year()),
                    static_cast<unsigned>(d.month()));
      return buf;
    }
  }
  // Reached only for a value outside the enum; such rows share the empty key.
  return {};
}

}  // namespace

std::optional<Grouping> ParseGrouping(std::string_view text) {
  if (text == "day") return Grouping::kDay;
  if (text == "week") return Grouping::kWeek;
  if (text == "month") return Grouping::kMonth;
  if (text == "profile") return Grouping::kProfile;
  if (text == "operator") return Grouping::kOperator;
  if (text == "site") return Grouping::kSite;
  return std::nullopt;
}

std::optional<chr::year_month_day> ParseDate(std::string_view text) {
  // The shape is checked first so that the fixed positions below can be read without bounds
  // checks.
  if (text.size() != 10 || text[4] != '-' || text[7] != '-') return std::nullopt;
  int parts[3] = {0, 0, 0};
  const std::size_t starts[3] = {0, 5, 8};
  const std::size_t lengths[3] = {4, 2, 2};
  for (int i = 0; i < 3; ++i) {
    for (std::size_t k = 0; k < lengths[i]; ++k) {
      const char c = text[starts[i] + k];
      if (c < '0' || c > '9') return std::nullopt;
      // Digits accumulate left to right: "0942" becomes 0, 9, 94, 942.
      parts[i] = parts[i] * 10 + (c - '0');
    }
  }
  const chr::year_month_day date{chr::year(parts[0]), chr::month(static_cast<unsigned>(parts[1])),
                                 chr::day(static_cast<unsigned>(parts[2]))};
  // ok() rejects month 13, day 0 or a day past the month's end; years before 1970 are also
  // refused.
  if (!date.ok() || parts[0] < 1970) return std::nullopt;
  return date;
}

std::string FormatDate(chr::year_month_day date) {
  char buf[16];
  std::snprintf(buf, sizeof buf, "%04d-%02u-%02u", static_cast<int>(date.year()),
                static_cast<unsigned>(date.month()), static_cast<unsigned>(date.day()));
  return buf;
}

std::pair<std::int64_t, std::int64_t> DayRange(chr::year_month_day first, chr::year_month_day last,
                                               const ZoneRules& zone) {
  // The calendar days are taken as local wall-clock midnights and only then converted by the zone,
  // so the span follows the zone's offsets at each end.
  const chr::local_seconds start{chr::sys_days(first).time_since_epoch()};
  // The end is the midnight after `last`, giving a half-open range; first equal to last selects
  // exactly one local day.
  const chr::local_seconds end{(chr::sys_days(last) + chr::days(1)).time_since_epoch()};
  return {zone.ToInstant(start).time_since_epoch().count(),
          zone.ToInstant(end).time_since_epoch().count()};
}

SalesReport Summarise(const std::vector<SaleRecord>& rows, Grouping grouping, const ZoneRules& zone,
                      std::int64_t now) {
  // A std::map keeps the groups sorted by key; zero-padded date keys therefore come out in
  // calendar order.
  std::map<std::string, Totals> groups;
  SalesReport report;
  for (const SaleRecord& r : rows) {
    Add(groups[KeyOf(r, grouping, zone)], r, now);
    Add(report.totals, r, now);
  }
  report.groups.reserve(groups.size());
  for (auto& [key, totals] : groups) report.groups.push_back({key, totals});
  return report;
}

}  // namespace corvane::sales
