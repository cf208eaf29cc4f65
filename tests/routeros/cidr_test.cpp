// CIDR parsing and the hotspot network derived from it.
#include "routeros/cidr.h"

#include <gtest/gtest.h>

#include "routeros/hotspot_setup.h"

namespace corvane::routeros {
namespace {

TEST(ParseCIDRTest, AcceptsCanonicalIPv4AndKeepsHostBits) {
  struct Case {
    const char* text;
    const char* address;
    const char* network;
  };
  for (const Case& c :
       {Case{"192.168.21.1/24", "192.168.21.1", "192.168.21.0/24"},
        Case{"10.5.50.1/8", "10.5.50.1", "10.0.0.0/8"}, Case{"0.0.0.0/0", "0.0.0.0", "0.0.0.0/0"},
        Case{"255.255.255.255/32", "255.255.255.255", "255.255.255.255/32"},
        Case{"172.16.200.9/20", "172.16.200.9", "172.16.192.0/20"},
        Case{"10.0.0.7/31", "10.0.0.7", "10.0.0.6/31"},
        Case{"192.168.1.1/024", "192.168.1.1", "192.168.1.0/24"}}) {
    SCOPED_TRACE(c.text);
    auto p = ParseCIDR(c.text);
    // On failure the parser's own message is printed, so a broken case shows why it was refused.
    ASSERT_TRUE(p) << p.error().message;
    EXPECT_EQ(p->AddressText(), c.address);
    EXPECT_EQ(p->NetworkText(), c.network);
  }
}

// Every refusal carries the same fixed prefix followed by the input exactly as given, the empty
// string included. The list covers missing, out-of-range, signed, spaced and overflowing prefixes,
// octets with leading zeros, wrong octet counts, IPv6 and zone forms, and surrounding whitespace.
TEST(ParseCIDRTest, RefusesWhatAStrictParserRefuses) {
  for (const char* text : {"192.168.21.1",
                           "192.168.21.1/",
                           "192.168.21.1/33",
                           "192.168.21.1/-1",
                           "192.168.21.1/+8",
                           "192.168.21.1/2 4",
                           " 192.168.21.1/24",
                           "192.168.21.1/24 ",
                           "192.168.021.1/24",
                           "00.1.2.3/8",
                           "256.1.1.1/8",
                           "1.2.3/24",
                           "1.2.3.4.5/24",
                           "1..2.3/24",
                           "1.2.3.4/24/1",
                           "+1.2.3.4/8",
                           "fe80::1/64",
                           "::ffff:10.0.0.1/104",
                           "1.2.3.4%eth0/24",
                           "",
                           "/24",
                           "a.b.c.d/8",
                           "192.168.21.1/99999999999999999999"}) {
    SCOPED_TRACE(text);
    auto p = ParseCIDR(text);
    ASSERT_FALSE(p);
    EXPECT_EQ(p.error().message, std::string("invalid CIDR address: ") + text);
  }
}

// Unparseable text comes back unchanged rather than as an error. A /32 network is the address
// itself.
TEST(NetworkFromCIDRTest, ClearsHostBitsOrReturnsTheInputUnchanged) {
  EXPECT_EQ(NetworkFromCIDR("192.168.21.1/24"), "192.168.21.0/24");
  EXPECT_EQ(NetworkFromCIDR("10.5.50.77/16"), "10.5.0.0/16");
  EXPECT_EQ(NetworkFromCIDR("10.5.50.77/32"), "10.5.50.77/32");
  EXPECT_EQ(NetworkFromCIDR("192.168.21.1"), "192.168.21.1");
  EXPECT_EQ(NetworkFromCIDR("not an address"), "not an address");
}

}  // namespace
}  // namespace corvane::routeros
