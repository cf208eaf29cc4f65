// Signed decimal integers as the router prints them and as path segments carry
// them: an optional "+" or "-", then ASCII digits, and nothing else.
#pragma once

#include <charconv>
#include <cstdint>
#include <optional>
#include <string_view>

namespace corvane {

// The value of `text`, or nothing when it is not such a number or does not fit
// in 64 bits.
inline std::optional<std::int64_t> ParseInt64(std::string_view text) {
  // from_chars takes a minus but no plus sign.
  if (!text.empty() && text.front() == '+') {
    text.remove_prefix(1);
    if (!text.empty() && text.front() == '-') return std::nullopt;
  }
  std::int64_t value = 0;
  const char* end = text.data() + text.size();
  const auto [ptr, ec] = std::from_chars(text.data(), end, value, 10);
  if (ec != std::errc{} || ptr != end || text.empty()) return std::nullopt;
  return value;
}

}  // namespace corvane
