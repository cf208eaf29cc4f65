/*
 * Validates UTF-8 one sequence at a time. DecodeUtf8 and ToValidUtf8 both rest on
 * Utf8SequenceLength, so all three agree on which bytes are valid.
 */
#include "common/utf8.h"

namespace corvane {

std::size_t Utf8SequenceLength(std::string_view s) {
  if (s.empty()) return 0;
  const auto b0 = static_cast<std::uint8_t>(s[0]);
  if (b0 < 0x80) return 1;
  std::size_t len = 0;
  // The second byte's range rules out overlong forms, surrogates and code points
  // above U+10FFFF in one comparison.
  std::uint8_t lo = 0x80;
  std::uint8_t hi = 0xBF;
  // Lead bytes 0xC0 and 0xC1 are left out because they could only start overlong two-byte forms.
  if (b0 >= 0xC2 && b0 <= 0xDF) {
    len = 2;
  } else if (b0 >= 0xE0 && b0 <= 0xEF) {
    len = 3;
    // E0 needs A0 or more after it, and ED at most 9F, which keeps out the surrogates D800 to
    // DFFF.
    if (b0 == 0xE0) lo = 0xA0;
    if (b0 == 0xED) hi = 0x9F;
  } else if (b0 >= 0xF0 && b0 <= 0xF4) {
    len = 4;
    // F0 needs 90 or more, and F4 at most 8F, so nothing above U+10FFFF passes.
    if (b0 == 0xF0) lo = 0x90;
    if (b0 == 0xF4) hi = 0x8F;
  } else {
    return 0;
  }
  if (s.size() < len) return 0;
  const auto b1 = static_cast<std::uint8_t>(s[1]);
  if (b1 < lo || b1 > hi) return 0;
  for (std::size_t i = 2; i < len; ++i) {
    if ((static_cast<std::uint8_t>(s[i]) & 0xC0) != 0x80) return 0;
  }
  return len;
}

std::size_t DecodeUtf8(std::string_view s, std::uint32_t& cp) {
  const std::size_t len = Utf8SequenceLength(s);
  if (len == 0) return 0;
  static constexpr std::uint8_t kLeadBits[] = {0, 0x7F, 0x1F, 0x0F, 0x07};
  // With C3 A9, the lead keeps C3 & 1F = 0x03, and (0x03 << 6) | 0x29 gives 0xE9.
  cp = static_cast<std::uint8_t>(s[0]) & kLeadBits[len];
  for (std::size_t i = 1; i < len; ++i) cp = (cp << 6) | (static_cast<std::uint8_t>(s[i]) & 0x3F);
  return len;
}

std::string ToValidUtf8(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  std::size_t i = 0;
  while (i < s.size()) {
    const std::size_t len = Utf8SequenceLength(s.substr(i));
    if (len == 0) {
      out += "\xEF\xBF\xBD";
      // Only the bad byte is skipped, so the byte after it is checked again as a possible lead.
      ++i;
    } else {
      out.append(s, i, len);
      i += len;
    }
  }
  return out;
}

}  // namespace corvane
