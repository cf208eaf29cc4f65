/*
 * Strict parsing and printing of IPv4 prefixes. ParseCIDR splits at the first slash and hands each
 * side to a strict helper, and FormatIPv4 turns the packed value back into dotted text.
 */
#include "routeros/cidr.h"

#include <optional>

namespace corvane::routeros {
namespace {

std::optional<std::uint32_t> ParseIPv4(std::string_view text) {
  std::uint32_t out = 0;
  int octets = 0;
  std::size_t i = 0;
  while (octets < 4) {
    if (octets > 0) {
      if (i >= text.size() || text[i] != '.') return std::nullopt;
      ++i;
    }
    const std::size_t start = i;
    unsigned value = 0;
    while (i < text.size() && text[i] >= '0' && text[i] <= '9') {
      // "01" would be read as octal by some tools and decimal by others.
      if (i > start && text[start] == '0') return std::nullopt;
      value = value * 10 + static_cast<unsigned>(text[i] - '0');
      // Checked after each digit, so a run of digits fails by its fourth and `value` cannot
      // overflow.
      if (value > 255) return std::nullopt;
      ++i;
    }
    // An empty part, as in "1..2.3" or a trailing dot, fails here.
    if (i == start) return std::nullopt;
    out = (out << 8) | value;
    ++octets;
  }
  if (i != text.size()) return std::nullopt;
  return out;
}

// Decimal digits only; leading zeros are harmless in a prefix length.
std::optional<int> ParseBits(std::string_view text) {
  if (text.empty()) return std::nullopt;
  int value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + (c - '0');
    // Checked per digit, so "032" is accepted as 32 while "33" fails.
    if (value > 32) return std::nullopt;
  }
  return value;
}

}  // namespace

std::string FormatIPv4(std::uint32_t address) {
  std::string out;
  // Highest byte first, the order ParseIPv4 packs them in.
  for (int shift = 24; shift >= 0; shift -= 8) {
    if (shift != 24) out.push_back('.');
    out += std::to_string((address >> shift) & 0xFF);
  }
  return out;
}

std::string IPv4Prefix::AddressText() const {
  return FormatIPv4(address);
}

std::string IPv4Prefix::NetworkText() const {
  return FormatIPv4(Network()) + "/" + std::to_string(bits);
}

Result<IPv4Prefix> ParseCIDR(std::string_view text) {
  const std::size_t slash = text.find('/');
  std::optional<std::uint32_t> address;
  std::optional<int> bits;
  // Without a slash both stay empty and the text is refused; a second slash lands in the bits text
  // and fails there.
  if (slash != std::string_view::npos) {
    address = ParseIPv4(text.substr(0, slash));
    bits = ParseBits(text.substr(slash + 1));
  }
  if (!address || !bits) return Error{"invalid CIDR address: " + std::string(text)};
  IPv4Prefix prefix;
  prefix.address = *address;
  prefix.bits = *bits;
  return prefix;
}

}  // namespace corvane::routeros
