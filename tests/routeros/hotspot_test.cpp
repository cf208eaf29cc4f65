// Hotspot provisioning against the simulator: the exact command sequence on a
// new and on an already provisioned router, the subnet conflict check, bridge
// detach with reconnect, the optional steps, and every step's error prefix.
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "co_test.h"
#include "routeros/client.h"
#include "routeros/hotspot_setup.h"
#include "routersim/simulator.h"

namespace corvane::routeros {
namespace {

namespace asio = boost::asio;
using routersim::Command;
using testing::RunCo;

// Each test gets a fresh io_context, a simulator, and a Client logged in to it. Coroutines are
// driven to completion on io_ through RunCo, so every call below finishes before the next line
// runs.
class SetupHotspotTest : public ::testing::Test {
 protected:
  void SetUp() override { StartRouter(); }

  // The old client is dropped before the make_unique assignment destroys the old simulator.
  // live_traffic is forced off whatever options the caller passes.
  void StartRouter(routersim::Options o = {}) {
    o.live_traffic = false;
    client_.reset();
    sim_ = std::make_unique<routersim::Simulator>(o);
    ASSERT_TRUE(sim_->Start());
    client_ = std::make_unique<Client>(io_.get_executor());
    Status st = RunCo(io_, client_->Connect("127.0.0.1", sim_->port(), "admin", "secret", false));
    ASSERT_TRUE(st) << st.error().message;
    // Clearing here keeps the connect and login traffic out of Commands(), so tests can compare it
    // against exact sequences that begin with provisioning.
    sim_->ClearCommands();
  }

  static HotspotSetupConfig Config() {
    HotspotSetupConfig c;
    c.interface = "ether2";
    c.local_address = "192.168.21.1/24";
    c.masquerade = true;
    c.address_pool = "192.168.21.10-192.168.21.100";
    c.dns_servers = "8.8.8.8,1.1.1.1";
    c.dns_name = "hotspot.lan";
    return c;
  }

  Status Provision(HotspotSetupConfig config = Config()) {
    return RunCo(io_, SetupHotspot(*client_, std::move(config)));
  }

  // Returns the .id of the first row of the menu whose attribute equals the value, or an empty
  // string when no row does. Tests use "" to mean the entry is absent.
  std::string Find(std::string_view menu, std::string_view attr, std::string_view value) {
    for (const auto& e : sim_->Table(menu)) {
      if (e.Get(attr) == value) return e.Get(".id");
    }
    return {};
  }

  // Commands whose path begins with `prefix`.
  std::vector<Command> CommandsUnder(std::string_view prefix) {
    std::vector<Command> out;
    for (auto& c : sim_->Commands()) {
      // rfind(prefix, 0) == 0 is a starts-with test on the path word, the first word of each
      // command. So "/ip/dns" also selects "/ip/dns/set".
      if (c.front().rfind(prefix, 0) == 0) out.push_back(c);
    }
    return out;
  }

  asio::io_context io_;
  std::unique_ptr<routersim::Simulator> sim_;
  std::unique_ptr<Client> client_;
};

TEST_F(SetupHotspotTest, ProvisionsANewRouterThenUpdatesInPlace) {
  Status st = Provision();
  ASSERT_TRUE(st) << st.error().message;
  // The default simulator already has ether2 in a bridge (port *1), so a fresh run removes that
  // port. It then looks each object up before adding it. The DHCP server is looked up twice: by
  // name, then by interface.
  const std::vector<Command> first = {
      {"/ip/address/print"},
      {"/interface/bridge/port/print", "?interface=ether2"},
      {"/interface/bridge/port/remove", "=.id=*1"},
      {"/ip/settings/set", "=allow-fast-path=no"},
      {"/ip/pool/print", "?name=hs-pool"},
      {"/ip/pool/add", "=name=hs-pool", "=ranges=192.168.21.10-192.168.21.100"},
      {"/ip/address/print", "?address=192.168.21.1/24", "?interface=ether2"},
      {"/ip/address/add", "=address=192.168.21.1/24", "=interface=ether2"},
      {"/ip/hotspot/profile/print", "?name=hsprof1"},
      {"/ip/hotspot/profile/add", "=name=hsprof1", "=dns-name=hotspot.lan", "=use-radius=no",
       "=html-directory=hotspot", "=login-by=http-pap,cookie"},
      {"/ip/hotspot/print", "?name=hotspot1"},
      {"/ip/hotspot/add", "=name=hotspot1", "=interface=ether2", "=address-pool=hs-pool",
       "=profile=hsprof1", "=disabled=no"},
      {"/ip/dhcp-server/print", "?name=hs-dhcp"},
      {"/ip/dhcp-server/print", "?interface=ether2"},
      {"/ip/dhcp-server/add", "=name=hs-dhcp", "=interface=ether2", "=address-pool=hs-pool",
       "=disabled=no", "=lease-time=1h"},
      {"/ip/dhcp-server/network/print", "?address=192.168.21.0/24"},
      {"/ip/dhcp-server/network/add", "=address=192.168.21.0/24", "=gateway=192.168.21.1",
       "=dns-server=192.168.21.1"},
      {"/ip/firewall/nat/print", "?chain=srcnat", "?src-address=192.168.21.0/24",
       "?action=masquerade"},
      {"/ip/firewall/nat/add", "=chain=srcnat", "=src-address=192.168.21.0/24",
       "=action=masquerade"},
      {"/ip/dns/set", "=servers=8.8.8.8,1.1.1.1", "=allow-remote-requests=yes"},
  };
  // Exact equality, so the order of commands and every word of each one are part of what is
  // checked.
  EXPECT_EQ(sim_->Commands(), first);
  EXPECT_EQ(Find("/interface/bridge/port", "interface", "ether2"), "");
  // The simulator reads "no"/"yes" written by set back as "false"/"true".
  EXPECT_EQ(sim_->Table("/ip/settings").front().Get("allow-fast-path"), "false");
  EXPECT_EQ(sim_->Table("/ip/dns").front().Get("allow-remote-requests"), "true");
  EXPECT_NE(Find("/ip/hotspot", "interface", "ether2"), "");

  // Row counts of every menu provisioning can add to. Comparing them after the second run shows it
  // created nothing.
  auto sizes = [this] {
    std::vector<size_t> out;
    for (auto menu : {"/ip/pool", "/ip/address", "/ip/hotspot/profile", "/ip/hotspot",
                      "/ip/dhcp-server", "/ip/dhcp-server/network", "/ip/firewall/nat"}) {
      out.push_back(sim_->Table(menu).size());
    }
    return out;
  };
  const auto before = sizes();
  sim_->ClearCommands();
  st = Provision();
  ASSERT_TRUE(st) << st.error().message;
  // On the second run there is no bridge remove, since ether2 is now detached. Pool, profile,
  // hotspot server and DHCP network are updated by set on their existing .id. The address, the
  // DHCP server and the NAT rule are only looked up, with nothing written. The DNS set is sent
  // again.
  const std::vector<Command> again = {
      {"/ip/address/print"},
      {"/interface/bridge/port/print", "?interface=ether2"},
      {"/ip/settings/set", "=allow-fast-path=no"},
      {"/ip/pool/print", "?name=hs-pool"},
      {"/ip/pool/set", "=.id=*1", "=ranges=192.168.21.10-192.168.21.100"},
      {"/ip/address/print", "?address=192.168.21.1/24", "?interface=ether2"},
      {"/ip/hotspot/profile/print", "?name=hsprof1"},
      {"/ip/hotspot/profile/set", "=.id=*2", "=dns-name=hotspot.lan", "=use-radius=no",
       "=html-directory=hotspot", "=login-by=http-pap,cookie"},
      {"/ip/hotspot/print", "?name=hotspot1"},
      {"/ip/hotspot/set", "=.id=*1", "=interface=ether2", "=address-pool=hs-pool",
       "=profile=hsprof1", "=disabled=no"},
      {"/ip/dhcp-server/print", "?name=hs-dhcp"},
      {"/ip/dhcp-server/print", "?interface=ether2"},
      {"/ip/dhcp-server/network/print", "?address=192.168.21.0/24"},
      {"/ip/dhcp-server/network/set", "=.id=*1", "=gateway=192.168.21.1",
       "=dns-server=192.168.21.1"},
      {"/ip/firewall/nat/print", "?chain=srcnat", "?src-address=192.168.21.0/24",
       "?action=masquerade"},
      {"/ip/dns/set", "=servers=8.8.8.8,1.1.1.1", "=allow-remote-requests=yes"},
  };
  EXPECT_EQ(sim_->Commands(), again);
  EXPECT_EQ(sizes(), before);
}

// A local_address without a prefix, with a prefix above 32, or not an address at all is rejected
// before any command. The value is quoted with its quote mark escaped in the first part and shown
// raw after "invalid CIDR address:".
TEST_F(SetupHotspotTest, UnparsableLocalAddressSendsNothing) {
  for (const auto& [address, message] :
       {std::pair<std::string, std::string>{
            "192.168.21.1",
            "invalid local_address \"192.168.21.1\": invalid CIDR address: 192.168.21.1"},
        {"10.0.0.1/33", "invalid local_address \"10.0.0.1/33\": invalid CIDR address: 10.0.0.1/33"},
        {"a\"b", "invalid local_address \"a\\\"b\": invalid CIDR address: a\"b"}}) {
    HotspotSetupConfig c = Config();
    c.local_address = address;
    Status st = Provision(c);
    ASSERT_FALSE(st);
    EXPECT_EQ(st.error().message, message);
  }
  // No ClearCommands runs between the three cases, so this shows that none of them sent anything.
  EXPECT_TRUE(sim_->Commands().empty());
}

TEST_F(SetupHotspotTest, SubnetConflicts) {
  struct Case {
    const char* existing;
    const char* existing_iface;
    const char* local;
    bool conflict;
  };
  for (const Case& c : {
           Case{"192.168.21.5/24", "ether3", "192.168.21.1/24", true},
           Case{"10.0.0.1/8", "ether3", "10.5.50.1/24", true},
           Case{"10.5.50.1/24", "ether3", "10.0.0.1/8", true},
           Case{"192.168.22.1/24", "ether3", "192.168.21.1/24", false},
           Case{"192.168.21.128/25", "ether3", "192.168.21.1/25", false},
           Case{"192.168.21.5/24", "ether2", "192.168.21.1/24", false},
           Case{"", "ether3", "192.168.21.1/24", false},
           Case{"192.168.21.5", "ether3", "192.168.21.1/24", false},
           Case{"garbage", "ether3", "192.168.21.1/24", false},
       }) {
    SCOPED_TRACE(std::string(c.existing) + " on " + c.existing_iface + " vs " + c.local);
    // Each case plants its own row and removes it at the end of the loop, so no case sees
    // another's address.
    const std::string id =
        sim_->Add("/ip/address", {{"address", c.existing}, {"interface", c.existing_iface}});
    Status st = RunCo(io_, CheckIPRangeAvailable(*client_, c.local, "ether2"));
    if (c.conflict) {
      ASSERT_FALSE(st);
      // The message ends with an em dash (U+2014) and quotes the existing interface name.
      EXPECT_EQ(st.error().message, std::string("IP range ") + c.local +
                                        " conflicts with existing address " + c.existing +
                                        " on interface \"" + c.existing_iface +
                                        "\" \u2014 choose a different subnet");
    } else {
      EXPECT_TRUE(st) << st.error().message;
    }
    sim_->Remove("/ip/address", id);
  }

  // A conflict stops provisioning before anything is changed.
  sim_->Add("/ip/address", {{"address", "192.168.21.5/24"}, {"interface", "ether3"}});
  sim_->ClearCommands();
  ASSERT_FALSE(Provision());
  // Only the initial address listing is sent; the conflict is found from its reply.
  EXPECT_EQ(sim_->Commands(), std::vector<Command>{{"/ip/address/print"}});
}

// The simulator already has ether3 in a bridge, and Find returns that earlier row as first. A
// second port on bridge2 is planted after it. Both are removed, in the order the print reply lists
// them.
TEST_F(SetupHotspotTest, DetachesFromEveryBridgeInReplyOrder) {
  sim_->Add("/interface", {{"name", "bridge2"}, {"type", "bridge"}});
  const std::string second =
      sim_->Add("/interface/bridge/port", {{"interface", "ether3"}, {"bridge", "bridge2"}});
  const std::string first = Find("/interface/bridge/port", "interface", "ether3");
  HotspotSetupConfig c = Config();
  c.interface = "ether3";
  ASSERT_TRUE(Provision(c));
  EXPECT_EQ(CommandsUnder("/interface/bridge/port/remove"),
            (std::vector<Command>{{"/interface/bridge/port/remove", "=.id=" + first},
                                  {"/interface/bridge/port/remove", "=.id=" + second}}));
  EXPECT_EQ(Find("/interface/bridge/port", "interface", "ether3"), "");

  // An interface in no bridge: nothing to remove.
  sim_->ClearCommands();
  c.interface = "ether1";
  c.local_address = "192.168.30.1/24";
  ASSERT_TRUE(Provision(c));
  EXPECT_TRUE(CommandsUnder("/interface/bridge/port/remove").empty());
}

// Here every remove of an ether2 bridge port cuts the session, per the uplink_interface option.
// ether2 has two bridge ports: the default one and the one planted on bridge2. Provisioning has to
// reconnect after each remove and carry on.
TEST_F(SetupHotspotTest, ReconnectsAfterARemoveCutsTheConnection) {
  routersim::Options o;
  o.uplink_interface = "ether2";
  StartRouter(o);
  sim_->Add("/interface", {{"name", "bridge2"}, {"type", "bridge"}});
  sim_->Add("/interface/bridge/port", {{"interface", "ether2"}, {"bridge", "bridge2"}});
  Status st = Provision();
  ASSERT_TRUE(st) << st.error().message;
  // Each cut remove took effect, was not repeated, and the sequence went on.
  EXPECT_EQ(CommandsUnder("/interface/bridge/port/remove").size(), 2U);
  EXPECT_EQ(Find("/interface/bridge/port", "interface", "ether2"), "");
  EXPECT_NE(Find("/ip/hotspot", "name", "hotspot1"), "");
  // The client ends connected, on the session opened by the last reconnect.
  EXPECT_TRUE(RunCo(io_, client_->IsConnected()));
  // One new login per cut connection.
  const auto all = sim_->AllCommands();
  EXPECT_EQ(std::count_if(all.begin(), all.end(), [](auto& c) { return c.front() == "/login"; }),
            2);
}

TEST_F(SetupHotspotTest, FailedReconnectEndsTheSequence) {
  // The connection resets on the first bridge-port remove. With the admin password changed
  // underneath, the reconnect login is refused. The run stops there, with the login error wrapped
  // in the reconnect prefix.
  sim_->DropOnPath("/interface/bridge/port/remove", routersim::Drop::kReset, 1);
  // The open session stays logged in; only a new login is refused.
  sim_->Set("/user", Find("/user", "name", "admin"), {{"password", "changed"}});
  Status st = Provision();
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().message,
            "reconnect after bridge detach: could not login: from RouterOS device: invalid user "
            "name or password (6)");
  EXPECT_EQ(sim_->Commands().back().front(), "/interface/bridge/port/remove");
  EXPECT_FALSE(RunCo(io_, client_->IsConnected()));
}

// hsprof1 already exists with an SMTP server and a DNS name. An empty dns_name is still written as
// "=dns-name=", clearing the old name. smtp-server is sent only when the config sets it, so the
// router keeps its value otherwise.
TEST_F(SetupHotspotTest, ProfileWordsForSmtpAndDnsName) {
  const std::string id =
      sim_->Add("/ip/hotspot/profile",
                {{"name", "hsprof1"}, {"smtp-server", "10.0.0.25"}, {"dns-name", "old.lan"}});
  HotspotSetupConfig c = Config();
  c.dns_name = "";
  ASSERT_TRUE(Provision(c));
  EXPECT_EQ(CommandsUnder("/ip/hotspot/profile/set"),
            (std::vector<Command>{{"/ip/hotspot/profile/set", "=.id=" + id,
                                   "=dns-name=", "=use-radius=no", "=html-directory=hotspot",
                                   "=login-by=http-pap,cookie"}}));
  EXPECT_EQ(Find("/ip/hotspot/profile", "smtp-server", "10.0.0.25"), id);
  EXPECT_EQ(Find("/ip/hotspot/profile", "dns-name", "old.lan"), "");

  sim_->ClearCommands();
  c.smtp_server = "10.9.9.9";
  ASSERT_TRUE(Provision(c));
  // A configured smtp_server is sent as the last word of the profile set.
  EXPECT_EQ(CommandsUnder("/ip/hotspot/profile/set").at(0).back(), "=smtp-server=10.9.9.9");
  EXPECT_EQ(Find("/ip/hotspot/profile", "smtp-server", "10.9.9.9"), id);
}

// A DHCP server already on ether2 under another name is found by the interface lookup. No hs-dhcp
// is added, and the existing server's name and pool stay as they were.
TEST_F(SetupHotspotTest, LeavesAnotherDhcpServerOnTheInterfaceAlone) {
  sim_->Add("/ip/dhcp-server",
            {{"name", "lan-dhcp"}, {"interface", "ether2"}, {"address-pool", "static-only"}});
  ASSERT_TRUE(Provision());
  EXPECT_TRUE(CommandsUnder("/ip/dhcp-server/add").empty());
  const auto servers = sim_->Table("/ip/dhcp-server");
  ASSERT_EQ(servers.size(), 1U);
  EXPECT_EQ(servers[0].Get("name"), "lan-dhcp");
  EXPECT_EQ(servers[0].Get("address-pool"), "static-only");
}

// With masquerade off and no DNS servers, no command at all goes under /ip/firewall/nat or
// /ip/dns. The NAT row planted beforehand is left in place.
TEST_F(SetupHotspotTest, OptionalStepsOffSendNoNatOrDnsCommand) {
  sim_->Add("/ip/firewall/nat",
            {{"chain", "srcnat"}, {"src-address", "192.168.21.0/24"}, {"action", "masquerade"}});
  HotspotSetupConfig c = Config();
  c.masquerade = false;
  c.dns_servers = "";
  ASSERT_TRUE(Provision(c));
  EXPECT_TRUE(CommandsUnder("/ip/firewall/nat").empty());
  EXPECT_TRUE(CommandsUnder("/ip/dns").empty());
  EXPECT_EQ(sim_->Table("/ip/firewall/nat").size(), 1U);
}

TEST_F(SetupHotspotTest, DnsSetThatDropsTheConnectionStillSucceeds) {
  // The connection closes on the DNS set. The set has still taken effect, so provisioning reports
  // success while the client is left disconnected.
  sim_->DropOnPath("/ip/dns/set", routersim::Drop::kClose, 1);
  Status st = Provision();
  ASSERT_TRUE(st) << st.error().message;
  EXPECT_EQ(sim_->Table("/ip/dns").front().Get("servers"), "8.8.8.8,1.1.1.1");
  EXPECT_FALSE(RunCo(io_, client_->IsConnected()));
}

// Each case starts a fresh router, and provisioned cases run once first so the set branches are
// taken. A trapped path fails with the step's prefix, then "from RouterOS device: " and the trap
// text.
TEST_F(SetupHotspotTest, EveryStepPrefixesItsFailure) {
  struct Case {
    const char* path;  // trapped by the router
    int nth;           // or: this command's connection dropped (same path twice in a run)
    bool provisioned;  // run once successfully first
    const char* prefix;
  };
  for (const Case& c : {
           // The nullptr cases drop the nth command, counted from 1 in the first-run sequence, for
           // paths that are sent twice. 7 is the second /ip/address/print, with ?address. 14 is
           // the DHCP server print by interface.
           Case{"/ip/address/print", 0, false, "check existing addresses"},
           Case{"/interface/bridge/port/print", 0, false, "check bridge port"},
           Case{"/interface/bridge/port/remove", 0, false, "remove interface from bridge"},
           Case{"/ip/settings/set", 0, false, "disable fast path"},
           Case{"/ip/pool/print", 0, false, "check pool"},
           Case{"/ip/pool/add", 0, false, "create pool"},
           Case{"/ip/pool/set", 0, true, "update pool"},
           Case{nullptr, 7, false, "check address"},
           Case{"/ip/address/add", 0, false, "add address"},
           Case{"/ip/hotspot/profile/print", 0, false, "check profile"},
           Case{"/ip/hotspot/profile/add", 0, false, "create hotspot profile"},
           Case{"/ip/hotspot/profile/set", 0, true, "update hotspot profile"},
           Case{"/ip/hotspot/print", 0, false, "check hotspot server"},
           Case{"/ip/hotspot/add", 0, false, "create hotspot server"},
           Case{"/ip/hotspot/set", 0, true, "update hotspot server"},
           Case{"/ip/dhcp-server/print", 0, false, "check dhcp server"},
           Case{nullptr, 14, false, "check dhcp server by interface"},
           Case{"/ip/dhcp-server/add", 0, false, "create dhcp server"},
           Case{"/ip/dhcp-server/network/print", 0, false, "check dhcp network"},
           Case{"/ip/dhcp-server/network/add", 0, false, "create dhcp network"},
           Case{"/ip/dhcp-server/network/set", 0, true, "update dhcp network"},
           Case{"/ip/firewall/nat/print", 0, false, "check nat rule"},
           Case{"/ip/firewall/nat/add", 0, false, "create masquerade rule"},
           Case{"/ip/dns/set", 0, false, "set dns"},
       }) {
    SCOPED_TRACE(c.prefix);
    StartRouter();
    if (c.provisioned) {
      ASSERT_TRUE(Provision());
    }
    if (c.path != nullptr) {
      sim_->TrapOnPath(c.path, "failure: refused in test");
    } else {
      sim_->DropOnCommand(c.nth);
    }
    Status st = Provision();
    ASSERT_FALSE(st);
    const std::string want = std::string(c.prefix) + ": ";
    if (c.path != nullptr) {
      EXPECT_EQ(st.error().message, want + "from RouterOS device: failure: refused in test");
    } else {
      // For a dropped connection only the prefix and the error's dropped-connection kind are
      // checked, not the rest of the text.
      EXPECT_EQ(st.error().message.substr(0, want.size()), want) << st.error().message;
      EXPECT_TRUE(IsConnDropped(st.error())) << st.error().message;
    }
  }
}

}  // namespace
}  // namespace corvane::routeros
