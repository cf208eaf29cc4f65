// The API's JSON output, byte for byte. Boost.JSON holds the values (its objects keep
// insertion order, so a record built field by field is written in field order), but
// its serializer is not used: results need HTML-safe string escapes, replacement of
// invalid UTF-8 and the shortest decimal form of numbers, and the error body needs
// the plain RFC 8259 escapes only. Both writers live here so that every endpoint and
// WebSocket frame shares one definition of the wire form.
#pragma once

#include <chrono>
#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>

#include <boost/json/object.hpp>
#include <boost/json/value.hpp>

namespace corvane::api {

// Compact JSON of `value`: no blanks, object members in their stored order.
// Strings: `"` and `\` escaped; \b \f \n \r \t as short escapes, the other control
// characters as \u00XX (lower-case hex); `<` `>` `&` as \u003c \u003e \u0026 and
// U+2028, U+2029 as \u2028, \u2029, so that a result is safe inside HTML; every byte
// that does not start a valid UTF-8 sequence becomes U+FFFD (the bytes EF BF BD);
// the rest of the text is written unchanged.
// Numbers: integers in decimal; doubles in the shortest form that reads back to the
// same double, plain decimal notation for magnitudes in [1e-6, 1e21) and exponent
// notation otherwise ("1e-7", "1e+21"). NaN and infinities have no JSON form and
// are written as null.
std::string ToJson(const boost::json::value& value);
// ToJson appended to `out`, for results written piece by piece.
void AppendJson(std::string& out, const boost::json::value& value);

// One string as ToJson writes it, quotes included, appended to `out`.
void AppendJsonString(std::string& out, std::string_view s);

// A result body: ToJson followed by one line feed.
std::string ResultBody(const boost::json::value& value);

// The error body {"message":"..."} without a line feed after it. Only what RFC 8259
// requires is escaped (`"`, `\`, U+0000 to U+001F, the latter with the short forms
// where they exist); every other byte, invalid UTF-8 included, is written as it is.
std::string ErrorBody(std::string_view message);

// A further string member of an error body: name and value.
using ErrorMember = std::pair<std::string_view, std::string_view>;

// The error body with further string members after the message, in the order
// given and written by the same rule.
std::string ErrorBody(std::string_view message, std::span<const ErrorMember> more);

// A free-form object: its members in ascending byte order of their names.
boost::json::object SortedObject(const std::map<std::string, boost::json::value>& members);
boost::json::object SortedObject(std::map<std::string, boost::json::value>&& members);

// Reorders the members of `object` by ascending byte order of their names.
void SortMembers(boost::json::object& object);

// An instant as the API writes it. std::nullopt is the zero instant (the unset time
// of a record), which has no counterpart among system_clock time points.
using Instant = std::optional<std::chrono::system_clock::time_point>;

enum class TimeZone { kLocal, kUtc };

// RFC 3339 text of `instant` in `zone`: "2026-12-16T07:14:26+01:00", with a fraction
// of a second only when it is not zero (up to nine digits, trailing zeros dropped:
// "2026-12-16T07:14:26.5+01:00"). The offset is written as "Z" whenever it is zero,
// in any zone, and otherwise as +hh:mm (seconds of historic offsets are dropped).
// The zero instant is "0001-01-01T00:00:00Z". The local zone is the one last
// loaded by tzset() (the C library loads it once, at first use).
std::string FormatRFC3339(const Instant& instant, TimeZone zone = TimeZone::kLocal);
// FormatRFC3339 appended to `out`.
void AppendRFC3339(std::string& out, const Instant& instant, TimeZone zone = TimeZone::kLocal);

// AppendRFC3339 for the many instants of one answer, which often repeat (the
// vouchers of one batch share their expiry): each distinct instant is converted
// once and its text copied after that. Use one per answer, so that a change of
// the zone between answers is always seen.
class RFC3339Memo {
 public:
  explicit RFC3339Memo(TimeZone zone = TimeZone::kLocal) : zone_(zone) {}
  void Append(std::string& out, const Instant& instant);

 private:
  TimeZone zone_;
  std::unordered_map<std::int64_t, std::string> known_;  // by nanoseconds since the epoch
};

}  // namespace corvane::api
