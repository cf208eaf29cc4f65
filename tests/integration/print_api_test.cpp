// Printing over the real executable against the simulator: the hotspot login
// link that voucher QR codes may carry, read from the router's hotspot server,
// its profile and its interface address; and the header line every printed
// voucher shares, who may read and set it, what it refuses and that it stays.
#include <gtest/gtest.h>

#include <string>

#include "corvane_process.h"
#include "http_client.h"
#include "router_api_fixture.h"
#include "routersim/simulator.h"

namespace corvane::itest {
namespace {

class PrintTest : public RouterApiTest {
 protected:
  void SetUp() override {}

  // The simulator's one hotspot server profile besides "default", with the
  // given attributes.
  void SetProfile(const routersim::Attributes& attrs) {
    const auto rows = sim_->Table("/ip/hotspot/profile");
    for (const auto& row : rows) {
      if (row.Get("name") == "hs-print") {
        ASSERT_TRUE(sim_->Set("/ip/hotspot/profile", row.Get(".id"), attrs));
        return;
      }
    }
    routersim::Attributes named = attrs;
    named.emplace_back("name", "hs-print");
    sim_->Add("/ip/hotspot/profile", named);
  }
};

TEST_F(PrintTest, LoginLinkFollowsTheHotspotProfile) {
  AddAdminAndSeller();
  StartAll(RunOptions().Args({"-trust-local=false"}));
  const Headers seller = SignIn(kSellerName, kSellerPassword);
  // The seller works on the site the admin saved.
  ConnectAs(seller, SaveRouter(SignIn(kAdminName, kAdminPassword)));
  WaitForExpiryInstall();

  // Without a hotspot server nothing says where guests log in.
  Response none = CallAs(seller, "GET", "/api/hotspot/login-link");
  EXPECT_EQ(none.status, 200);
  EXPECT_EQ(none.body, "{\"http_pap\":false,\"login_by\":\"\",\"login_url\":\"\"}\n");

  sim_->Add("/ip/address", {{"address", "10.5.50.1/24"}, {"interface", "ether5"}});
  SetProfile({});
  sim_->Add("/ip/hotspot",
            {{"name", "hotspot1"}, {"interface", "ether5"}, {"profile", "hs-print"}});

  const struct {
    routersim::Attributes profile;
    const char* answer;
  } cases[] = {
      // The simulator's defaults: no DNS name, no hotspot address, no PAP.
      {{{"dns-name", ""}, {"login-by", "cookie,http-chap"}},
       R"({"http_pap":false,"login_by":"cookie,http-chap","login_url":"http://10.5.50.1/login"})"},
      {{{"dns-name", "wifi.example.lan"}, {"login-by", "http-pap,cookie"}},
       R"({"http_pap":true,"login_by":"http-pap,cookie","login_url":"http://wifi.example.lan/login"})"},
      {{{"dns-name", "hotspot.lan"}, {"login-by", "cookie,http-chap,http-pap"}},
       R"({"http_pap":true,"login_by":"cookie,http-chap,http-pap","login_url":"http://hotspot.lan/login"})"},
      // "http-papx" is not "http-pap".
      {{{"dns-name", "hotspot.lan"}, {"login-by", "http-papx,mac"}},
       R"({"http_pap":false,"login_by":"http-papx,mac","login_url":"http://hotspot.lan/login"})"},
      // A name that would change where the link leads is not used.
      {{{"dns-name", "evil.example/x?a=@"}, {"login-by", "http-pap"}},
       R"({"http_pap":true,"login_by":"http-pap","login_url":"http://10.5.50.1/login"})"},
      // The profile's own hotspot address wins over the interface's.
      {{{"dns-name", ""}, {"hotspot-address", "10.5.50.254"}, {"login-by", "http-pap"}},
       R"({"http_pap":true,"login_by":"http-pap","login_url":"http://10.5.50.254/login"})"},
  };
  for (const auto& c : cases) {
    SetProfile(c.profile);
    Response r = CallAs(seller, "GET", "/api/hotspot/login-link");
    EXPECT_EQ(r.status, 200);
    EXPECT_EQ(r.body, std::string(c.answer) + "\n");
  }
}

TEST_F(PrintTest, HeaderIsSetByAdminsReadByAllAndKept) {
  AddAdminAndSeller();
  StartAll(RunOptions().Args({"-trust-local=false"}));
  const Headers admin = SignIn(kAdminName, kAdminPassword);
  const Headers seller = SignIn(kSellerName, kSellerPassword);

  EXPECT_EQ(CallAs(seller, "GET", "/api/settings/print").body, "{\"header\":\"\"}\n");
  EXPECT_EQ(CallAs(seller, "PUT", "/api/settings/print", R"({"header":"x"})").status, 403);

  const std::string sixty_four(64, 'w');
  std::string accents;
  for (int i = 0; i < 64; ++i) accents += "\u00e9";
  const struct {
    std::string body;
    int status;
    std::string answer;
  } cases[] = {
      {R"({"header":"Café <Corner> & Wi-Fi: CafeNet"})", 200,
       "{\"header\":\"Café \\u003cCorner\\u003e \\u0026 Wi-Fi: CafeNet\"}\n"},
      {R"({"header":")" + sixty_four + R"("})", 200, "{\"header\":\"" + sixty_four + "\"}\n"},
      // Characters, not bytes, are counted.
      {R"({"header":")" + accents + R"("})", 200, "{\"header\":\"" + accents + "\"}\n"},
      {R"({"header":")" + sixty_four + R"(w"})", 400,
       R"({"message":"header must be at most 64 characters of text on one line"})"},
      {R"({"header":"two\nlines"})", 400,
       R"({"message":"header must be at most 64 characters of text on one line"})"},
      {R"({"header":"tab\there"})", 400,
       R"({"message":"header must be at most 64 characters of text on one line"})"},
      {R"({"header":42})", 400, R"({"message":"invalid request body"})"},
      {"not json", 400, R"({"message":"invalid request body"})"},
      {R"({"header":"Corner Cafe · Wi-Fi CafeNet"})", 200,
       "{\"header\":\"Corner Cafe · Wi-Fi CafeNet\"}\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.body);
    Response r = CallAs(admin, "PUT", "/api/settings/print", c.body);
    EXPECT_EQ(r.status, c.status);
    EXPECT_EQ(r.body, c.answer);
  }
  const std::string kept = "{\"header\":\"Corner Cafe · Wi-Fi CafeNet\"}\n";
  EXPECT_EQ(CallAs(seller, "GET", "/api/settings/print").body, kept);

  Response audit = CallAs(admin, "GET", "/api/audit?action=print-settings-set");
  EXPECT_NE(audit.body.find("header Corner Cafe · Wi-Fi CafeNet"), std::string::npos) << audit.body;

  // A restart keeps it.
  server_.reset();
  auto server = Server::Start(sandbox_, RunOptions().Args({"-trust-local=false"}));
  ASSERT_TRUE(server) << server.error().message;
  server_ = std::move(*server);
  EXPECT_EQ(CallAs(SignIn(kSellerName, kSellerPassword), "GET", "/api/settings/print").body, kept);
}

}  // namespace
}  // namespace corvane::itest
