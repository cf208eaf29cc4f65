#include "api/json.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <ctime>
#include <utility>
#include <vector>

#include "api/json_utf8.h"

namespace corvane::api {
namespace {

constexpr char kHex[] = "0123456789abcdef";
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
      out += kHex[c >> 4];
      out += kHex[c & 0x0F];
  }
}

void AppendHtmlSafeString(std::string& out, std::string_view s) {
  out += '"';
  std::size_t i = 0;
  while (i < s.size()) {
    const auto c = static_cast<unsigned char>(s[i]);
    if (c < 0x80) {
      if (c < 0x20) {
        AppendControlEscape(out, c);
      } else if (c == '"' || c == '\\') {
        out += '\\';
        out += static_cast<char>(c);
      } else if (c == '<' || c == '>' || c == '&') {
        out += "\\u00";
        out += kHex[c >> 4];
        out += kHex[c & 0x0F];
      } else {
        out += static_cast<char>(c);
      }
      ++i;
      continue;
    }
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
  if (exponent && n >= 4 && text[n - 4] == 'e' && text[n - 3] == '-' && text[n - 2] == '0') {
    out.append(text.substr(0, n - 2));
    out += text[n - 1];
    return;
  }
  out.append(text);
}

template <class Int>
void AppendInteger(std::string& out, Int v) {
  char buf[24];
  const auto [end, ec] = std::to_chars(buf, buf + sizeof buf, v);
  out.append(buf, static_cast<std::size_t>(end - buf));
  (void)ec;
}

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
      AppendHtmlSafeString(out, v.get_string());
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
        AppendHtmlSafeString(out, member.key());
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

std::string ErrorBody(std::string_view message) {
  std::string out = R"({"message":")";
  out.reserve(out.size() + message.size() + 2);
  for (const char ch : message) {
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
  out += "\"}";
  return out;
}

boost::json::object SortedObject(const std::map<std::string, boost::json::value>& members) {
  boost::json::object out;
  out.reserve(members.size());
  for (const auto& [name, value] : members) out.insert_or_assign(name, value);
  return out;
}

boost::json::object SortedObject(std::map<std::string, boost::json::value>&& members) {
  boost::json::object out;
  out.reserve(members.size());
  for (auto& [name, value] : members) out.insert_or_assign(name, std::move(value));
  return out;
}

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

std::string FormatRFC3339(const Instant& instant, TimeZone zone) {
  constexpr std::string_view kZeroInstant = "0001-01-01T00:00:00Z";
  if (!instant) return std::string(kZeroInstant);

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
  const bool converted =
      zone == TimeZone::kUtc ? gmtime_r(&t, &tm) != nullptr : localtime_r(&t, &tm) != nullptr;
  if (!converted) return std::string(kZeroInstant);  // beyond the C library's calendar

  char buf[64];
  int n = std::snprintf(buf, sizeof buf, "%04d-%02d-%02dT%02d:%02d:%02d", tm.tm_year + 1900,
                        tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec);
  std::string out(buf, static_cast<std::size_t>(n));

  if (fraction != 0) {
    n = std::snprintf(buf, sizeof buf, ".%09lld", static_cast<long long>(fraction));
    std::string_view digits(buf, static_cast<std::size_t>(n));
    out.append(digits.substr(0, digits.find_last_not_of('0') + 1));
  }

  const long offset = zone == TimeZone::kUtc ? 0 : tm.tm_gmtoff;
  if (offset == 0) {
    out += 'Z';
  } else {
    const long minutes = (offset < 0 ? -offset : offset) / 60;
    n = std::snprintf(buf, sizeof buf, "%c%02ld:%02ld", offset < 0 ? '-' : '+', minutes / 60,
                      minutes % 60);
    out.append(buf, static_cast<std::size_t>(n));
  }
  return out;
}

}  // namespace corvane::api
