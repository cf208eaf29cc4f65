/*
 * Reads the router's two date spellings, its time of day and the two joined, and writes a date
 * back in either spelling. The readers pick the spelling from fixed separator positions, read
 * fixed-width digit runs with ReadDigits, and leave range checks to std::chrono; each failure is
 * an invalid-input error that quotes the rejected text. kMonths serves both reading and writing.
 */
#include "routeros/router_time.h"

#include <array>
#include <cstdio>

namespace corvane::routeros {

namespace chr = std::chrono;

namespace {

// Index i holds month i + 1; lower case only, so "Jan/02/2006" is refused.
constexpr std::array<std::string_view, 12> kMonths = {"jan", "feb", "mar", "apr", "may", "jun",
                                                      "jul", "aug", "sep", "oct", "nov", "dec"};

// Exactly `text.size()` decimal digits.
bool ReadDigits(std::string_view text, int& out) {
  if (text.empty()) return false;
  int value = 0;
  for (const char c : text) {
    if (c < '0' || c > '9') return false;
    value = value * 10 + (c - '0');
  }
  out = value;
  return true;
}

Error Invalid(std::string_view what, std::string_view text) {
  std::string message(what);
  message.append(" \"").append(text).append("\"");
  return Error{std::move(message), ErrorKind::kInvalidInput};
}

}  // namespace

Result<chr::year_month_day> ParseRouterDate(std::string_view text) {
  int year = 0;
  int month = 0;
  int day = 0;
  // The shape alone picks the spelling: ten characters with dashes at 4 and 7 is the ISO form,
  // eleven with slashes at 3 and 6 is the month-name form.
  if (text.size() == 10 && text[4] == '-' && text[7] == '-') {
    // 2006-01-02
    if (!ReadDigits(text.substr(0, 4), year) || !ReadDigits(text.substr(5, 2), month) ||
        !ReadDigits(text.substr(8, 2), day)) {
      return Invalid("invalid router date", text);
    }
  } else if (text.size() == 11 && text[3] == '/' && text[6] == '/') {
    // jan/02/2006
    const std::string_view name = text.substr(0, 3);
    // A name not in kMonths leaves month at 0, which the next check refuses.
    for (size_t i = 0; i < kMonths.size(); ++i) {
      if (kMonths[i] == name) month = static_cast<int>(i) + 1;
    }
    if (month == 0 || !ReadDigits(text.substr(4, 2), day) || !ReadDigits(text.substr(7, 4), year)) {
      return Invalid("invalid router date", text);
    }
  } else {
    return Invalid("invalid router date", text);
  }
  const chr::year_month_day date{chr::year{year}, chr::month{static_cast<unsigned>(month)},
                                 chr::day{static_cast<unsigned>(day)}};
  // Ranges are checked only here: "2023-02-29" passes the digit reads and fails ok() because
  // February 2023 has 28 days.
  if (!date.ok()) return Invalid("invalid router date", text);
  return date;
}

Result<chr::seconds> ParseRouterTimeOfDay(std::string_view text) {
  int hours = 0;
  int minutes = 0;
  int seconds = 0;
  if (text.size() != 8 || text[2] != ':' || text[5] != ':' ||
      !ReadDigits(text.substr(0, 2), hours) || !ReadDigits(text.substr(3, 2), minutes) ||
      !ReadDigits(text.substr(6, 2), seconds) || hours > 23 || minutes > 59 || seconds > 59) {
    return Invalid("invalid router time", text);
  }
  // Example: "15:04:05" gives 15·3600 + 4·60 + 5 = 54245 seconds.
  return chr::hours(hours) + chr::minutes(minutes) + chr::seconds(seconds);
}

Result<chr::local_seconds> ParseRouterDateTime(std::string_view date, std::string_view time) {
  Result<chr::year_month_day> day = ParseRouterDate(date);
  if (!day) return day.error();
  Result<chr::seconds> of_day = ParseRouterTimeOfDay(time);
  if (!of_day) return of_day.error();
  // The date's midnight plus the seconds into the day; no zone or offset is applied here.
  return chr::local_days(*day) + *of_day;
}

std::string FormatRouterDate(chr::year_month_day date, bool iso) {
  const int year = static_cast<int>(date.year());
  const unsigned month = static_cast<unsigned>(date.month());
  const unsigned day = static_cast<unsigned>(date.day());
  char buf[32];
  if (iso) {
    std::snprintf(buf, sizeof buf, "%04d-%02u-%02u", year, month, day);
  } else {
    const std::string_view name = month >= 1 && month <= 12 ? kMonths[month - 1] : "???";
    std::snprintf(buf, sizeof buf, "%.3s/%02u/%04d", name.data(), day, year);
  }
  return buf;
}

}  // namespace corvane::routeros
