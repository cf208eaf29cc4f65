/*
 * Checks that request bodies either fill a Record or are refused as an endpoint would refuse them
 * with a 400. Decode runs the same steps an endpoint does: ParseRequestObject turns the body into
 * an object or an error, a RecordReader over that object copies each member into its field, and
 * ok() then says whether any member had the wrong type. The tables fix which JSON texts count as
 * malformed or ill-typed, and which are read with defaults, repairs or ignored extras.
 */
#include "api/json_request.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace corvane::api {
namespace {

// A record with one field of each kind the reader offers.
struct Record {
  // One field per RecordReader method: String, Bool, Int32, Int64 and StringList.
  std::string name;
  bool tls = false;
  std::int32_t count = 0;
  std::int64_t id = 0;
  std::vector<std::string> notes;
};

Record Named(std::string name) {
  Record r;
  r.name = std::move(name);
  return r;
}

// Decodes `body` the way an endpoint does; nullopt stands for a 400.
std::optional<Record> Decode(std::string_view body) {
  // A body that does not parse always fails with the message "invalid request body", so the check
  // here covers every refused body that fails at this stage.
  auto object = ParseRequestObject(body);
  if (!object) {
    EXPECT_EQ(object.error().message, "invalid request body");
    return std::nullopt;
  }
  Record r;
  RecordReader reader(*object);
  reader.String("name", r.name);
  reader.Bool("tls", r.tls);
  reader.Int32("count", r.count);
  reader.Int64("id", r.id);
  reader.StringList("notes", r.notes);
  // The reads before this line run whatever the earlier ones returned; ok() stays false once any
  // of them met a wrong type, so one bad member refuses the whole body.
  if (!reader.ok()) return std::nullopt;
  return r;
}

TEST(RequestDecodingTest, RefusesBodiesThatDoNotFitTheRecord) {
  // Refused: empty, blank or cut-off text; top-level values other than an object or null; members
  // of the wrong type; numbers written with a fraction or an exponent even when whole (1.0, 1e2);
  // and integers one past the Int32 or Int64 range.
  const char* bodies[] = {
      "",
      "   \n",
      "{",
      R"({"name":"a",})",
      "nul",
      "[]",
      R"("text")",
      "42",
      R"({"name":5})",
      R"({"name":true})",
      R"({"name":["a"]})",
      R"({"tls":"true"})",
      R"({"tls":1})",
      R"({"count":"5"})",
      R"({"count":1.5})",
      R"({"count":1.0})",
      R"({"count":1e2})",
      R"({"count":2147483648})",
      R"({"count":-2147483649})",
      R"({"id":9223372036854775808})",
      R"({"id":{}})",
      R"({"notes":"a"})",
      R"({"notes":["a",1]})",
      R"({"notes":[["a"]]})",
      R"({"count":1,"name":2,"id":3})",  // one bad member spoils the body
  };
  for (const char* body : bodies) EXPECT_FALSE(Decode(body).has_value()) << body;
}

TEST(RequestDecodingTest, AcceptsFittingBodies) {
  struct Case {
    const char* body;
    Record want;
  };
  // Accepted: a null member keeps the default, and a null inside a string list reads as "";
  // unknown names and names differing only in case are skipped; a repeated name keeps its last
  // value; text after the first complete value is ignored; a bare null body gives an empty record;
  // -0 reads as 0; bad UTF-8 becomes U+FFFD.
  const Case cases[] = {
      {R"({"name":"x","tls":true,"count":-2147483648,"id":-9223372036854775808,"notes":["a",null]})",
       {"x", true, -2147483648, INT64_MIN, {"a", ""}}},
      {R"({"count":2147483647,"id":9223372036854775807})", {"", false, 2147483647, INT64_MAX, {}}},
      {R"({"name":null,"count":null,"tls":null,"notes":null})", {}},
      {R"({"unknown":[1,{"deep":true}],"Name":"other case","name":"kept"})", Named("kept")},
      {R"({"count":-0})", {}},
      {R"({"name":"first","name":"last"})", Named("last")},
      {R"({"name":"a"} trailing garbage {)", Named("a")},
      {R"({"name":"a"}{"name":"b"})", Named("a")},
      {"null", {}},
      {"{}", {}},
      {"{\"name\":\"bad \xff byte\"}", Named("bad \xEF\xBF\xBD byte")},
      {R"({"name":"\u003c\n\""})", Named("<\n\"")},
      // Half a surrogate pair on its own reads as U+FFFD; whole pairs and an
      // escaped backslash before "u" are left alone.
      {R"({"name":"\ud800"})", Named("\xEF\xBF\xBD")},
      {R"({"name":"a\udc00b\ud800\u0041"})", Named("a\xEF\xBF\xBD"
                                                   "b\xEF\xBF\xBD"
                                                   "A")},
      {R"({"name":"\ud83d\ude00"})", Named("\xF0\x9F\x98\x80")},
      {R"({"name":"\\ud800","notes":["\udbff"]})", {"\\ud800", false, 0, 0, {"\xEF\xBF\xBD"}}},
  };
  for (const auto& c : cases) {
    const auto got = Decode(c.body);
    ASSERT_TRUE(got.has_value()) << c.body;
    EXPECT_EQ(got->name, c.want.name) << c.body;
    EXPECT_EQ(got->tls, c.want.tls) << c.body;
    EXPECT_EQ(got->count, c.want.count) << c.body;
    EXPECT_EQ(got->id, c.want.id) << c.body;
    EXPECT_EQ(got->notes, c.want.notes) << c.body;
  }
}

// Absent and null members both return true and leave the field alone (c stays 9, a stays 7); a
// wrong type returns false and also leaves it alone (b stays 8).
TEST(RequestDecodingTest, ReaderLeavesFieldsAloneWhenAbsentNullOrWrong) {
  const auto object = ParseRequestObject(R"({"a":null,"b":"x"})");
  ASSERT_TRUE(object);
  RecordReader reader(*object);
  std::int32_t a = 7;
  std::int32_t b = 8;
  std::int32_t c = 9;
  EXPECT_TRUE(reader.Int32("a", a));
  EXPECT_TRUE(reader.Int32("c", c));
  EXPECT_TRUE(reader.ok());
  // The failure sticks: ok() reports it after this read, although the earlier reads succeeded.
  EXPECT_FALSE(reader.Int32("b", b));
  EXPECT_FALSE(reader.ok());
  EXPECT_EQ(std::tie(a, b, c), std::make_tuple(7, 8, 9));
}

}  // namespace
}  // namespace corvane::api
