/*
 * Small readers for router rows: a missing attribute reads as empty, an unparsable number as 0,
 * and any nonzero digit as use.
 */
#include "routeros/row_values.h"

#include "common/decimal.h"

namespace corvane::routeros {

std::string AttributeOf(const AttributeMap& entry, const std::string& name) {
  const auto it = entry.find(name);
  return it == entry.end() ? std::string() : it->second;
}

std::int64_t ParseDecimal(std::string_view text) {
  return ParseInt64(text).value_or(0);
}

bool ShowsAnyUse(std::string_view text) {
  return text.find_first_of("123456789") != std::string_view::npos;
}

}  // namespace corvane::routeros
