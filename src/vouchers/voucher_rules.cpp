#include "vouchers/voucher_rules.h"

#include <time.h>

#include <algorithm>
#include <cstdio>
#include <ctime>
#include <limits>
#include <string>
#include <utility>

#include "common/crypto.h"
#include "common/log.h"

namespace corvane::vouchers {

using Clock = std::chrono::system_clock;

static_assert(kVoucherAlphabet.size() == 32, "a byte must map onto the alphabet evenly");

namespace {

constexpr std::string_view kExpPrefix = "exp:";
constexpr std::string_view kValidityPrefix = "validity:";
constexpr std::string_view kProfilePrefix = "profile:";

// Random bytes as characters of an alphabet whose size divides 256, in place.
void ToAlphabet(std::string& code, std::string_view alphabet) {
  for (char& c : code) {
    // 256 is a multiple of the size, so the low bits pick every character
    // equally often.
    c = alphabet[static_cast<unsigned char>(c) % alphabet.size()];
  }
}

Result<std::string> RandomOrFatal(std::size_t n) {
  Result<std::string> bytes = RandomBytes(n);
  // Codes are the guests' passwords: without a working CSPRNG there is no safe
  // fallback, and OpenSSL only fails here when the OS offers no entropy at all.
  if (!bytes) Fatal("voucher code: " + bytes.error().message);
  return bytes;
}

bool AllDigits(std::string_view s) {
  for (char c : s) {
    if (c < '0' || c > '9') return false;
  }
  return true;
}

int TwoDigits(std::string_view s, std::size_t at) {
  return (s[at] - '0') * 10 + (s[at + 1] - '0');
}

bool LeapYear(int year) {
  return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
}

int DaysInMonth(int year, int month) {
  static constexpr int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  return month == 2 && LeapYear(year) ? 29 : kDays[month - 1];
}

// The local zone's offset from UTC, in seconds, at `t`.
std::optional<long> UtcOffsetAt(std::time_t t) {
  std::tm tm{};
  if (localtime_r(&t, &tm) == nullptr) return std::nullopt;
  return tm.tm_gmtoff;
}

// The instant at which local clocks read `wall` (seconds since 1970-01-01
// 00:00:00 of the wall clock). The offsets a day before and a day after give
// the candidates; one that shows the same reading is the answer. When clocks
// go back, an hour's readings happen twice: the earlier instant counts, every
// time (mktime's choice would depend on the readings it converted before).
// A reading the clocks skip counts with the offset from before the change.
std::optional<std::time_t> LocalInstant(std::int64_t wall) {
  const auto before = UtcOffsetAt(static_cast<std::time_t>(wall - 86400));
  const auto after = UtcOffsetAt(static_cast<std::time_t>(wall + 86400));
  if (!before || !after) return std::nullopt;
  const auto first = static_cast<std::time_t>(wall - *before);
  const auto second = static_cast<std::time_t>(wall - *after);
  const bool first_shows = UtcOffsetAt(first) == before;
  const bool second_shows = UtcOffsetAt(second) == after;
  if (first_shows && second_shows) return std::min(first, second);
  if (second_shows) return second;
  return first;
}

}  // namespace

std::string GenerateCode(std::size_t length) {
  std::string code = std::move(*RandomOrFatal(length));
  ToAlphabet(code, kVoucherAlphabet);
  return code;
}

CodeSource::CodeSource(std::string_view alphabet, std::size_t length)
    : alphabet_(alphabet),
      length_(length),
      // The largest multiple of the size that fits in a byte's 256 values.
      limit_(static_cast<unsigned>(256 - 256 % alphabet.size())) {}

void CodeSource::refill() {
  pool_ = std::move(*RandomOrFatal(length_ * kCodesPerDraw));
  used_ = 0;
}

std::string CodeSource::Next() {
  if (limit_ == 256) {
    // Every byte maps evenly: a code is the next `length_` bytes.
    if (pool_.size() - used_ < length_) refill();
    std::string code = pool_.substr(used_, length_);
    used_ += length_;
    ToAlphabet(code, alphabet_);
    return code;
  }
  std::string code;
  code.reserve(length_);
  while (code.size() < length_) {
    if (used_ == pool_.size()) refill();
    const auto byte = static_cast<unsigned char>(pool_[used_++]);
    if (byte < limit_) code += alphabet_[byte % alphabet_.size()];
  }
  return code;
}

std::chrono::seconds UnitLength(std::string_view unit) {
  using std::chrono::seconds;
  if (unit == "minutes") return seconds(60);
  if (unit == "days") return seconds(86'400);
  if (unit == "months") return seconds(30 * 86'400);
  if (unit == "years") return seconds(365 * 86'400);
  return seconds(0);
}

Result<Clock::time_point> ExpiryInstant(std::string_view unit, std::int64_t value,
                                        Clock::time_point now) {
  using Rep = Clock::duration::rep;
  static_assert(std::numeric_limits<Rep>::digits >= 63, "the clock counts in 64 bits");
  constexpr Rep kTicksPerSecond =
      std::chrono::duration_cast<Clock::duration>(std::chrono::seconds(1)).count();
  const Rep base =
      std::chrono::floor<std::chrono::seconds>(now).time_since_epoch().count() * kTicksPerSecond;
  Rep offset_seconds = 0;
  Rep offset = 0;
  Rep expiry = 0;
  if (__builtin_mul_overflow(value, UnitLength(unit).count(), &offset_seconds) ||
      __builtin_mul_overflow(offset_seconds, kTicksPerSecond, &offset) ||
      __builtin_add_overflow(base, offset, &expiry)) {
    return Error{"validity of " + std::to_string(value) + " " + std::string(unit) +
                 " is out of range"};
  }
  return Clock::time_point(Clock::duration(expiry));
}

std::string BuildComment(std::string_view expiry_text, std::string_view validity,
                         std::string_view profile) {
  std::string comment;
  comment.reserve(kExpPrefix.size() + expiry_text.size() + 1 + kValidityPrefix.size() +
                  validity.size() + 1 + kProfilePrefix.size() + profile.size());
  comment.append(kExpPrefix).append(expiry_text);
  comment.append("|").append(kValidityPrefix).append(validity);
  comment.append("|").append(kProfilePrefix).append(profile);
  return comment;
}

Result<std::string> ExpiryComment(std::string_view unit, std::int64_t value,
                                  std::string_view profile, Clock::time_point now) {
  Result<Clock::time_point> expiry = ExpiryInstant(unit, value, now);
  if (!expiry) return expiry.error();
  return BuildComment(FormatExpiry(*expiry), FormatValidity(value, unit), profile);
}

Result<std::string> ExpiryComment(std::string_view unit, std::int64_t value,
                                  std::string_view profile) {
  return ExpiryComment(unit, value, profile, Clock::now());
}

bool IsVoucherComment(std::string_view comment) {
  return comment.starts_with(kExpPrefix);
}

CommentParts ReadComment(std::string_view comment) {
  CommentParts parts;
  for (std::size_t start = 0; start <= comment.size();) {
    const std::size_t bar = std::min(comment.find('|', start), comment.size());
    const std::string_view piece = comment.substr(start, bar - start);
    if (piece.starts_with(kExpPrefix)) {
      parts.expiry_text = piece.substr(kExpPrefix.size());
    } else if (piece.starts_with(kValidityPrefix)) {
      parts.validity = piece.substr(kValidityPrefix.size());
    } else if (piece.starts_with(kProfilePrefix)) {
      parts.profile = piece.substr(kProfilePrefix.size());
    }
    start = bar + 1;
  }
  return parts;
}

std::string FormatValidity(std::int64_t value, std::string_view unit) {
  if (value == 1) {
    std::string_view singular = unit;
    if (singular.ends_with('s')) singular.remove_suffix(1);
    return "1 " + std::string(singular);
  }
  return std::to_string(value) + " " + std::string(unit);
}

std::string FormatExpiry(Clock::time_point t) {
  const auto seconds = std::chrono::floor<std::chrono::seconds>(t).time_since_epoch().count();
  const auto when = static_cast<std::time_t>(seconds);
  std::tm tm{};
  if (localtime_r(&when, &tm) == nullptr) return {};
  char buf[32];
  const std::size_t n = std::strftime(buf, sizeof buf, "%Y-%m-%d %H:%M:%S", &tm);
  return std::string(buf, n);
}

namespace {

// "YYYY-MM-DD HH:MM:SS" as seconds since 1970-01-01 00:00:00 of the wall
// clock, for a date and time that exist on the calendar.
std::optional<std::int64_t> ParseWallClock(std::string_view text) {
  if (text.size() != 19 || text[4] != '-' || text[7] != '-' || text[10] != ' ' || text[13] != ':' ||
      text[16] != ':') {
    return std::nullopt;
  }
  for (std::size_t at : {0u, 5u, 8u, 11u, 14u, 17u}) {
    if (!AllDigits(text.substr(at, at == 0 ? 4 : 2))) return std::nullopt;
  }
  const int year = TwoDigits(text, 0) * 100 + TwoDigits(text, 2);
  const int month = TwoDigits(text, 5);
  const int day = TwoDigits(text, 8);
  const int hour = TwoDigits(text, 11);
  const int minute = TwoDigits(text, 14);
  const int second = TwoDigits(text, 17);
  if (month < 1 || month > 12 || day < 1 || day > DaysInMonth(year, month) || hour > 23 ||
      minute > 59 || second > 59) {
    return std::nullopt;
  }
  const auto days = std::chrono::sys_days(std::chrono::year(year) / month / day);
  return std::int64_t{days.time_since_epoch().count()} * 86400 + std::int64_t{hour} * 3600 +
         std::int64_t{minute} * 60 + second;
}

// Seconds since the epoch as a clock instant; none outside the clock's range.
std::optional<Clock::time_point> ClockInstant(std::int64_t t) {
  using std::chrono::seconds;
  constexpr auto kMax = std::chrono::floor<seconds>(Clock::time_point::max()).time_since_epoch();
  constexpr auto kMin = std::chrono::ceil<seconds>(Clock::time_point::min()).time_since_epoch();
  const seconds since_epoch(static_cast<seconds::rep>(t));
  if (since_epoch > kMax || since_epoch < kMin) return std::nullopt;
  return Clock::time_point(std::chrono::duration_cast<Clock::duration>(since_epoch));
}

}  // namespace

std::optional<Clock::time_point> ParseExpiry(std::string_view text) {
  // The wall-clock reading counted as if it were UTC; the instant is this less
  // the zone's offset from UTC at that instant.
  const std::optional<std::int64_t> wall = ParseWallClock(text);
  if (!wall) return std::nullopt;
  const std::optional<std::time_t> at = LocalInstant(*wall);
  if (!at) return std::nullopt;
  return ClockInstant(*at);
}

std::string FormatExpiry(Clock::time_point t, const ZoneRules& zone) {
  return WallClockText(zone, std::chrono::floor<std::chrono::seconds>(t));
}

std::optional<Clock::time_point> ParseExpiry(std::string_view text, const ZoneRules& zone) {
  const std::optional<std::int64_t> wall = ParseWallClock(text);
  if (!wall) return std::nullopt;
  const std::chrono::local_seconds local{std::chrono::seconds(*wall)};
  return ClockInstant(zone.ToInstant(local).time_since_epoch().count());
}

}  // namespace corvane::vouchers
