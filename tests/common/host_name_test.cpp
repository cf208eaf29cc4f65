// The one rule for router hosts: which texts are addresses or names, and
// which are refused.
#include "common/host_name.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace corvane {
namespace {

// Builds `count` labels of `size` letters joined by dots, with label i made of the letter 'a' + i
// % 26. Labels(3, 63) is 191 characters: runs of a, b and c.
std::string Labels(int count, std::size_t size) {
  std::string name;
  for (int i = 0; i < count; ++i) {
    if (i > 0) name += '.';
    name += std::string(size, static_cast<char>('a' + i % 26));
  }
  return name;
}

TEST(HostName, AcceptsAddressesAndNamesOnly) {
  using K = HostKind;
  // Three labels of 63, one of 61 and the dots between them: 253 characters.
  const std::string longest = Labels(3, 63) + "." + std::string(61, 'z');
  // Guards the arithmetic: 3 × 63 + 61 letters plus 3 dots.
  ASSERT_EQ(longest.size(), 253u);
  struct Case {
    std::string host;
    std::optional<HostKind> kind;
  };
  // A name of 253 characters passes with or without one trailing dot, while 254 characters or a
  // 64-character label fail, so the trailing dot is not counted in the length.
  const std::vector<Case> cases = {
      {"192.168.88.1", K::kIPv4},
      {"0.0.0.0", K::kIPv4},
      {"255.255.255.255", K::kIPv4},
      {"::1", K::kIPv6},
      {"[::1]", K::kIPv6},
      {"fe80::1%eth0", K::kIPv6},
      {"[fe80::1%2]", K::kIPv6},
      {"2001:db8::8:800:200c:417a", K::kIPv6},
      {"::ffff:192.0.2.1", K::kIPv6},
      {"router", K::kDnsName},
      {"localhost", K::kDnsName},
      {"Router-1.LAN", K::kDnsName},
      {"shop.example.", K::kDnsName},
      {"a", K::kDnsName},
      {"1router.example", K::kDnsName},
      {"xn--bcher-kva.example", K::kDnsName},
      {std::string(63, 'a') + ".example", K::kDnsName},
      {longest, K::kDnsName},
      {longest + ".", K::kDnsName},

      {"", std::nullopt},
      {".", std::nullopt},
      {"x,*", std::nullopt},
      {"*", std::nullopt},
      {"router?", std::nullopt},
      {"!router", std::nullopt},
      {"router lan", std::nullopt},
      {" router", std::nullopt},
      {"router\n", std::nullopt},
      {std::string("rou\0ter", 7), std::nullopt},
      {"under_score", std::nullopt},
      {"-router", std::nullopt},
      {"router-", std::nullopt},
      {"a.-b.c", std::nullopt},
      {"a..b", std::nullopt},
      {".router", std::nullopt},
      {"router..", std::nullopt},
      {"caf\xC3\xA9.example", std::nullopt},
      {std::string(64, 'a') + ".example", std::nullopt},
      {longest + "z", std::nullopt},
      {"[127.0.0.1]", std::nullopt},
      {"[router]", std::nullopt},
      {"[::1", std::nullopt},
      {"::1]", std::nullopt},
      {"[]", std::nullopt},
      {"[[::1]]", std::nullopt},
      {"[::1]:8728", std::nullopt},
      {"127.0.0.1:8728", std::nullopt},
      {"fe80::1%", std::nullopt},
      {"fe80::1%a,*", std::nullopt},
      {"fe80::1%eth 0", std::nullopt},
      {"fe80::1%" + std::string(16, 'e'), std::nullopt},
      {"1:2:3:4:5:6:7:8:9", std::nullopt},
      {"user@router", std::nullopt},
      {"router/24", std::nullopt},
      // Numbers that are not dotted-decimal addresses, but that a resolver
      // would take for one, or that only an address typed wrong looks like.
      {"256.1.1.1", std::nullopt},
      {"1.2.3.4.5", std::nullopt},
      {"10.0.0", std::nullopt},
      {"127.1", std::nullopt},
      {"2130706433", std::nullopt},
      {"0x7f.0.0.1", std::nullopt},
      {"1.0x7f", std::nullopt},
      {"010.0.0.1", std::nullopt},
  };
  // Each case checks both entry points together: IsValidHost must be true exactly when
  // ClassifyHost returns a kind.
  for (const auto& c : cases) {
    // The quotes make leading spaces and trailing newlines visible in a failure.
    SCOPED_TRACE("host \"" + c.host + "\"");
    EXPECT_EQ(ClassifyHost(c.host), c.kind);
    EXPECT_EQ(IsValidHost(c.host), c.kind.has_value());
  }
}

// Only a bracketed address loses its brackets. Unbracketed addresses and names come back
// unchanged, and the zone after % stays part of the result.
TEST(HostName, BareHostDropsTheBracketsOfAnAddressOnly) {
  EXPECT_EQ(BareHost("[::1]"), "::1");
  EXPECT_EQ(BareHost("[fe80::1%eth0]"), "fe80::1%eth0");
  EXPECT_EQ(BareHost("::1"), "::1");
  EXPECT_EQ(BareHost("127.0.0.1"), "127.0.0.1");
  EXPECT_EQ(BareHost("router.lan"), "router.lan");
}

// An IPv6 address, zone included, is bracketed before the colon and port so the port cannot be
// read as part of the address. IPv4 addresses and names are joined as they are.
TEST(HostName, JoinHostPortBracketsOnlyAnIPv6Address) {
  EXPECT_EQ(JoinHostPort("::1", 8729), "[::1]:8729");
  EXPECT_EQ(JoinHostPort("fe80::1%eth0", 22), "[fe80::1%eth0]:22");
  EXPECT_EQ(JoinHostPort("192.168.88.1", 8728), "192.168.88.1:8728");
  EXPECT_EQ(JoinHostPort("router.lan", 22), "router.lan:22");
}

}  // namespace
}  // namespace corvane
