#include "api/json_request.h"

#include <limits>

#include <boost/json/parser.hpp>

#include "api/json_utf8.h"

namespace corvane::api {
namespace {

Error InvalidBody() {
  return Error{std::string(kInvalidRequestBody)};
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

}  // namespace

Result<boost::json::value> ParseRequestValue(std::string_view body) {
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

}  // namespace corvane::api
