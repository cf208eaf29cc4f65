// Reading request bodies into records. The decoding is strict about types and
// lenient about everything else: unknown members are ignored, absent members and
// null leave the record's field alone, and a member whose JSON type does not fit
// the field (a string for a number, 1.5 or 1e2 or 1.0 for an integer, 2147483648 for
// a 32-bit field, a bool for a string) makes the whole body invalid. Endpoints build
// their record from zero values, read each field with RecordReader and answer 400
// when ok() is false.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include <boost/json/object.hpp>
#include <boost/json/value.hpp>

#include "common/result.h"

namespace corvane::api {

inline constexpr std::string_view kInvalidRequestBody = "invalid request body";

// The first JSON value of `body`; whatever follows a complete value is ignored.
// Fails with kInvalidRequestBody on an empty or blank body and on malformed JSON.
// Strings may hold invalid UTF-8 (RecordReader replaces it).
Result<boost::json::value> ParseRequestValue(std::string_view body);

// ParseRequestValue for a body that must hold a record: an object, or null, which
// reads as an object without members. Any other top-level value fails with
// kInvalidRequestBody.
Result<boost::json::object> ParseRequestObject(std::string_view body);

// Fills record fields from the members of one object. Each reader returns false
// when the member is present with a type that does not fit; the field is then left
// as it was, and ok() stays false from then on. When a member appears twice in the
// body, the last one counts. Text read from strings has invalid UTF-8 bytes
// replaced by U+FFFD.
class RecordReader {
 public:
  // `object` must outlive the reader.
  explicit RecordReader(const boost::json::object& object) : object_(object) {}

  bool String(std::string_view member, std::string& out);
  bool Bool(std::string_view member, bool& out);
  bool Int32(std::string_view member, std::int32_t& out);
  bool Int64(std::string_view member, std::int64_t& out);
  // An array of strings; a null element reads as empty text.
  bool StringList(std::string_view member, std::vector<std::string>& out);
  // An array of integers (no null elements).
  bool Int64List(std::string_view member, std::vector<std::int64_t>& out);

  // True while every member read so far fitted its field.
  [[nodiscard]] bool ok() const { return ok_; }

 private:
  // The member's value, or nullptr when it is absent or null.
  const boost::json::value* find(std::string_view member) const;
  bool fail() { return ok_ = false; }

  const boost::json::object& object_;
  bool ok_ = true;
};

}  // namespace corvane::api
