// Values read out of router rows: whole decimal numbers, strictly, and named
// attributes of an entry.
#include "routeros/row_values.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <string>

namespace corvane::routeros {
namespace {

TEST(ParseDecimal, OnlyWholeNumbers) {
  constexpr std::int64_t kMax = std::numeric_limits<std::int64_t>::max();
  constexpr std::int64_t kMin = std::numeric_limits<std::int64_t>::min();
  const struct {
    std::string text;
    std::int64_t value;
  } cases[] = {
      {"125000", 125000},
      {"", 0},
      {"+", 0},
      {"+-3", 0},
      {"++5", 0},
      {"12a", 0},
      {" 12", 0},
      {"12 ", 0},
      {"0x10", 0},
      {"1.5", 0},
      {"-7", -7},
      {"+7", 7},
      {"9223372036854775807", kMax},
      {"9223372036854775808", 0},  // out of range reads as nothing, not as the limit
      {"-9223372036854775808", kMin},
      {"-9223372036854775809", 0},
  };
  for (const auto& c : cases) EXPECT_EQ(ParseDecimal(c.text), c.value) << '"' << c.text << '"';
}

TEST(AttributeOf, ReadsWithoutAdding) {
  const AttributeMap entry{{"name", "hotspot1"}, {"comment", ""}};
  EXPECT_EQ(AttributeOf(entry, "name"), "hotspot1");
  EXPECT_EQ(AttributeOf(entry, "comment"), "");
  EXPECT_EQ(AttributeOf(entry, "profile"), "");
  EXPECT_EQ(entry.size(), 2u);
}

}  // namespace
}  // namespace corvane::routeros
