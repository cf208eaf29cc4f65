// The hotspot endpoints of the real executable against the simulated router:
// the exact answers, and the exact commands the router receives.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <thread>

#include "corvane_process.h"
#include "http_client.h"
#include "router_api_fixture.h"
#include "routersim/simulator.h"

namespace corvane::itest {
namespace {

using routersim::Command;

// Compared byte for byte with the 503 body. Error bodies in these tests carry no trailing line
// feed, while the JSON of successful answers ends in "\n".
constexpr char kNotConnected[] = R"({"message":"not connected to router"})";
constexpr char kInvalidBody[] = R"({"message":"invalid request body"})";

// Puts the message in unescaped, so it only suits messages without quotes or backslashes. For
// example, ErrorBody("password is required") gives {"message":"password is required"}.
std::string ErrorBody(const std::string& message) {
  return R"({"message":")" + message + R"("})";
}

// The answer expected for one router entry: every attribute as a text member,
// in ascending name order. Only for values that need no escaping.
std::string FreeForm(const routersim::Entry& entry) {
  // Sorts a copy so the entry itself is untouched. Pairs order by name first, so the members come
  // out in ascending name order. For example, ".id" sorts before "name" because '.' is below the
  // letters.
  auto attributes = entry.attributes;
  std::sort(attributes.begin(), attributes.end());
  std::string out = "{";
  for (const auto& [name, value] : attributes) {
    // The buffer starts as "{", so a size above 1 means a member is already written and a comma is
    // needed. An entry with no attributes yields "{}".
    if (out.size() > 1) out += ",";
    out += "\"" + name + "\":\"" + value + "\"";
  }
  return out + "}";
}

// Adds a shorthand for the setup endpoint, which several tests call with only a body.
class HotspotApiTest : public RouterApiTest {
 protected:
  Response Setup(const std::string& body) { return Call("POST", "/api/hotspot/setup", body); }
};

class ConnectedTest : public HotspotApiTest {
 protected:
  // Every test on this fixture starts with the router connected. The connect is skipped when the
  // base set-up already failed fatally, since the fixture could not be used then.
  void SetUp() override {
    HotspotApiTest::SetUp();
    if (!HasFatalFailure()) ConnectRouter();
  }
};

// A complete, valid setup request, used wherever a test needs a configured hotspot. Its masquerade
// flag is why exactly one NAT rule is expected afterwards.
constexpr char kSetupBody[] =
    R"({"interface":"ether1","local_address":"10.5.50.1/24","masquerade":true,)"
    R"("address_pool":"10.5.50.10-10.5.50.100","dns_servers":"9.9.9.9","dns_name":"login.net"})";

// Each body below is malformed or of the wrong type, so a 503 rather than a 400 shows that the
// connection check runs before the body is parsed. The same holds both before the first connect
// and after a disconnect.
TEST_F(HotspotApiTest, EveryEndpointNeedsAConnectedRouterBeforeReadingTheBody) {
  const struct {
    const char* method;
    const char* target;
    const char* body;
  } cases[] = {
      {"GET", "/api/interfaces", ""},
      {"GET", "/api/hotspot/admin?name=boss", ""},
      {"POST", "/api/hotspot/admin", "{not json"},
      {"POST", "/api/hotspot/setup", "{\"interface\":7}"},
      {"GET", "/api/hotspot/server", ""},
      {"PUT", "/api/hotspot/server", "[1,"},
      {"GET", "/api/hotspot/ssid", ""},
      {"PUT", "/api/hotspot/ssid", "{\"ssid\":false}"},
      {"GET", "/api/hotspot/diag", ""},
      {"POST", "/api/settings/password", "nope"},
  };
  // Repeats the whole table, so the two phases are checked identically.
  auto check = [&](const char* when) {
    for (const auto& c : cases) {
      Response r = Call(c.method, c.target, c.body);
      EXPECT_EQ(r.status, 503) << when << ": " << c.method << " " << c.target;
      EXPECT_EQ(r.body, kNotConnected) << when << ": " << c.target;
    }
  };
  check("before any connect");
  ConnectRouter();
  // The disconnect answers 204, and afterwards the endpoints must refuse again as if no connect
  // had happened.
  EXPECT_EQ(Call("POST", "/api/auth/disconnect").status, 204);
  check("after a disconnect");
}

// A missing name and an empty name both look up "admin". A percent-encoded name reaches the router
// query decoded, so "front%20desk" is sent as "front desk".
TEST_F(ConnectedTest, AdminLookupDefaultsToAdminAndNeverShowsThePassword) {
  const struct {
    const char* target;
    const char* looked_up;
  } cases[] = {
      {"/api/hotspot/admin", "admin"},
      {"/api/hotspot/admin?name=", "admin"},
      {"/api/hotspot/admin?name=front%20desk", "front desk"},
  };
  for (const auto& c : cases) {
    // Clears the recorded commands, so each case is compared against only the commands of its own
    // call.
    sim_->ClearCommands();
    Response r = Call("GET", c.target);
    EXPECT_EQ(r.status, 200) << c.target;
    EXPECT_EQ(r.body, "{\"exists\":false}\n") << c.target;
    const std::vector<Command> expected = {
        {"/ip/hotspot/user/print", std::string("?name=") + c.looked_up}};
    EXPECT_EQ(sim_->Commands(), expected) << c.target;
  }

  // The row carries a password. The expected answer lists only exists, name and profile, so the
  // password must never appear.
  sim_->Add("/ip/hotspot/user", {{"name", "front desk"}, {"password", "s3cret"}});
  Response found = Call("GET", "/api/hotspot/admin?name=front%20desk");
  EXPECT_EQ(found.Header("Content-Type"), "application/json");
  EXPECT_EQ(found.body, "{\"exists\":true,\"name\":\"front desk\",\"profile\":\"default\"}\n");
}

// A missing or empty password gives a named message. A wrongly typed field or an empty body gives
// the generic invalid-body answer. No refused case may send anything to the router.
TEST_F(ConnectedTest, AdminWriteNeedsAPasswordAndDefaultsTheName) {
  const struct {
    const char* body;
    std::string answer;
  } refused[] = {
      {"{}", ErrorBody("password is required")},
      {R"({"name":"boss","password":""})", ErrorBody("password is required")},
      {R"({"password":12})", kInvalidBody},
      {"", kInvalidBody},
  };
  for (const auto& c : refused) {
    Response r = Call("POST", "/api/hotspot/admin", c.body);
    EXPECT_EQ(r.status, 400) << c.body;
    EXPECT_EQ(r.body, c.answer) << c.body;
  }
  EXPECT_TRUE(sim_->Commands().empty());

  Response created = Call("POST", "/api/hotspot/admin", R"({"password":"pw-1"})");
  EXPECT_EQ(created.status, 200);
  EXPECT_EQ(created.body, "{\"name\":\"admin\",\"success\":true}\n");
  // The name defaults to "admin". The router is first asked whether the user exists, and only then
  // is the add sent with the password from the body.
  const std::vector<Command> expected = {
      {"/ip/hotspot/user/print", "?name=admin"},
      {"/ip/hotspot/user/add", "=name=admin", "=password=pw-1"},
  };
  EXPECT_EQ(sim_->Commands(), expected);
  ASSERT_EQ(sim_->Table("/ip/hotspot/user").size(), 1u);
  EXPECT_EQ(sim_->Table("/ip/hotspot/user")[0].Get("password"), "pw-1");

  // The simulated router refuses the unknown profile, and that arrives as a 500. The rfind(prefix,
  // 0) == 0 form tests only that the body starts with the prefix.
  Response unknown_profile =
      Call("POST", "/api/hotspot/admin", R"({"name":"boss","password":"x","profile":"gold"})");
  EXPECT_EQ(unknown_profile.status, 500);
  EXPECT_EQ(unknown_profile.body.rfind(R"({"message":"create admin user: )", 0), 0u)
      << unknown_profile.body;
}

// The checks run in a fixed order: body shape, then interface, then local_address, then
// address_pool. A body missing several fields reports only the first in that order, and every case
// is refused before any router command.
TEST_F(ConnectedTest, SetupValidatesInOrderBeforeTouchingTheRouter) {
  const struct {
    const char* body;
    std::string answer;
  } cases[] = {
      {"", kInvalidBody},
      {"[]", kInvalidBody},
      {R"({"interface":"ether1","masquerade":"yes"})", kInvalidBody},
      {"{}", ErrorBody("interface is required")},
      {R"({"local_address":"10.5.50.1/24","address_pool":"p"})",
       ErrorBody("interface is required")},
      {R"({"interface":"ether1"})", ErrorBody("local_address is required")},
      {R"({"interface":"ether1","address_pool":"p"})", ErrorBody("local_address is required")},
      // Presence only: an unparsable address still reaches the pool check.
      {R"({"interface":"ether1","local_address":"nonsense"})",
       ErrorBody("address_pool is required")},
  };
  for (const auto& c : cases) {
    Response r = Setup(c.body);
    EXPECT_EQ(r.status, 400) << c.body;
    EXPECT_EQ(r.body, c.answer) << c.body;
  }
  EXPECT_TRUE(sim_->Commands().empty());
}

TEST_F(ConnectedTest, SetupConflictLeavesTheRouterUnchanged) {
  // The simulated router has 192.168.88.1/24 on bridge1.
  Response r = Setup(
      R"({"interface":"ether1","local_address":"192.168.88.7/24","address_pool":"192.168.88.10-192.168.88.20"})");
  EXPECT_EQ(r.status, 500);
  EXPECT_EQ(r.body,
            "{\"message\":\"IP range 192.168.88.7/24 conflicts with existing address "
            "192.168.88.1/24 on interface \\\"bridge1\\\" \xE2\x80\x94 choose a different "
            "subnet\"}");
  const std::vector<Command> only_the_check = {{"/ip/address/print"}};
  EXPECT_EQ(sim_->Commands(), only_the_check);
  EXPECT_TRUE(sim_->Table("/ip/pool").empty());
  EXPECT_TRUE(sim_->Table("/ip/hotspot").empty());

  // An address without a prefix length passes the presence checks. It fails only later, when it is
  // parsed, and comes back as a 500 rather than a 400.
  Response bad_address = Setup(R"({"interface":"ether1","local_address":"10.5.50.1",)"
                               R"("address_pool":"10.5.50.10-10.5.50.100"})");
  EXPECT_EQ(bad_address.status, 500);
  EXPECT_EQ(bad_address.body.rfind(R"({"message":"invalid local_address \"10.5.50.1\": )", 0), 0u)
      << bad_address.body;
}

TEST_F(ConnectedTest, SetupThenInspectAndAdjustTheServer) {
  // With no hotspot server present, reading gives an empty object and adjusting it fails with a
  // 500.
  EXPECT_EQ(Call("GET", "/api/hotspot/server").body, "{}\n");
  Response none = Call("PUT", "/api/hotspot/server", "{}");
  EXPECT_EQ(none.status, 500);
  EXPECT_EQ(none.body, ErrorBody("no hotspot server found"));

  Response done = Setup(kSetupBody);
  ASSERT_EQ(done.status, 200) << done.body;
  EXPECT_EQ(done.Header("Content-Type"), "application/json");
  EXPECT_EQ(done.body, "{\"success\":true}\n");
  ASSERT_EQ(sim_->Table("/ip/hotspot").size(), 1u);
  EXPECT_EQ(sim_->Table("/ip/hotspot")[0].Get("interface"), "ether1");
  ASSERT_EQ(sim_->Table("/ip/firewall/nat").size(), 1u);

  const routersim::Entry server = sim_->Table("/ip/hotspot")[0];
  // Reading the server returns its router entry unchanged, as text members, which FreeForm
  // rebuilds for comparison.
  EXPECT_EQ(Call("GET", "/api/hotspot/server").body, FreeForm(server) + "\n");

  // Values must be strings, or null. The body must be an object. Names that are empty or that
  // contain "=" or start with "." would alter the router command, so they are rejected. Every
  // rejection happens before any router command.
  const struct {
    const char* body;
    int status;
    std::string answer;
  } refused[] = {
      {R"({"idle-timeout":5})", 400, kInvalidBody},
      {R"({"idle-timeout":"5m","disabled":false})", 400, kInvalidBody},
      {R"(["idle-timeout"])", 400, kInvalidBody},
      {"", 400, kInvalidBody},
      // Names that would retarget or reshape the router command.
      {R"({".id":"*9"})", 400, kInvalidBody},
      {R"({"name=x":"y"})", 400, kInvalidBody},
      {R"({"":"y"})", 400, kInvalidBody},
  };
  sim_->ClearCommands();
  for (const auto& c : refused) {
    Response r = Call("PUT", "/api/hotspot/server", c.body);
    EXPECT_EQ(r.status, c.status) << c.body;
    EXPECT_EQ(r.body, c.answer) << c.body;
  }
  EXPECT_TRUE(sim_->Commands().empty());

  // The id and the original attributes are taken from the entry as it was before any adjustment.
  const std::string id = server.Get(".id");
  // Even an empty object issues the print and a set carrying only the id. The answer is 204 with
  // no body and no Content-Type.
  Response bare = Call("PUT", "/api/hotspot/server", "{}");
  EXPECT_EQ(bare.status, 204);
  EXPECT_TRUE(bare.body.empty());
  EXPECT_FALSE(bare.Header("Content-Type").has_value());
  const std::vector<Command> only_id = {{"/ip/hotspot/print"}, {"/ip/hotspot/set", "=.id=" + id}};
  EXPECT_EQ(sim_->Commands(), only_id);

  // A null value sends nothing for that attribute, so login-timeout keeps its original value while
  // the other two change.
  EXPECT_EQ(Call("PUT", "/api/hotspot/server",
                 R"({"idle-timeout":"10m","addresses-per-mac":"1","login-timeout":null})")
                .status,
            204);
  const routersim::Entry changed = sim_->Table("/ip/hotspot")[0];
  EXPECT_EQ(changed.Get("idle-timeout"), "10m");
  EXPECT_EQ(changed.Get("addresses-per-mac"), "1");
  EXPECT_EQ(changed.Get("login-timeout"), server.Get("login-timeout"));

  // The router's own refusal comes back as its text.
  Response trap = Call("PUT", "/api/hotspot/server", R"({"no-such-attribute":"1"})");
  EXPECT_EQ(trap.status, 500);
  EXPECT_EQ(trap.body.rfind(R"({"message":"from RouterOS device: )", 0), 0u) << trap.body;
}

// Diag always answers with five members in a fixed order. Before setup, the first four are empty
// objects. The www entry is the third row of /ip/service, which the assert below confirms by name.
TEST_F(ConnectedTest, DiagnosticsHaveFiveObjectsInRecordOrder) {
  const std::string www = FreeForm(sim_->Table("/ip/service")[2]);
  ASSERT_NE(www.find("\"name\":\"www\""), std::string::npos);
  Response bare = Call("GET", "/api/hotspot/diag");
  EXPECT_EQ(bare.status, 200);
  EXPECT_EQ(bare.body,
            "{\"hotspot_server\":{},\"hotspot_profile\":{},\"dhcp_server\":{},"
            "\"dhcp_network\":{},\"ip_service_www\":" +
                www + "}\n");

  ASSERT_EQ(Setup(kSetupBody).status, 200);
  Response full = Call("GET", "/api/hotspot/diag");
  // After setup, the hotspot profile shown is the second row of the profile table, and the line
  // after checks that this row is the one named hsprof1.
  EXPECT_EQ(full.body,
            "{\"hotspot_server\":" + FreeForm(sim_->Table("/ip/hotspot")[0]) +
                ",\"hotspot_profile\":" + FreeForm(sim_->Table("/ip/hotspot/profile")[1]) +
                ",\"dhcp_server\":" + FreeForm(sim_->Table("/ip/dhcp-server")[0]) +
                ",\"dhcp_network\":" + FreeForm(sim_->Table("/ip/dhcp-server/network")[0]) +
                ",\"ip_service_www\":" + www + "}\n");
  EXPECT_NE(full.body.find("\"name\":\"hsprof1\""), std::string::npos);
}

TEST_F(ConnectedTest, SsidReadAndWrite) {
  EXPECT_EQ(Call("GET", "/api/hotspot/ssid").body, "{\"ssid\":\"MikroTik\"}\n");

  EXPECT_EQ(Call("PUT", "/api/hotspot/ssid", R"({"ssid":"Cafe <Free> & Co"})").status, 204);
  EXPECT_EQ(Call("GET", "/api/hotspot/ssid").body,
            "{\"ssid\":\"Cafe \\u003cFree\\u003e \\u0026 Co\"}\n");

  sim_->ClearCommands();
  // An empty object clears the SSID: the set sends "=ssid=" with nothing after it.
  Response cleared = Call("PUT", "/api/hotspot/ssid", "{}");
  EXPECT_EQ(cleared.status, 204);
  const std::string id = sim_->Table("/interface/wireless")[0].Get(".id");
  const std::vector<Command> expected = {{"/interface/wireless/print"},
                                         {"/interface/wireless/set", "=.id=" + id, "=ssid="}};
  EXPECT_EQ(sim_->Commands(), expected);
  EXPECT_EQ(sim_->Table("/interface/wireless")[0].Get("ssid"), "");

  EXPECT_EQ(Call("PUT", "/api/hotspot/ssid", R"({"ssid":1})").body, kInvalidBody);

  // Without a wireless interface, reading yields an empty SSID, while writing fails with a 500.
  sim_->Clear("/interface/wireless");
  EXPECT_EQ(Call("GET", "/api/hotspot/ssid").body, "{\"ssid\":\"\"}\n");
  Response none = Call("PUT", "/api/hotspot/ssid", R"({"ssid":"x"})");
  EXPECT_EQ(none.status, 500);
  EXPECT_EQ(none.body, ErrorBody("no wireless interface found"));
}

// Each interface is reduced to comment, name, running and type, in name order, with no
// mac-address. An empty table gives "[]" rather than null.
TEST_F(ConnectedTest, InterfacesAreSummariesAndNeverNull) {
  // A comment is added to the first interface so that the comment member has a known value in the
  // expected summary.
  sim_->Set("/interface", sim_->Table("/interface")[0].Get(".id"), {{"comment", "uplink"}});
  Response listed = Call("GET", "/api/interfaces");
  EXPECT_EQ(listed.status, 200);
  const std::string first =
      R"({"comment":"uplink","name":"ether1","running":"true","type":"ether"})";
  EXPECT_EQ(listed.body.rfind("[" + first + ",", 0), 0u) << listed.body;
  EXPECT_EQ(listed.body.find("mac-address"), std::string::npos);

  sim_->Clear("/interface");
  Response empty = Call("GET", "/api/interfaces");
  EXPECT_EQ(empty.status, 200);
  EXPECT_EQ(empty.body, "[]\n");
}

TEST_F(ConnectedTest, RouterPassword) {
  // All four bodies lack a username or a new_password, or have an empty username, and all share
  // one message. A wrongly typed field gets the generic invalid-body answer instead.
  const char* incomplete[] = {"{}", R"({"username":"admin"})", R"({"new_password":"x"})",
                              R"({"username":"","new_password":"x"})"};
  for (const char* body : incomplete) {
    Response r = Call("POST", "/api/settings/password", body);
    EXPECT_EQ(r.status, 400) << body;
    EXPECT_EQ(r.body, ErrorBody("username and new_password are required")) << body;
  }
  EXPECT_EQ(Call("POST", "/api/settings/password", R"({"username":["admin"]})").body, kInvalidBody);

  Response unknown =
      Call("POST", "/api/settings/password", R"({"username":"x","new_password":"y"})");
  EXPECT_EQ(unknown.status, 500);
  EXPECT_EQ(unknown.body, R"({"message":"user \"x\" not found"})");
  // An unknown user is found out by the lookup alone, so no set command follows.
  const std::vector<Command> no_set = {{"/user/print", "?name=x"}};
  EXPECT_EQ(sim_->Commands(), no_set);

  Response changed =
      Call("POST", "/api/settings/password", R"({"username":"admin","new_password":"fresh-pw"})");
  EXPECT_EQ(changed.status, 204);
  EXPECT_EQ(sim_->Table("/user")[0].Get("password"), "fresh-pw");
  // The open session is unaffected by its own password change.
  EXPECT_EQ(Call("GET", "/api/hotspot/ssid").status, 200);
}

// Who is online: the sessions as the router prints them, and ending one; the
// user stays. The router's ".id" arrives as it is in the path.
TEST_F(ConnectedTest, ActiveSessionsAndDisconnect) {
  // The hotspot user is added so the test can show afterwards that ending the session leaves the
  // user in place.
  sim_->Add("/ip/hotspot/user", {{"name", "ABCD2345"}, {"password", "ABCD2345"}});
  const std::string id = sim_->Add("/ip/hotspot/active", {{"user", "ABCD2345"},
                                                          {"address", "10.5.50.7"},
                                                          {"mac-address", "02:00:00:00:00:07"},
                                                          {"uptime", "5m12s"},
                                                          {"bytes-in", "4096"},
                                                          {"bytes-out", "65536"}});
  Response listed = Call("GET", "/api/hotspot/active");
  ASSERT_EQ(listed.status, 200) << listed.body;
  // Byte counts arrive as numbers and dashed names become underscored. The router's id is echoed
  // as given.
  EXPECT_EQ(listed.body,
            R"([{"address":"10.5.50.7","bytes_in":4096,"bytes_out":65536,"id":")" + id +
                R"(","login_by":"http-chap","mac_address":"02:00:00:00:00:07","uptime":"5m12s",)"
                R"("user":"ABCD2345"}])"
                "\n");

  sim_->ClearCommands();
  // The session is first looked up by id, and only then removed.
  EXPECT_EQ(Call("DELETE", "/api/hotspot/active/" + id).status, 204);
  EXPECT_EQ(sim_->Commands(), (std::vector<Command>{{"/ip/hotspot/active/print", "?.id=" + id},
                                                    {"/ip/hotspot/active/remove", "=.id=" + id}}));
  EXPECT_TRUE(sim_->Table("/ip/hotspot/active").empty());
  EXPECT_EQ(sim_->Table("/ip/hotspot/user").size(), 1u);
  EXPECT_EQ(Call("GET", "/api/hotspot/active").body, "[]\n");

  // As every other "not found" of the router's entries.
  Response gone = Call("DELETE", "/api/hotspot/active/" + id);
  EXPECT_EQ(gone.status, 500);
  EXPECT_EQ(gone.body, R"({"message":"session )" + id + R"( not found"})");
  // The disconnect is recorded in the audit log under session-disconnect, with the id as its
  // detail.
  Response audit = Call("GET", "/api/audit?action=session-disconnect");
  EXPECT_NE(audit.body.find(R"("detail":")" + id + "\""), std::string::npos) << audit.body;
}

}  // namespace
}  // namespace corvane::itest
