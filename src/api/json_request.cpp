#include "api/json_request.h"

#include <limits>
#include <optional>
#include <string>

#include <boost/json/parser.hpp>

#include "common/hex.h"
#include "common/utf8.h"

namespace corvane::api {
namespace {

Error InvalidBody() {
  return Error{std::string(kInvalidRequestBody), ErrorKind::kInvalidInput};
}

// A JSON integer literal within [lo, hi]. Boost keeps literals with a fraction or an
// exponent as doubles, so those never qualify, whatever their value.
bool IntegerInRange(const boost::json::value& v, std::int64_t lo, std::int64_t hi,
                    std::int64_t& out) {
  if (!v.is_int64()) return false;  // uint64 holds only values above INT64_MAX
  const std::int64_t n = v.get_int64();
  if (n < lo || n > hi) return false;
  out = n;
  return true;
}

// The code unit of a "\uXXXX" escape at `at`, or -1.
int EscapedUnit(std::string_view s, std::size_t at) {
  if (at + 6 > s.size() || s[at] != '\\' || s[at + 1] != 'u') return -1;
  int unit = 0;
  for (std::size_t k = at + 2; k < at + 6; ++k) {
    const int digit = HexDigitValue(s[k]);
    if (digit < 0) return -1;
    unit = unit * 16 + digit;
  }
  return unit;
}

// JSON allows a "\u" escape of half a UTF-16 surrogate pair on its own (a
// browser's JSON.stringify writes one for a broken string); the parser here
// refuses it. Each such escape becomes "\ufffd", the replacement character the
// text would get anyway; whole pairs stay. nullopt when there is none. Escapes
// are read in order, so the "u" after an escaped backslash is not one.
std::optional<std::string> ReplaceLoneSurrogates(std::string_view body) {
  if (body.find("\\u") == std::string_view::npos) return std::nullopt;
  std::string out;
  bool changed = false;
  std::size_t copied = 0;
  for (std::size_t i = 0; i + 1 < body.size(); ++i) {
    if (body[i] != '\\') continue;
    const int unit = EscapedUnit(body, i);
    if (unit < 0xD800 || unit > 0xDFFF) {
      ++i;  // an escape of two characters, or of six: the rest holds no backslash
      continue;
    }
    const int next = unit <= 0xDBFF ? EscapedUnit(body, i + 6) : -1;
    if (next >= 0xDC00 && next <= 0xDFFF) {
      i += 11;  // a whole pair
      continue;
    }
    out.append(body.substr(copied, i - copied)).append("\\ufffd");
    copied = i + 6;
    changed = true;
    i += 5;
  }
  if (!changed) return std::nullopt;
  out.append(body.substr(copied));
  return out;
}

}  // namespace

Result<boost::json::value> ParseRequestValue(std::string_view body) {
  const std::optional<std::string> repaired = ReplaceLoneSurrogates(body);
  if (repaired) body = *repaired;
  boost::json::parse_options options;
  // Invalid UTF-8 inside strings is repaired when the string is read, not refused.
  options.allow_invalid_utf8 = true;
  boost::json::parser parser(boost::json::storage_ptr(), options);
  boost::system::error_code ec;
  // write_some stops after the first complete value and leaves the rest unread.
  parser.write_some(body.data(), body.size(), ec);
  if (ec) return InvalidBody();
  return parser.release();
}

Result<boost::json::object> ParseRequestObject(std::string_view body) {
  auto value = ParseRequestValue(body);
  if (!value) return value.error();
  if (value->is_null()) return boost::json::object();
  if (!value->is_object()) return InvalidBody();
  return std::move(value->get_object());
}

const boost::json::value* RecordReader::find(std::string_view member) const {
  const boost::json::value* v = object_.if_contains(member);
  if (v == nullptr || v->is_null()) return nullptr;
  return v;
}

bool RecordReader::String(std::string_view member, std::string& out) {
  const boost::json::value* v = find(member);
  if (v == nullptr) return true;
  if (!v->is_string()) return fail();
  out = ToValidUtf8(v->get_string());
  return true;
}

bool RecordReader::Bool(std::string_view member, bool& out) {
  const boost::json::value* v = find(member);
  if (v == nullptr) return true;
  if (!v->is_bool()) return fail();
  out = v->get_bool();
  return true;
}

bool RecordReader::Int32(std::string_view member, std::int32_t& out) {
  const boost::json::value* v = find(member);
  if (v == nullptr) return true;
  std::int64_t n = 0;
  if (!IntegerInRange(*v, std::numeric_limits<std::int32_t>::min(),
                      std::numeric_limits<std::int32_t>::max(), n)) {
    return fail();
  }
  out = static_cast<std::int32_t>(n);
  return true;
}

bool RecordReader::Int64(std::string_view member, std::int64_t& out) {
  const boost::json::value* v = find(member);
  if (v == nullptr) return true;
  std::int64_t n = 0;
  if (!IntegerInRange(*v, std::numeric_limits<std::int64_t>::min(),
                      std::numeric_limits<std::int64_t>::max(), n)) {
    return fail();
  }
  out = n;
  return true;
}

bool RecordReader::StringList(std::string_view member, std::vector<std::string>& out) {
  const boost::json::value* v = find(member);
  if (v == nullptr) return true;
  if (!v->is_array()) return fail();
  std::vector<std::string> list;
  list.reserve(v->get_array().size());
  for (const auto& element : v->get_array()) {
    if (element.is_null()) {
      list.emplace_back();
    } else if (element.is_string()) {
      list.push_back(ToValidUtf8(element.get_string()));
    } else {
      return fail();
    }
  }
  out = std::move(list);
  return true;
}

bool RecordReader::Int64List(std::string_view member, std::vector<std::int64_t>& out) {
  const boost::json::value* v = find(member);
  if (v == nullptr) return true;
  if (!v->is_array()) return fail();
  std::vector<std::int64_t> list;
  list.reserve(v->get_array().size());
  for (const auto& element : v->get_array()) {
    std::int64_t n = 0;
    if (!IntegerInRange(element, std::numeric_limits<std::int64_t>::min(),
                        std::numeric_limits<std::int64_t>::max(), n)) {
      return fail();
    }
    list.push_back(n);
  }
  out = std::move(list);
  return true;
}

}  // namespace corvane::api
