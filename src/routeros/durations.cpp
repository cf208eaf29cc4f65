/*
 * Converts between a count of seconds and RouterOS duration text: unit-lettered runs such as
 * "1w2d3h", a bare number of seconds, and an "H:MM:SS" clock ending the value. Parsing walks the
 * text one number-and-letter pair at a time, refusing malformed text and any total that would
 * overflow.
 */
#include "routeros/durations.h"

#include <array>
#include <utility>

namespace corvane::routeros {

namespace {

constexpr std::int64_t kMinute = 60;
constexpr std::int64_t kHour = 60 * kMinute;
constexpr std::int64_t kDay = 24 * kHour;
constexpr std::int64_t kWeek = 7 * kDay;
// More digits than any time value a router prints, few enough that a number
// of them cannot overflow before the units multiply it.
constexpr std::size_t kMaxDigits = 12;

std::size_t LeadingDigits(std::string_view text) {
  std::size_t n = 0;
  while (n < text.size() && text[n] >= '0' && text[n] <= '9') ++n;
  return n;
}

// Callers keep runs to kMaxDigits, so the value is at most 999999999999, and even times a week
// (604800) it stays below the int64 limit.
std::int64_t DigitsValue(std::string_view digits) {
  std::int64_t n = 0;
  for (const char c : digits) n = n * 10 + (c - '0');
  return n;
}

std::int64_t UnitSeconds(char unit) {
  switch (unit) {
    case 'w':
      return kWeek;
    case 'd':
      return kDay;
    case 'h':
      return kHour;
    case 'm':
      return kMinute;
    case 's':
      return 1;
    default:
      // Any other letter gives 0, which ParseDuration takes as a refusal.
      return 0;
  }
}

// "H:MM:SS" (hours of any width) in seconds.
std::optional<std::int64_t> ClockSeconds(std::string_view text) {
  const std::size_t hours = LeadingDigits(text);
  // Exactly two digits each for minutes and seconds and nothing after: "12:05:09" has hours 2 wide
  // and size 8.
  if (hours == 0 || hours > kMaxDigits || text.size() != hours + 6 || text[hours] != ':' ||
      text[hours + 3] != ':' || LeadingDigits(text.substr(hours + 1)) != 2 ||
      LeadingDigits(text.substr(hours + 4)) != 2) {
    return std::nullopt;
  }
  const std::int64_t minutes = DigitsValue(text.substr(hours + 1, 2));
  const std::int64_t seconds = DigitsValue(text.substr(hours + 4, 2));
  // Hours are unbounded, minutes and seconds below 60: "1:05:09" gives 3600 + 300 + 9 = 3909.
  if (minutes > 59 || seconds > 59) return std::nullopt;
  return DigitsValue(text.substr(0, hours)) * kHour + minutes * kMinute + seconds;
}

}  // namespace

std::string FormatDuration(std::int64_t seconds) {
  // Zero and negative counts both print "0s".
  if (seconds <= 0) return "0s";
  std::string out;
  // Weeks are never printed and empty units are skipped: 90061 seconds give "1d1h1m1s", 3600 gives
  // "1h", eight days give "8d".
  for (const auto& [unit, letter] : std::array<std::pair<std::int64_t, char>, 4>{
           {{kDay, 'd'}, {kHour, 'h'}, {kMinute, 'm'}, {1, 's'}}}) {
    if (seconds >= unit) {
      out += std::to_string(seconds / unit);
      out += letter;
      seconds %= unit;
    }
  }
  return out;
}

std::optional<std::int64_t> ParseDuration(std::string_view text) {
  if (text.empty()) return std::nullopt;
  const std::size_t whole = LeadingDigits(text);
  // Digits alone are plain seconds: "3600" gives 3600.
  if (whole > 0 && whole == text.size()) {
    if (whole > kMaxDigits) return std::nullopt;
    return DigitsValue(text);
  }
  std::int64_t total = 0;
  while (!text.empty()) {
    const std::size_t digits = LeadingDigits(text);
    // Each pair needs a letter after its digits, so trailing digits, as in "1h30", are refused.
    if (digits == 0 || digits > kMaxDigits || digits == text.size()) return std::nullopt;
    if (text[digits] == ':') {
      // RouterOS 6's clock ends the value.
      const std::optional<std::int64_t> clock = ClockSeconds(text);
      // The clock must be the whole rest of the text, since ClockSeconds checks its length:
      // "1d02:00:00" gives 86400 + 7200 = 93600.
      if (!clock || __builtin_add_overflow(total, *clock, &total)) return std::nullopt;
      return total;
    }
    const std::int64_t unit = UnitSeconds(text[digits]);
    std::int64_t part = 0;
    if (unit == 0 || __builtin_mul_overflow(DigitsValue(text.substr(0, digits)), unit, &part) ||
        __builtin_add_overflow(total, part, &total)) {
      return std::nullopt;
    }
    // Drops the digits and their letter: "1w2d" adds 604800, then 172800.
    text.remove_prefix(digits + 1);
  }
  return total;
}

}  // namespace corvane::routeros
