// The hotspot's login address and whether its login methods take a password
// in a link, from what the router printed.
#include "routeros/hotspot_login.h"

#include <gtest/gtest.h>

namespace corvane::routeros {
namespace {

TEST(HotspotLogin, UrlFromNameElseAddress) {
  const struct {
    HotspotLogin login;
    const char* url;
  } cases[] = {
      {{.dns_name = "hotspot.lan", .address = "10.5.50.1", .login_by = ""},
       "http://hotspot.lan/login"},
      {{.dns_name = "", .address = "10.5.50.1", .login_by = ""}, "http://10.5.50.1/login"},
      {{.dns_name = "a b", .address = "10.5.50.1", .login_by = ""}, "http://10.5.50.1/login"},
      {{.dns_name = "x.lan/@y", .address = "", .login_by = ""}, ""},
      {{.dns_name = ".lan", .address = "", .login_by = ""}, ""},
      {{.dns_name = "127.1", .address = "10.5.50.1", .login_by = ""}, "http://10.5.50.1/login"},
      {{.dns_name = "wifi-.lan", .address = "10.5.50.1", .login_by = ""}, "http://10.5.50.1/login"},
      {{.dns_name = "10.5.50.2", .address = "10.5.50.1", .login_by = ""}, "http://10.5.50.2/login"},
      {{.dns_name = "", .address = "", .login_by = ""}, ""},
  };
  for (const auto& c : cases) EXPECT_EQ(LoginUrl(c.login), c.url) << c.login.dns_name;
}

// LoginByAllows matches whole comma-separated entries only. "http-papx" and "http-pa" do not count
// as "http-pap", an empty list allows nothing, and the empty entries around ",http-pap," do not
// stop the match.
TEST(HotspotLogin, LoginByListsWholeMethods) {
  const struct {
    const char* login_by;
    bool pap;
  } cases[] = {
      {"http-pap", true},          {"cookie,http-pap", true}, {"http-pap,cookie", true},
      {"cookie,http-chap", false}, {"http-papx", false},      {"", false},
      {",http-pap,", true},        {"http-pa", false},
  };
  for (const auto& c : cases) EXPECT_EQ(LoginByAllows(c.login_by, "http-pap"), c.pap) << c.login_by;
}

}  // namespace
}  // namespace corvane::routeros
