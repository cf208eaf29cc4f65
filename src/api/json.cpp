/*
 * Writes Boost.JSON values as compact text by its own rules instead of Boost's serializer:
 * AppendValue recurses through arrays and objects, sending strings through AppendJsonString and
 * numbers through to_chars, while ErrorBody uses a separate, plainer escaper. SortedObject and
 * SortMembers build objects whose stored order is ascending by name, which the writer then
 * preserves. AppendRFC3339 formats instants by hand, and RFC3339Memo caches the text of each
 * distinct instant for the length of one answer.
 */
#include "api/json.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <ctime>
#include <utility>
#include <vector>

#include "common/hex.h"
#include "common/utf8.h"

namespace corvane::api {
namespace {

// The UTF-8 encoding of U+FFFD, written once for each byte that does not begin a valid sequence.
constexpr std::string_view kReplacement = "\xEF\xBF\xBD";

void AppendControlEscape(std::string& out, unsigned char c) {
  switch (c) {
    case '\b':
      out += "\\b";
      return;
    case '\f':
      out += "\\f";
      return;
    case '\n':
      out += "\\n";
      return;
    case '\r':
      out += "\\r";
      return;
    case '\t':
      out += "\\t";
      return;
    default:
      out += "\\u00";
      out += kHexDigits[c >> 4];
      out += kHexDigits[c & 0x0F];
  }
}

// Bytes that AppendJsonString copies unchanged: printable ASCII other than the
// quote, the backslash and the three HTML-significant characters. A listing is
// mostly such bytes, so they are appended in runs rather than one by one.
constexpr auto kPlainAscii = [] {
  // Evaluated at compile time; 0x7F counts as plain, and no byte of 0x80 or above ever does, so
  // those always reach the UTF-8 check below.
  std::array<bool, 256> plain{};
  for (int c = 0x20; c < 0x80; ++c) plain[static_cast<std::size_t>(c)] = true;
  for (unsigned char c : {'"', '\\', '<', '>', '&'}) plain[c] = false;
  return plain;
}();

}  // namespace

void AppendJsonString(std::string& out, std::string_view s) {
  out += '"';
  std::size_t i = 0;
  while (i < s.size()) {
    std::size_t run = i;
    while (run < s.size() && kPlainAscii[static_cast<unsigned char>(s[run])]) ++run;
    if (run > i) {
      out.append(s.data() + i, run - i);
      i = run;
      // Stops here when the plain run reached the end, so s[i] is never read past the string.
      if (i == s.size()) break;
    }
    const auto c = static_cast<unsigned char>(s[i]);
    if (c < 0x80) {
      if (c < 0x20) {
        AppendControlEscape(out, c);
      } else if (c == '"' || c == '\\') {
        const char escaped[2] = {'\\', static_cast<char>(c)};
        out.append(escaped, 2);
      } else {  // '<', '>' or '&'
        const char escaped[6] = {'\\', 'u', '0', '0', kHexDigits[c >> 4], kHexDigits[c & 0x0F]};
        out.append(escaped, 6);
      }
      ++i;
      continue;
    }
    // A length of 0 means this byte starts no valid sequence; only the one byte is replaced and
    // the next byte is examined afresh, so each stray continuation byte gets its own U+FFFD.
    const std::size_t len = Utf8SequenceLength(s.substr(i));
    if (len == 0) {
      out += kReplacement;
      ++i;
      continue;
    }
    // U+2028 and U+2029 end a line in JavaScript source; written raw they would
    // break a result embedded in a script.
    if (len == 3 && c == 0xE2 && static_cast<unsigned char>(s[i + 1]) == 0x80 &&
        (static_cast<unsigned char>(s[i + 2]) & 0xFE) == 0xA8) {
      out += (s[i + 2] == '\xA8') ? "\\u2028" : "\\u2029";
    } else {
      out.append(s, i, len);
    }
    i += len;
  }
  out += '"';
}

namespace {

// to_chars without a precision gives the shortest text that reads back to the same double; the
// format is chosen by magnitude, so 0.5 is written "0.5" and zero, excluded from the exponent
// test, "0".
void AppendDouble(std::string& out, double d) {
  if (!std::isfinite(d)) {
    out += "null";
    return;
  }
  const double magnitude = std::fabs(d);
  const bool exponent = magnitude != 0 && (magnitude < 1e-6 || magnitude >= 1e21);
  char buf[64];
  const auto [end, ec] =
      std::to_chars(buf, buf + sizeof buf, d,
                    exponent ? std::chars_format::scientific : std::chars_format::fixed);
  if (ec != std::errc()) {
    out += "null";  // unreachable: 64 bytes hold every shortest form
    return;
  }
  std::string_view text(buf, static_cast<std::size_t>(end - buf));
  // to_chars pads negative exponents to two digits ("1e-07"); the short form is "1e-7".
  const std::size_t n = text.size();
  // Example: "1e-07" has n = 5 with 'e', '-', '0' at 1, 2 and 3, so "1e-" and then "7" are
  // written; "1e-10" and "1e+21" have no leading zero and are kept.
  if (exponent && n >= 4 && text[n - 4] == 'e' && text[n - 3] == '-' && text[n - 2] == '0') {
    out.append(text.substr(0, n - 2));
    out += text[n - 1];
    return;
  }
  out.append(text);
}

template <class Int>
void AppendInteger(std::string& out, Int v) {
  // 24 bytes hold any 64-bit integer with its sign (at most 20 digits), so to_chars cannot fail
  // and its error code is ignored.
  char buf[24];
  const auto [end, ec] = std::to_chars(buf, buf + sizeof buf, v);
  out.append(buf, static_cast<std::size_t>(end - buf));
  (void)ec;
}

// Arrays and objects recurse, so nesting depth is bounded only by the stack; object members are
// written in their stored order.
void AppendValue(std::string& out, const boost::json::value& v) {
  switch (v.kind()) {
    case boost::json::kind::null:
      out += "null";
      return;
    case boost::json::kind::bool_:
      out += v.get_bool() ? "true" : "false";
      return;
    case boost::json::kind::int64:
      AppendInteger(out, v.get_int64());
      return;
    case boost::json::kind::uint64:
      AppendInteger(out, v.get_uint64());
      return;
    case boost::json::kind::double_:
      AppendDouble(out, v.get_double());
      return;
    case boost::json::kind::string:
      AppendJsonString(out, v.get_string());
      return;
    case boost::json::kind::array: {
      out += '[';
      bool first = true;
      for (const auto& element : v.get_array()) {
        if (!first) out += ',';
        first = false;
        AppendValue(out, element);
      }
      out += ']';
      return;
    }
    case boost::json::kind::object: {
      out += '{';
      bool first = true;
      for (const auto& member : v.get_object()) {
        if (!first) out += ',';
        first = false;
        AppendJsonString(out, member.key());
        out += ':';
        AppendValue(out, member.value());
      }
      out += '}';
      return;
    }
  }
}

}  // namespace

std::string ToJson(const boost::json::value& value) {
  std::string out;
  AppendValue(out, value);
  return out;
}

void AppendJson(std::string& out, const boost::json::value& value) {
  AppendValue(out, value);
}

std::string ResultBody(const boost::json::value& value) {
  std::string out = ToJson(value);
  out += '\n';
  return out;
}

namespace {

// A string as the error body writes it, quotes included.
void AppendErrorString(std::string& out, std::string_view s) {
  // Unlike AppendJsonString, bytes of 0x80 and above and the HTML characters are copied as they
  // are; only control bytes, the quote and the backslash are escaped.
  out.reserve(out.size() + s.size() + 2);
  out += '"';
  for (const char ch : s) {
    const auto c = static_cast<unsigned char>(ch);
    if (c < 0x20) {
      AppendControlEscape(out, c);
    } else if (c == '"' || c == '\\') {
      out += '\\';
      out += ch;
    } else {
      out += ch;
    }
  }
  out += '"';
}

}  // namespace

std::string ErrorBody(std::string_view message) {
  return ErrorBody(message, {});
}

// Example: message "x" with the member ("field", "id") gives {"message":"x","field":"id"}.
std::string ErrorBody(std::string_view message, std::span<const ErrorMember> more) {
  std::string out = R"({"message":)";
  AppendErrorString(out, message);
  for (const auto& [name, value] : more) {
    out += ',';
    AppendErrorString(out, name);
    out += ':';
    AppendErrorString(out, value);
  }
  out += '}';
  return out;
}

// std::map iterates its keys in ascending byte order, so inserting them in that order leaves the
// object stored, and therefore written, sorted.
boost::json::object SortedObject(const std::map<std::string, boost::json::value>& members) {
  boost::json::object out;
  out.reserve(members.size());
  for (const auto& [name, value] : members) out.insert_or_assign(name, value);
  return out;
}

// The same as the overload above, but the values are moved out of the map rather than copied.
boost::json::object SortedObject(std::map<std::string, boost::json::value>&& members) {
  boost::json::object out;
  out.reserve(members.size());
  for (auto& [name, value] : members) out.insert_or_assign(name, std::move(value));
  return out;
}

// The object cannot be sorted in place, so members are moved out, sorted and reinserted; keys are
// copied into strings because the object's own keys go with clear(). Keys are unique, so sort's
// lack of stability does not matter.
void SortMembers(boost::json::object& object) {
  std::vector<std::pair<std::string, boost::json::value>> members;
  members.reserve(object.size());
  for (auto& member : object) {
    members.emplace_back(std::string(member.key()), std::move(member.value()));
  }
  std::sort(members.begin(), members.end(),
            [](const auto& a, const auto& b) { return a.first < b.first; });
  object.clear();
  for (auto& [name, value] : members) object.insert_or_assign(name, std::move(value));
}

namespace {

// Appends `value` (0 to 99) as two digits.
void AppendTwoDigits(std::string& out, long value) {
  // Writes the tens and the units digit; callers keep `value` between 0 and 99.
  const char digits[2] = {static_cast<char>('0' + value / 10), static_cast<char>('0' + value % 10)};
  out.append(digits, 2);
}

}  // namespace

void AppendRFC3339(std::string& out, const Instant& instant, TimeZone zone) {
  constexpr std::string_view kZeroInstant = "0001-01-01T00:00:00Z";
  if (!instant) {
    out += kZeroInstant;
    return;
  }

  const std::int64_t ns =
      std::chrono::duration_cast<std::chrono::nanoseconds>(instant->time_since_epoch()).count();
  // Floor division, so that instants before 1970 keep a non-negative fraction.
  std::int64_t seconds = ns / 1'000'000'000;
  std::int64_t fraction = ns % 1'000'000'000;
  if (fraction < 0) {
    fraction += 1'000'000'000;
    --seconds;
  }

  const auto t = static_cast<std::time_t>(seconds);
  std::tm tm{};
  // The reentrant POSIX forms fill the local tm, so concurrent answers do not share the C
  // library's static result.
  const bool converted =
      zone == TimeZone::kUtc ? gmtime_r(&t, &tm) != nullptr : localtime_r(&t, &tm) != nullptr;
  if (!converted) {  // beyond the C library's calendar
    out += kZeroInstant;
    return;
  }

  // A listing writes one of these per voucher, so the fields are written by
  // hand rather than through snprintf; the output is that of
  // "%04d-%02d-%02dT%02d:%02d:%02d" and, for the offset, "%c%02ld:%02ld".
  const int year = tm.tm_year + 1900;
  // The year is written as two two-digit halves, 2026 as "20" and "26"; outside 0 to 9999 snprintf
  // writes it with at least four digits, a minus sign included for negative years.
  if (year >= 0 && year <= 9999) {
    AppendTwoDigits(out, year / 100);
    AppendTwoDigits(out, year % 100);
  } else {
    char buf[16];
    const int n = std::snprintf(buf, sizeof buf, "%04d", year);
    out.append(buf, static_cast<std::size_t>(n));
  }
  out += '-';
  AppendTwoDigits(out, tm.tm_mon + 1);
  out += '-';
  AppendTwoDigits(out, tm.tm_mday);
  out += 'T';
  AppendTwoDigits(out, tm.tm_hour);
  out += ':';
  AppendTwoDigits(out, tm.tm_min);
  out += ':';
  AppendTwoDigits(out, tm.tm_sec);

  if (fraction != 0) {
    // digits[0] holds the point and the nine digits are filled from the right, so a fraction of
    // 500'000'000 gives ".500000000", which the trim shortens to ".5".
    char digits[10] = {'.'};
    for (int i = 9; i >= 1; --i) {
      digits[i] = static_cast<char>('0' + fraction % 10);
      fraction /= 10;
    }
    std::size_t n = 10;
    while (digits[n - 1] == '0') --n;  // the fraction is not zero: a digit stays
    out.append(digits, n);
  }

  // tm_gmtoff is in seconds east of UTC; the UTC zone forces 0 so that it is always written as
  // "Z".
  const long offset = zone == TimeZone::kUtc ? 0 : tm.tm_gmtoff;
  if (offset == 0) {
    out += 'Z';
    return;
  }
  // Seconds of the offset are dropped by the division: -12600 seconds is 210 minutes, written
  // "-03:30".
  const long minutes = (offset < 0 ? -offset : offset) / 60;
  out += offset < 0 ? '-' : '+';
  if (minutes / 60 < 100) {
    AppendTwoDigits(out, minutes / 60);
  } else {
    out += std::to_string(minutes / 60);
  }
  out += ':';
  AppendTwoDigits(out, minutes % 60);
}

void RFC3339Memo::Append(std::string& out, const Instant& instant) {
  // The zero instant has no nanosecond count to key on, so it is written directly and never
  // cached.
  if (!instant) {
    AppendRFC3339(out, instant, zone_);
    return;
  }
  const std::int64_t key =
      std::chrono::duration_cast<std::chrono::nanoseconds>(instant->time_since_epoch()).count();
  // try_emplace adds an empty entry only the first time an instant appears; its text is then
  // formatted straight into that entry and copied out on each later use.
  auto [it, added] = known_.try_emplace(key);
  if (added) AppendRFC3339(it->second, instant, zone_);
  out += it->second;
}

std::string FormatRFC3339(const Instant& instant, TimeZone zone) {
  std::string out;
  AppendRFC3339(out, instant, zone);
  return out;
}

}  // namespace corvane::api
