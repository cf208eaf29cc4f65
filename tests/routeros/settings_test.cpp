// Hotspot inspection and settings against the simulator: interface summaries,
// the diagnostic snapshot's prints, and the print-then-set operations with
// their own refusals.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "co_test.h"
#include "router_session_fixture.h"
#include "routeros/client.h"
#include "routeros/hotspot_settings.h"
#include "routersim/simulator.h"

namespace corvane::routeros {
namespace {

using routersim::Command;

// The arguments of IdOf are reordered to menu, attribute, value.
class SettingsTest : public RouterSessionTest {
 protected:
  std::string Find(std::string_view menu, std::string_view attr, std::string_view value) {
    return IdOf(menu, value, attr);
  }
};

// Each interface becomes one map holding exactly name, type, running and comment, in table order.
// The comment set on ether1 shows up in the first map. The third interface is not running and gets
// an empty comment.
TEST_F(SettingsTest, ListInterfacesCopiesFourMembers) {
  sim_->Set("/interface", Find("/interface", "name", "ether1"), {{"comment", "uplink"}});
  auto list = Co(ListInterfaces(client_));
  ASSERT_TRUE(list) << list.error().message;
  ASSERT_EQ(list->size(), sim_->Table("/interface").size());
  EXPECT_EQ(
      list->front(),
      (AttributeMap{
          {"name", "ether1"}, {"type", "ether"}, {"running", "true"}, {"comment", "uplink"}}));
  EXPECT_EQ(list->at(2).at("running"), "false");
  EXPECT_EQ(list->at(2).at("comment"), "");

  // With no interfaces the list is empty, not an error.
  sim_->Clear("/interface");
  list = Co(ListInterfaces(client_));
  ASSERT_TRUE(list);
  EXPECT_TRUE(list->empty());
}

// Without a server, GetHotspotServer gives an empty map, not an error. An update stops after its
// print with "no hotspot server found" and sends no set.
TEST_F(SettingsTest, WithoutAHotspotServer) {
  auto server = Co(GetHotspotServer(client_));
  ASSERT_TRUE(server);
  EXPECT_TRUE(server->empty());

  sim_->ClearCommands();
  Status st = Co(UpdateHotspotServer(client_, {{"idle-timeout", "10m"}}));
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().message, "no hotspot server found");
  EXPECT_EQ(sim_->Commands(), std::vector<Command>{{"/ip/hotspot/print"}});

  sim_->ClearCommands();
  // With no server the snapshot still prints a profile, filtered on hsprof1. It skips the DHCP
  // server print because there is no interface to filter on. The network and www service prints
  // still go out, so only ip_service is filled.
  HotspotDiag diag = Co(GetHotspotDiag(client_));
  EXPECT_EQ(sim_->Commands(), (std::vector<Command>{{"/ip/hotspot/print"},
                                                    {"/ip/hotspot/profile/print", "?name=hsprof1"},
                                                    {"/ip/dhcp-server/network/print"},
                                                    {"/ip/service/print", "?name=www"}}));
  EXPECT_TRUE(diag.hotspot_server.empty());
  EXPECT_TRUE(diag.hotspot_profile.empty());
  EXPECT_TRUE(diag.dhcp_server.empty());
  EXPECT_TRUE(diag.dhcp_network.empty());
  EXPECT_EQ(diag.ip_service.at("name"), "www");
  EXPECT_EQ(diag.ip_service.at(".id"), Find("/ip/service", "name", "www"));
}

// The profile name comes from the server's profile and the DHCP server is chosen by the server's
// interface. So ether2 picks hs-dhcp, not the one on ether3.
TEST_F(SettingsTest, DiagFollowsTheServerAndSwallowsFailures) {
  sim_->Add("/ip/pool", {{"name", "hs-pool"}, {"ranges", "10.5.50.10-10.5.50.20"}});
  sim_->Add("/ip/hotspot/profile", {{"name", "guests"}, {"dns-name", "wifi.lan"}});
  sim_->Add("/ip/hotspot", {{"name", "hotspot1"}, {"interface", "ether2"}, {"profile", "guests"}});
  sim_->Add("/ip/dhcp-server", {{"name", "other"}, {"interface", "ether3"}});
  sim_->Add("/ip/dhcp-server", {{"name", "hs-dhcp"}, {"interface", "ether2"}});
  sim_->Add("/ip/dhcp-server/network", {{"address", "10.5.50.0/24"}, {"gateway", "10.5.50.1"}});

  HotspotDiag diag = Co(GetHotspotDiag(client_));
  EXPECT_EQ(sim_->Commands(), (std::vector<Command>{{"/ip/hotspot/print"},
                                                    {"/ip/hotspot/profile/print", "?name=guests"},
                                                    {"/ip/dhcp-server/print", "?interface=ether2"},
                                                    {"/ip/dhcp-server/network/print"},
                                                    {"/ip/service/print", "?name=www"}}));
  EXPECT_EQ(diag.hotspot_server.at("interface"), "ether2");
  EXPECT_EQ(diag.hotspot_server.at("idle-timeout"), "5m");  // every attribute, not a selection
  EXPECT_EQ(diag.hotspot_profile.at("dns-name"), "wifi.lan");
  EXPECT_EQ(diag.dhcp_server.at("name"), "hs-dhcp");
  EXPECT_EQ(diag.dhcp_network.at("gateway"), "10.5.50.1");

  // A refused print empties only its own map; the next prints still go out.
  sim_->TrapOnPath("/ip/hotspot/profile/print", "no such command prefix");
  sim_->ClearCommands();
  diag = Co(GetHotspotDiag(client_));
  // All five prints still go out after the profile print is refused.
  EXPECT_EQ(sim_->Commands().size(), 5U);
  EXPECT_TRUE(diag.hotspot_profile.empty());
  EXPECT_EQ(diag.dhcp_server.at("name"), "hs-dhcp");

  // A server on no interface: no DHCP server print.
  sim_->ClearFaults();
  // A server with an empty interface leaves nothing to filter the DHCP server print on, so that
  // print is dropped: 4 commands.
  sim_->Set("/ip/hotspot", Find("/ip/hotspot", "name", "hotspot1"), {{"interface", ""}});
  sim_->ClearCommands();
  diag = Co(GetHotspotDiag(client_));
  EXPECT_EQ(sim_->Commands().size(), 4U);
  EXPECT_TRUE(diag.dhcp_server.empty());
}

// The given attributes are set on the first server, and a print afterwards reads them back.
TEST_F(SettingsTest, UpdateHotspotServerSetsTheFirstServer) {
  sim_->Add("/ip/hotspot", {{"name", "hotspot1"}, {"interface", "ether2"}});
  ASSERT_TRUE(
      Co(UpdateHotspotServer(client_, {{"idle-timeout", "10m"}, {"addresses-per-mac", "1"}})));
  auto server = Co(GetHotspotServer(client_));
  ASSERT_TRUE(server);
  EXPECT_EQ(server->at("idle-timeout"), "10m");
  EXPECT_EQ(server->at("addresses-per-mac"), "1");

  // Names are passed through unchecked; the router's refusal comes back as is.
  Status st = Co(UpdateHotspotServer(client_, {{"no-such-setting", "1"}}));
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().message, "from RouterOS device: unknown parameter no-such-setting");
}

// The SSID is read from the first wireless interface, which the simulator starts as "MikroTik",
// and set on that same interface.
TEST_F(SettingsTest, SsidOfTheFirstWirelessInterface) {
  auto ssid = Co(GetSSID(client_));
  ASSERT_TRUE(ssid);
  EXPECT_EQ(*ssid, "MikroTik");
  ASSERT_TRUE(Co(SetSSID(client_, "Cafe Wi-Fi")));
  EXPECT_EQ(sim_->Table("/interface/wireless").front().Get("ssid"), "Cafe Wi-Fi");

  // A refused print is reported with the router's text.
  sim_->TrapOnPath("/interface/wireless/print", "no such command prefix");
  ssid = Co(GetSSID(client_));
  ASSERT_FALSE(ssid);
  EXPECT_EQ(ssid.error().message, "from RouterOS device: no such command prefix");

  sim_->ClearFaults();
  // An empty wireless table reads as an empty SSID with success. Setting then fails after a single
  // print with "no wireless interface found".
  sim_->Clear("/interface/wireless");
  ssid = Co(GetSSID(client_));
  ASSERT_TRUE(ssid);
  EXPECT_EQ(*ssid, "");
  sim_->ClearCommands();
  Status st = Co(SetSSID(client_, "x"));
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().message, "no wireless interface found");
  EXPECT_EQ(sim_->Commands().size(), 1U);
}

// Each call prints by name, then adds when the user is missing or sets by `.id` when present. The
// password is always sent, and the profile only when it is not empty. So the third call keeps
// "staff".
TEST_F(SettingsTest, AdminUserIsCreatedThenUpdated) {
  sim_->Add("/ip/hotspot/user/profile", {{"name", "staff"}});
  ASSERT_TRUE(Co(CreateOrUpdateAdminUser(client_, "admin", "pw1", "")));
  ASSERT_TRUE(Co(CreateOrUpdateAdminUser(client_, "admin", "pw2", "staff")));
  ASSERT_TRUE(Co(CreateOrUpdateAdminUser(client_, "admin", "pw3", "")));
  // The id is read after the calls because the user only exists once the first add is done.
  const std::string id = Find("/ip/hotspot/user", "name", "admin");
  EXPECT_EQ(sim_->Commands(),
            (std::vector<Command>{
                {"/ip/hotspot/user/print", "?name=admin"},
                {"/ip/hotspot/user/add", "=name=admin", "=password=pw1"},
                {"/ip/hotspot/user/print", "?name=admin"},
                {"/ip/hotspot/user/set", "=.id=" + id, "=password=pw2", "=profile=staff"},
                {"/ip/hotspot/user/print", "?name=admin"},
                {"/ip/hotspot/user/set", "=.id=" + id, "=password=pw3"},
            }));
  // A missing user is an empty optional, not an error.
  auto user = Co(GetHotspotUser(client_, "admin"));
  ASSERT_TRUE(user);
  ASSERT_TRUE(user->has_value());
  EXPECT_EQ((*user)->at("password"), "pw3");
  EXPECT_EQ((*user)->at("profile"), "staff");  // kept: no profile word was sent

  auto none = Co(GetHotspotUser(client_, "nobody"));
  ASSERT_TRUE(none);
  EXPECT_FALSE(none->has_value());
}

// Failures carry the step's name: "check user: " for the print, "create admin user: " for the add,
// "update admin user: " for the set.
TEST_F(SettingsTest, AdminUserFailuresArePrefixed) {
  sim_->TrapOnPath("/ip/hotspot/user/print", "failure: busy");
  Status st = Co(CreateOrUpdateAdminUser(client_, "admin", "pw", ""));
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().message, "check user: from RouterOS device: failure: busy");
  sim_->ClearFaults();

  st = Co(CreateOrUpdateAdminUser(client_, "admin", "pw", "no-such-profile"));
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().message,
            "create admin user: from RouterOS device: input does not match any value of profile");
  // Creating the user first makes the next call take the set path.
  ASSERT_TRUE(Co(CreateOrUpdateAdminUser(client_, "admin", "pw", "")));
  st = Co(CreateOrUpdateAdminUser(client_, "admin", "pw", "no-such-profile"));
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().message,
            "update admin user: from RouterOS device: input does not match any value of profile");
}

// This works on /user, not on hotspot users. The not-found message escapes the name's inner
// quotes, while the print filter sends the name raw.
TEST_F(SettingsTest, ChangeAdminPasswordOfARouterUser) {
  Status st = Co(ChangeAdminPassword(client_, "bob \"the\" admin", "x"));
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().message, "user \"bob \\\"the\\\" admin\" not found");
  EXPECT_EQ(sim_->Commands(), (std::vector<Command>{{"/user/print", "?name=bob \"the\" admin"}}));

  ASSERT_TRUE(Co(ChangeAdminPassword(client_, "admin", "n3w")));
  EXPECT_EQ(sim_->Table("/user").front().Get("password"), "n3w");
  // The open session keeps working and keeps the password it logged in with.
  std::vector<std::string> identity{"/system/identity/print"};
  // The session's own login password is changed here, yet the session stays usable and the client
  // still reports the password it logged in with.
  EXPECT_TRUE(Co(client_.Run(std::move(identity))).ok());
  EXPECT_EQ(Co(client_.Password()), "secret");
}

}  // namespace
}  // namespace corvane::routeros
