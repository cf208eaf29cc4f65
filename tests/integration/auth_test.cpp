// Connecting the real executable to the simulator, and the saved router
// profiles, over HTTP on loopback.
#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <sstream>
#include <thread>
#include <tuple>
#include <vector>

#include "corvane_process.h"
#include "db/db.h"
#include "db/profiles.h"
#include "http_client.h"
#include "router_api_fixture.h"
#include "routersim/simulator.h"

namespace corvane::itest {
namespace {

using AuthTest = RouterApiTest;

TEST_F(AuthTest, ConnectStatusDisconnect) {
  EXPECT_EQ(Call("GET", "/api/auth/status").body,
            "{\"connected\":false,\"host\":\"\",\"site_id\":null,\"site_name\":\"\"}\n");
  Response refused = Call("GET", "/api/interfaces");
  EXPECT_EQ(refused.status, 503);
  EXPECT_EQ(refused.body, R"({"message":"not connected to router"})");

  Response wrong = Call("POST", "/api/auth/connect", ConnectBody("nope"));
  EXPECT_EQ(wrong.status, 502);
  EXPECT_EQ(
      wrong.body,
      R"x({"message":"connection failed: could not login: from RouterOS device: invalid user name or password (6)"})x");
  EXPECT_EQ(Call("GET", "/api/auth/status").body,
            "{\"connected\":false,\"host\":\"\",\"site_id\":null,\"site_name\":\"\"}\n");

  Response ok = Call("POST", "/api/auth/connect", ConnectBody());
  EXPECT_EQ(ok.status, 200);
  EXPECT_EQ(ok.Header("Content-Type"), "application/json");
  EXPECT_EQ(ok.body,
            "{\"connected\":true,\"host\":\"127.0.0.1\",\"site_id\":null,\"site_name\":\"\"}\n");
  EXPECT_EQ(Call("GET", "/api/auth/status").body,
            "{\"connected\":true,\"host\":\"127.0.0.1\",\"site_id\":null,\"site_name\":\"\"}\n");

  // Every connect installs the router-side expiry cleanup in the background.
  WaitForExpiryInstall();
  ASSERT_EQ(sim_->Table("/system/script").size(), 1u);
  EXPECT_EQ(sim_->Table("/system/script")[0].Get("name"), "voucher-expiry-cleanup");

  EXPECT_EQ(Call("POST", "/api/auth/disconnect").status, 204);
  EXPECT_EQ(Call("GET", "/api/auth/status").body,
            "{\"connected\":false,\"host\":\"\",\"site_id\":null,\"site_name\":\"\"}\n");
  EXPECT_EQ(Call("GET", "/api/interfaces").status, 503);
}

TEST_F(AuthTest, DefaultPortsFollowTls) {
  // Nothing listens on 127.0.0.9, so the answer names the port that was dialled.
  const struct {
    std::string body;
    std::string port;
  } cases[] = {
      {R"({"host":"127.0.0.9","username":"a"})", "8728"},
      {R"({"host":"127.0.0.9","username":"a","tls":true})", "8729"},
      {R"({"host":"127.0.0.9","username":"a","port":0,"tls":true})", "8729"},
      {R"({"host":"127.0.0.9","username":"a","port":1234})", "1234"},
  };
  for (const auto& c : cases) {
    Response r = Call("POST", "/api/auth/connect", c.body);
    EXPECT_EQ(r.status, 502) << c.body;
    EXPECT_NE(r.body.find("connection failed: could not connect to router os: dial tcp 127.0.0.9:" +
                          c.port + ":"),
              std::string::npos)
        << r.body;
  }
  EXPECT_EQ(Call("POST", "/api/auth/connect", R"({"port":"8728"})").body,
            R"({"message":"invalid request body"})");
  EXPECT_EQ(Call("POST", "/api/auth/disconnect").status, 204);
}

TEST_F(AuthTest, SavedProfiles) {
  EXPECT_EQ(Call("GET", "/api/router-profiles").body, "[]\n");

  Response created = Call("POST", "/api/router-profiles",
                          R"({"id":77,"name":"Shop","host":"127.0.0.1","port":0,)"
                          R"("username":"admin","password":"router-pw-7391","tls":true})");
  EXPECT_EQ(created.status, 201);
  // A TLS profile without a port takes the API's TLS port.
  EXPECT_EQ(created.body,
            "{\"id\":1,\"name\":\"Shop\",\"host\":\"127.0.0.1\",\"port\":8729,"
            "\"username\":\"admin\",\"tls\":true,\"tls_pinned\":false}\n");
  Response listed = Call("GET", "/api/router-profiles");
  EXPECT_EQ(listed.body, "[" + created.body.substr(0, created.body.size() - 1) + "]\n");

  Response usable =
      Call("POST", "/api/router-profiles",
           R"({"name":"Sim","host":"127.0.0.1","port":)" + std::to_string(sim_->port()) +
               R"(,"username":"admin","password":"router-pw-7391"})");
  ASSERT_EQ(usable.status, 201);
  // The profile's values win over whatever else the body carries.
  Response via_profile = Call("POST", "/api/auth/connect",
                              R"({"profile_id":2,"host":"10.9.9.9","password":"x","tls":true})");
  EXPECT_EQ(via_profile.status, 200) << via_profile.body;
  EXPECT_EQ(via_profile.body,
            "{\"connected\":true,\"host\":\"127.0.0.1\",\"site_id\":2,\"site_name\":\"Sim\"}\n");

  EXPECT_EQ(Call("POST", "/api/auth/connect", R"({"profile_id":99})").body,
            R"({"message":"profile not found"})");
  EXPECT_EQ(Call("GET", "/api/auth/status").body,
            "{\"connected\":true,\"host\":\"127.0.0.1\",\"site_id\":2,\"site_name\":\"Sim\"}\n");

  Response bad_id = Call("DELETE", "/api/router-profiles/abc");
  EXPECT_EQ(bad_id.status, 400);
  EXPECT_EQ(bad_id.body, R"({"message":"invalid id"})");
  EXPECT_EQ(Call("DELETE", "/api/router-profiles/999").status, 204);
  EXPECT_EQ(Call("DELETE", "/api/router-profiles/1").status, 204);
  Response after = Call("GET", "/api/router-profiles");
  EXPECT_EQ(after.body.find("\"Shop\""), std::string::npos);

  // The password is at rest in the database file, but never in clear text.
  std::ifstream file(sandbox_.DataDir() / "corvane.db", std::ios::binary);
  std::stringstream bytes;
  bytes << file.rdbuf();
  EXPECT_FALSE(bytes.str().empty());
  EXPECT_EQ(bytes.str().find(kRouterPassword), std::string::npos);
}

// A router host is an IP address or a DNS name. Anything else is refused
// before a dial or a stored row: at the connect, for a profile, and for a
// profile saved before hosts were checked.
TEST_F(AuthTest, HostsMustBeAddressesOrNames) {
  const std::string port = std::to_string(sim_->port());
  const std::string refused[] = {"",           "x,*",          "router lan", "under_score",
                                 "-router",    "a..b",         "256.1.1.1",  "[127.0.0.1]",
                                 "[::1]:8728", "127.0.0.1:80", "router\n",   "fe80::1%a,*"};
  for (const auto& host : refused) {
    SCOPED_TRACE("host \"" + host + "\"");
    std::string escaped = "\"";
    for (const char c : host) escaped += c == '\n' ? std::string("\\n") : std::string(1, c);
    escaped += "\"";
    for (const char* target : {"/api/auth/connect", "/api/router-profiles"}) {
      std::string body = R"({"name":"R","host":)";
      body.append(escaped).append(R"(,"port":)").append(port);
      body.append(R"(,"username":"admin","password":")").append(kRouterPassword).append("\"}");
      const Response r = Call("POST", target, body);
      EXPECT_EQ(r.status, 400) << target;
      EXPECT_EQ(r.body, R"({"message":"invalid host"})") << target;
    }
  }
  EXPECT_EQ(Call("GET", "/api/router-profiles").body, "[]\n");
  EXPECT_EQ(sim_->ActiveConnections(), 0);
  EXPECT_EQ(Call("GET", "/api/auth/status").body,
            "{\"connected\":false,\"host\":\"\",\"site_id\":null,\"site_name\":\"\"}\n");

  // Accepted forms: a name is dialled as it is, an IPv6 address typed in
  // brackets is used and kept without them.
  const Response by_name =
      Call("POST", "/api/auth/connect",
           R"({"host":"localhost","port":)" + port + R"(,"username":"admin","password":")" +
               kRouterPassword + "\"}");
  EXPECT_EQ(by_name.status, 200) << by_name.body;
  EXPECT_EQ(by_name.body,
            "{\"connected\":true,\"host\":\"localhost\",\"site_id\":null,\"site_name\":\"\"}\n");
  WaitForExpiryInstall();
  const Response bracketed =
      Call("POST", "/api/router-profiles", R"({"name":"Six","host":"[::1]","username":"admin"})");
  EXPECT_EQ(bracketed.status, 201) << bracketed.body;
  EXPECT_EQ(bracketed.body,
            "{\"id\":1,\"name\":\"Six\",\"host\":\"::1\",\"port\":8728,"
            "\"username\":\"admin\",\"tls\":false,\"tls_pinned\":false}\n");
  const Response named = Call("POST", "/api/router-profiles",
                              R"({"name":"Lan","host":"Router-1.lan.","username":"admin"})");
  EXPECT_EQ(named.status, 201) << named.body;
  EXPECT_NE(named.body.find("\"host\":\"Router-1.lan.\""), std::string::npos) << named.body;

  // A profile stored by an older build, before hosts were checked, is not
  // dialled either.
  {
    auto paths = db::DataPathsIn(sandbox_.DataDir().string());
    ASSERT_TRUE(paths) << paths.error().message;
    auto store = db::Init(*paths);
    ASSERT_TRUE(store) << store.error().message;
    models::RouterProfile old;
    old.name = "Old";
    old.port = sim_->port();
    old.username = "admin";
    old.password = kRouterPassword;
    auto stored = db::CreateRouterProfile(**store, old);
    ASSERT_TRUE(stored) << stored.error().message;
    const Response r =
        Call("POST", "/api/auth/connect", R"({"profile_id":)" + std::to_string(stored->id) + "}");
    EXPECT_EQ(r.status, 400);
    EXPECT_EQ(r.body, R"({"message":"invalid host"})");
  }
  // The refused connects left the session as it was.
  EXPECT_EQ(Call("GET", "/api/auth/status").body,
            "{\"connected\":true,\"host\":\"localhost\",\"site_id\":null,\"site_name\":\"\"}\n");
}

TEST_F(AuthTest, DroppedRouterAnswers503AndPathValuesArriveDecoded) {
  EXPECT_EQ(Call("POST", "/api/auth/connect", R"({"profile_id":1.5})").body,
            R"({"message":"invalid request body"})");
  ASSERT_EQ(Call("POST", "/api/auth/connect", ConnectBody()).status, 200);

  // Percent-encoded slashes, blanks and non-ASCII reach the router decoded.
  sim_->ClearCommands();
  Response missing = Call("DELETE", "/api/vouchers/A%2FB%20%C3%A9");
  EXPECT_EQ(missing.status, 500);
  EXPECT_EQ(missing.body, "{\"message\":\"voucher A/B \xC3\xA9 not found\"}");
  bool seen = false;
  for (const auto& cmd : sim_->Commands()) {
    if (cmd == routersim::Command{"/ip/hotspot/user/print", "?name=A/B \xC3\xA9"}) seen = true;
  }
  EXPECT_TRUE(seen);

  // Let the background expiry-cleanup install finish first: once it has added
  // the scheduler entry, one more answered request shows that its last reply
  // was read too (commands run in arrival order).
  WaitForExpiryInstall();
  ASSERT_EQ(Call("GET", "/api/interfaces").status, 200);

  // The router goes away: the command that meets the closed connection fails,
  // and from then on every router endpoint answers 503, whatever its body.
  sim_->DropAllConnections();
  Response first = Call("GET", "/api/interfaces");
  EXPECT_EQ(first.status, 500) << first.body;
  for (const auto& [method, target, body] :
       std::vector<std::tuple<std::string, std::string, std::string>>{
           {"GET", "/api/interfaces", ""},
           {"POST", "/api/vouchers/generate", "{not json"},
           {"PUT", "/api/profiles/x", R"({"rate_limit":1})"}}) {
    Response r = Call(method, target, body);
    EXPECT_EQ(r.status, 503) << method << " " << target;
    EXPECT_EQ(r.body, R"({"message":"not connected to router"})");
  }
  EXPECT_EQ(Call("GET", "/api/auth/status").body,
            "{\"connected\":false,\"host\":\"\",\"site_id\":null,\"site_name\":\"\"}\n");
}

}  // namespace
}  // namespace corvane::itest
