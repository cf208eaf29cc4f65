/*
 * Produces the double-quoted, escaped form of a string in one pass over its bytes. ASCII bytes get
 * a letter escape, a \xNN escape or are copied. A byte from 0x80 up starts a UTF-8 decode: the
 * decoded character is copied whole, or written as a code-point escape when kInvisible marks it as
 * printing nothing. When no valid sequence decodes, the single byte is escaped as \xNN.
 */
#include "common/go_format.h"

#include <cstdint>

#include "common/hex.h"
#include "common/utf8.h"

namespace corvane {
namespace {

// Non-ASCII code points that print nothing visible: C1 controls, spaces other
// than U+0020, line and paragraph separators, format characters and private
// use, in ascending order. (Unassigned code points are not listed.)
struct Range {
  std::uint32_t first;
  std::uint32_t last;
};
// Kept sorted by first code point, because Invisible stops at the first range that starts above
// its input.
constexpr Range kInvisible[] = {
    {0x0080, 0x00A0},   {0x00AD, 0x00AD},   {0x0600, 0x0605},    {0x061C, 0x061C},
    {0x06DD, 0x06DD},   {0x070F, 0x070F},   {0x0890, 0x0891},    {0x08E2, 0x08E2},
    {0x1680, 0x1680},   {0x180E, 0x180E},   {0x2000, 0x200F},    {0x2028, 0x202F},
    {0x205F, 0x2064},   {0x2066, 0x206F},   {0x3000, 0x3000},    {0xE000, 0xF8FF},
    {0xFDD0, 0xFDEF},   {0xFEFF, 0xFEFF},   {0xFFF9, 0xFFFB},    {0x110BD, 0x110BD},
    {0x110CD, 0x110CD}, {0x13430, 0x1343F}, {0x1BCA0, 0x1BCA3},  {0x1D173, 0x1D17A},
    {0xE0001, 0xE0001}, {0xE0020, 0xE007F}, {0xF0000, 0x10FFFF},
};

bool Invisible(std::uint32_t cp) {
  if ((cp & 0xFFFE) == 0xFFFE) return true;  // the last two code points of every plane
  // Example: U+00E9 is above the first two ranges and below 0x0600, so the scan stops there and
  // reports it visible; U+00A0 falls in the first range.
  for (const Range& r : kInvisible) {
    if (cp < r.first) return false;
    if (cp <= r.last) return true;
  }
  return false;
}

// "\u00a0", or "\U000e0001" beyond the first plane.
void AppendEscapedRune(std::string& out, std::uint32_t cp) {
  // Four hex digits cover the first plane and eight everything beyond; the shift starts at 12 or
  // 28 and steps down one nibble at a time.
  const int digits = cp < 0x10000 ? 4 : 8;
  out += cp < 0x10000 ? "\\u" : "\\U";
  for (int shift = (digits - 1) * 4; shift >= 0; shift -= 4)
    out += kHexDigits[(cp >> shift) & 0x0F];
}

void AppendHexByte(std::string& out, std::uint8_t b) {
  out += "\\x";
  out += kHexDigits[b >> 4];
  out += kHexDigits[b & 0x0F];
}

}  // namespace

std::string Quote(std::string_view s) {
  std::string out;
  // Two extra for the quotes; escapes may still grow the string past this.
  out.reserve(s.size() + 2);
  out += '"';
  while (!s.empty()) {
    const auto c = static_cast<std::uint8_t>(s[0]);
    if (c >= 0x80) {
      std::uint32_t cp = 0;
      const std::size_t n = DecodeUtf8(s, cp);
      // A zero length means no valid sequence starts here: only the lead byte is escaped and
      // decoding resumes at the next byte, so one bad byte does not swallow the valid text after
      // it.
      if (n == 0) {
        AppendHexByte(out, c);
        s.remove_prefix(1);
      } else {
        if (Invisible(cp)) {
          AppendEscapedRune(out, cp);
        } else {
          out.append(s.substr(0, n));
        }
        s.remove_prefix(n);
      }
      continue;
    }
    switch (c) {
      case '"':
        out += "\\\"";
        break;
      case '\\':
        out += "\\\\";
        break;
      case '\a':
        out += "\\a";
        break;
      case '\b':
        out += "\\b";
        break;
      case '\f':
        out += "\\f";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\r':
        out += "\\r";
        break;
      case '\t':
        out += "\\t";
        break;
      case '\v':
        out += "\\v";
        break;
      default:
        // The remaining C0 controls and DEL have no letter escape, so 0x1B becomes \x1b.
        if (c < 0x20 || c == 0x7F) {
          AppendHexByte(out, c);
        } else {
          out += static_cast<char>(c);
        }
    }
    s.remove_prefix(1);
  }
  out += '"';
  return out;
}

}  // namespace corvane
