// IPv4 networks in CIDR text form ("192.168.21.1/24"), parsed as strictly as
// the usual network libraries do, so that what the operator types is either
// refused here or understood by the router exactly as written.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "common/result.h"

namespace corvane::routeros {

// An address together with its prefix length; the host bits of `address` are
// kept, so that the gateway ("192.168.21.1") and the network
// ("192.168.21.0/24") both come from the same value.
struct IPv4Prefix {
  std::uint32_t address = 0;  // host byte order
  int bits = 0;               // 0..32

  [[nodiscard]] std::uint32_t Mask() const {
    return bits == 0 ? 0 : ~std::uint32_t{0} << (32 - bits);
  }
  [[nodiscard]] std::uint32_t Network() const { return address & Mask(); }
  [[nodiscard]] bool Contains(std::uint32_t ip) const { return (ip & Mask()) == Network(); }
  // "192.168.21.1"
  [[nodiscard]] std::string AddressText() const;
  // "192.168.21.0/24"
  [[nodiscard]] std::string NetworkText() const;
};

// Dotted-quad text of a host-order address.
std::string FormatIPv4(std::uint32_t address);

// Accepts exactly "a.b.c.d/n": four decimal octets 0..255 without signs, blanks
// or leading zeros, and a decimal prefix length 0..32. IPv6 networks are
// refused like any other malformed text, since the router's address menu the
// result is used with is IPv4-only. The error reads
// "invalid CIDR address: <text>".
Result<IPv4Prefix> ParseCIDR(std::string_view text);

}  // namespace corvane::routeros
