#include "routeros/row_values.h"

#include <charconv>
#include <system_error>

namespace corvane::routeros {

std::string AttributeOf(const AttributeMap& entry, const std::string& name) {
  const auto it = entry.find(name);
  return it == entry.end() ? std::string() : it->second;
}

std::int64_t parseDecimal(std::string_view text) {
  // from_chars takes a minus but no plus sign.
  if (text.size() > 1 && text.front() == '+' && text[1] != '-') text.remove_prefix(1);
  std::int64_t value = 0;
  const char* end = text.data() + text.size();
  auto [ptr, ec] = std::from_chars(text.data(), end, value, 10);
  if (ec != std::errc{} || ptr != end) return 0;
  return value;
}

}  // namespace corvane::routeros
