/*
 * Tests the simulated router API server through a real socket client. Each fixture test gets a
 * started Simulator with live traffic off, and LoggedIn opens a connection that has already logged
 * in as admin. The tests cover both login forms, print queries, id assignment, refusals,
 * per-version time formats, tags, the command log, injected faults (drops, traps, fatal replies,
 * silence, delays), seeded data, traffic counters and TLS certificates. Faults and clock settings
 * are set on the Simulator while clients are connected, and the tests check their effect on
 * replies and on the tables read back from the Simulator directly.
 */
#include "routersim/simulator.h"

#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <openssl/pem.h>

#include <algorithm>
#include <cstdlib>
#include <ctime>
#include <set>

#include "routersim/self_signed.h"
#include "support/temp_dir.h"
#include "support/test_pki.h"
#include "test_client.h"

namespace routersim {
namespace {

using testing::Attr;
using testing::TestClient;
using testing::Words;
using Status = TestClient::Status;

// Every test here starts from these options; the traffic test drives TickTraffic on a Router by
// hand instead.
Options QuietOptions() {
  Options o;
  o.live_traffic = false;
  return o;
}

class SimulatorTest : public ::testing::Test {
 protected:
  // A failed Start aborts the test before its body runs.
  void SetUp() override { ASSERT_TRUE(sim_.Start()); }

  std::unique_ptr<TestClient> LoggedIn() {
    auto c = TestClient::Connect(sim_.port());
    EXPECT_TRUE(c->connected()) << c->connect_error();
    EXPECT_TRUE(c->Login("admin", "secret"));
    return c;
  }

  Simulator sim_{QuietOptions()};
};

// Formats a time as local "YYYY-MM-DD HH:MM:SS", 19 characters, the form that follows "exp:" in
// voucher comments; localtime_r avoids the shared buffer of localtime.
std::string LocalTime(std::time_t t) {
  std::tm tm{};
  localtime_r(&t, &tm);
  char buf[32];
  std::strftime(buf, sizeof buf, "%Y-%m-%d %H:%M:%S", &tm);
  return buf;
}

// Collects one attribute from each "!re" reply in order; "!done", "!empty" and "!trap" sentences
// add nothing.
std::vector<std::string> Column(const std::vector<Words>& replies, const std::string& attr) {
  std::vector<std::string> out;
  for (const auto& s : replies) {
    if (s.front() == "!re") out.push_back(Attr(s, attr));
  }
  return out;
}

TEST_F(SimulatorTest, CurrentLoginAcceptsRightPasswordOnly) {
  auto good = TestClient::Connect(sim_.port());
  EXPECT_TRUE(good->Login("admin", "secret"));

  // A wrong password and an unknown user get the same message, and both connections are then
  // closed.
  for (const auto& [user, password] : {std::pair{"admin", "wrong"}, {"root", "secret"}}) {
    auto bad = TestClient::Connect(sim_.port());
    const auto r =
        bad->Call({"/login", std::string("=name=") + user, std::string("=password=") + password});
    ASSERT_EQ(r.size(), 2U);
    EXPECT_EQ(r[0], (Words{"!trap", "=message=invalid user name or password (6)"}));
    EXPECT_EQ(r[1], Words{"!done"});
    Words s;
    EXPECT_EQ(bad->Read(s), Status::kClosed);
  }
}

TEST_F(SimulatorTest, CommandsBeforeLoginAreRefused) {
  auto c = TestClient::Connect(sim_.port());
  // Without a login the command is refused rather than ignored.
  const auto r = c->Call({"/interface/print"});
  ASSERT_FALSE(r.empty());
  EXPECT_EQ(r[0], (Words{"!trap", "=message=not logged in"}));
}

// Lower-case hex of an MD5 digest, two digits per byte with the high nibble first, so byte 0x3a
// gives "3a"; MD5's 16 bytes give 32 digits.
std::string Md5Hex(const std::string& data) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int n = 0;
  EVP_Digest(data.data(), data.size(), digest, &n, EVP_md5(), nullptr);
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string out;
  for (unsigned i = 0; i < n; ++i) {
    out += kDigits[digest[i] >> 4];
    out += kDigits[digest[i] & 15];
  }
  return out;
}

// In the legacy form the first /login returns a 32-digit hex challenge, and the second must send
// "00" followed by the MD5 of a NUL byte, the password and the raw challenge.
TEST(SimulatorLegacyLoginTest, ChallengeResponse) {
  Options o = QuietOptions();
  o.legacy_login = true;
  Simulator sim(o);
  ASSERT_TRUE(sim.Start());
  for (const bool right : {true, false}) {
    auto c = TestClient::Connect(sim.port());
    auto r = c->Call({"/login", "=name=admin", "=password=secret"});
    ASSERT_EQ(r.size(), 1U);
    const std::string ret = Attr(r[0], "ret");
    ASSERT_EQ(ret.size(), 32U);
    std::string challenge;
    // Each pair of hex digits becomes one raw byte, so "a0" gives byte 160.
    for (size_t i = 0; i < ret.size(); i += 2) {
      challenge += static_cast<char>(std::stoi(ret.substr(i, 2), nullptr, 16));
    }
    const std::string response =
        "00" + Md5Hex(std::string(1, '\0') + (right ? "secret" : "wrong") + challenge);
    r = c->Call({"/login", "=name=admin", "=response=" + response});
    ASSERT_FALSE(r.empty());
    EXPECT_EQ(r[0].front(), right ? "!done" : "!trap");
    Words s;
    if (right) {
      EXPECT_EQ(Column(c->Call({"/system/identity/print"}), "name"),
                std::vector<std::string>{"MikroTik"});
    } else {
      // A wrong response closes the connection after its reply.
      EXPECT_EQ(c->Read(s), Status::kClosed);
    }
  }
}

TEST_F(SimulatorTest, PrintAndsQueryWords) {
  auto c = LoggedIn();
  // Query words are combined with "and"; "?#|" instead joins the two words before it with "or",
  // which is why ether and bridge rows both come back.
  const struct {
    Words command;
    std::vector<std::string> names;
  } cases[] = {
      {{"/interface/print", "?type=ether"}, {"ether1", "ether2", "ether3", "ether4", "ether5"}},
      {{"/interface/print", "?type=ether", "?running=true"}, {"ether1", "ether2"}},
      {{"/interface/print", "?type=ether", "?name=wlan1"}, {}},
      {{"/interface/print", "?type=ether", "?type=bridge", "?#|"},
       {"ether1", "ether2", "ether3", "ether4", "ether5", "bridge1"}},
      {{"/interface/print", "?-comment", "?type=wlan"}, {"wlan1"}},
  };
  for (const auto& tc : cases) {
    EXPECT_EQ(Column(c->Call(tc.command), "name"), tc.names) << tc.command.back();
  }
  // One "!re" and one "!done": the name matches a single row.
  const auto bridge = c->Call({"/interface/print", "?name=bridge1"});
  ASSERT_EQ(bridge.size(), 2U);
  EXPECT_EQ(bridge[0][1], "=.id=*7");  // ids come first and count per menu
}

TEST_F(SimulatorTest, AddSetRemoveUseHexIdsNeverReused) {
  auto c = LoggedIn();
  std::vector<std::string> ids;
  // Eleven adds are needed to get past nine and see ids go to hex letters.
  for (int i = 1; i <= 11; ++i) {
    const auto r =
        c->Call({"/ip/pool/add", "=name=p" + std::to_string(i), "=ranges=10.0.0.1-10.0.0.9"});
    ASSERT_EQ(r.size(), 1U);
    ASSERT_EQ(r[0].front(), "!done");
    ids.push_back(Attr(r[0], "ret"));
  }
  // Ids are "*" plus upper-case hex counting from 1, so the tenth is "*A" and the eleventh "*B".
  EXPECT_EQ(ids[0], "*1");
  EXPECT_EQ(ids[9], "*A");
  EXPECT_EQ(ids[10], "*B");

  EXPECT_EQ(c->Call({"/ip/pool/set", "=.id=*A", "=ranges=10.9.9.1-10.9.9.2"}).back(),
            Words{"!done"});
  EXPECT_EQ(Column(c->Call({"/ip/pool/print", "?name=p10"}), "ranges"),
            std::vector<std::string>{"10.9.9.1-10.9.9.2"});

  // remove takes a comma-separated id list; after it the next add gets "*C", not a freed id.
  EXPECT_EQ(c->Call({"/ip/pool/remove", "=.id=*2,*B"}).back(), Words{"!done"});
  const auto r = c->Call({"/ip/pool/add", "=name=p12", "=ranges=10.0.0.1"});
  EXPECT_EQ(Attr(r[0], "ret"), "*C");
  const auto left = Column(c->Call({"/ip/pool/print"}), ".id");
  // 11 added, 2 removed, 1 added gives 10 rows.
  EXPECT_EQ(left.size(), 10U);
  EXPECT_EQ(std::count(left.begin(), left.end(), "*2"), 0);

  // Defaults that add fills in, and a hotspot user password is printed.
  c->Call({"/ip/hotspot/user/add", "=name=ABCD2345", "=password=ABCD2345"});
  const auto user = c->Call({"/ip/hotspot/user/print", "?name=ABCD2345"});
  EXPECT_EQ(Attr(user[0], "profile"), "default");
  EXPECT_EQ(Attr(user[0], "bytes-in"), "0");
  EXPECT_EQ(Attr(user[0], "password"), "ABCD2345");
}

TEST_F(SimulatorTest, RefusesWithRouterWording) {
  auto c = LoggedIn();
  // This first "dup" makes the later duplicate add fail.
  ASSERT_EQ(c->Call({"/ip/hotspot/user/add", "=name=dup"}).back().front(), "!done");
  const struct {
    Words command;
    const char* message;
  } cases[] = {
      {{"/no/such/thing"}, "no such command prefix"},
      {{"/ip/pool/frobnicate"}, "no such command"},
      {{"/system/resource/add", "=uptime=1s"}, "no such command"},
      {{"/ip/pool/remove", "=.id=*99"}, "no such item"},
      {{"/ip/pool/set", "=.id=*99", "=ranges=10.0.0.1"}, "no such item"},
      {{"/ip/hotspot/user/add", "=name=dup"}, "failure: already have user with this name"},
      {{"/ip/hotspot/user/add", "=name=x", "=profile=gold"},
       "input does not match any value of profile"},
      {{"/ip/address/add", "=address=10.1.1.1/33", "=interface=ether1"},
       "invalid value for argument address"},
      {{"/ip/address/add", "=address=10.1.1.1/24", "=interface=ether9"},
       "input does not match any value of interface"},
      {{"/ip/address/add", "=address=192.168.88.1/24", "=interface=bridge1"},
       "failure: already have such address"},
      {{"/ip/hotspot/add", "=name=hs", "=interface=nope"},
       "input does not match any value of interface"},
      {{"/ip/hotspot/user/profile/add", "=name=fast", "=rate-limit=fast"},
       "invalid value for argument rate-limit"},
      {{"/ip/pool/add", "=name=p", "=colour=blue"}, "unknown parameter colour"},
      {{"/ip/hotspot/user/set", "=numbers=dup", "=disabled=maybe"},
       "invalid value for argument disabled"},
      {{"/ip/hotspot/user/add", "=name=y", "=limit-uptime=soon"},
       "invalid value for argument limit-uptime"},
      {{"/ip/hotspot/user/add", "=name=y", "=limit-uptime=1h30"},
       "invalid value for argument limit-uptime"},
      {{"/ip/hotspot/user/add", "=name=y", "=limit-bytes-total=1G"},
       "invalid value for argument limit-bytes-total"},
  };
  // Each refusal is a "!trap" with the message followed by "!done", and none of them may change a
  // table.
  for (const auto& tc : cases) {
    const auto r = c->Call(tc.command);
    ASSERT_EQ(r.size(), 2U) << tc.command.front();
    EXPECT_EQ(r[0], (Words{"!trap", std::string("=message=") + tc.message})) << tc.command.front();
    EXPECT_EQ(r[1], Words{"!done"});
  }
  // Only the first "dup" user was kept, and no pool was ever added.
  EXPECT_EQ(sim_.Table("/ip/hotspot/user").size(), 1U);
  EXPECT_TRUE(sim_.Table("/ip/pool").empty());
  // The set with "=disabled=maybe" (the user addressed by name through numbers) left the field at
  // its default.
  EXPECT_EQ(sim_.Table("/ip/hotspot/user")[0].Get("disabled"), "false");
}

// For "7.16" durations print as unit groups, so 5400 seconds becomes "1h30m"; for "6.49.10" they
// print as hh:mm:ss behind any weeks and days, so 93600 seconds (26 hours) becomes "1d02:00:00".
TEST_F(SimulatorTest, UserLimitsPrintInTheVersionsTimeFormat) {
  auto c = LoggedIn();
  const struct {
    const char* version;
    const char* given;
    const char* printed;
  } cases[] = {
      {"7.16", "5400", "1h30m"},
      {"7.16", "1d02:00:00", "1d2h"},
      {"7.16", "1w2d3h4m5s", "1w2d3h4m5s"},
      {"6.49.10", "1h30m", "01:30:00"},
      {"6.49.10", "93600", "1d02:00:00"},
      {"6.49.10", "1w1s", "1w00:00:01"},
  };
  for (const auto& tc : cases) {
    SCOPED_TRACE(std::string(tc.version) + " " + tc.given);
    // Only the version changes; the other clock settings are kept as they were.
    ClockSettings clock = sim_.Clock();
    clock.ros_version = tc.version;
    ASSERT_TRUE(sim_.SetClock(clock));
    // Clearing first makes the one row read back at 594 this case's own.
    sim_.Clear("/ip/hotspot/user");
    ASSERT_EQ(
        c->Call({"/ip/hotspot/user/add", "=name=V", "=password=P",
                 "=limit-bytes-total=0001073741824", std::string("=limit-uptime=") + tc.given})
            .back()
            .front(),
        "!done");
    const auto rows = sim_.Table("/ip/hotspot/user");
    ASSERT_EQ(rows.size(), 1U);
    EXPECT_EQ(rows[0].Get("password"), "P");
    // Leading zeros are stripped from the byte limit.
    EXPECT_EQ(rows[0].Get("limit-bytes-total"), "1073741824");
    EXPECT_EQ(rows[0].Get("limit-uptime"), tc.printed);
  }
}

TEST_F(SimulatorTest, EchoesTagsAndAnswersEmptyPrints) {
  auto c = LoggedIn();
  // The tag is echoed as the second word of every reply, and an empty print answers "!empty"
  // before "!done".
  EXPECT_EQ(c->Call({"/ip/pool/print", ".tag=7"}),
            (std::vector<Words>{{"!empty", ".tag=7"}, {"!done", ".tag=7"}}));
  const auto r = c->Call({"/system/identity/print", ".tag=x"});
  ASSERT_EQ(r.size(), 2U);
  EXPECT_EQ(r[0], (Words{"!re", ".tag=x", "=name=MikroTik"}));  // singleton: no .id
  // With empty replies turned off an empty print gets only "!done".
  sim_.SetSendEmpty(false);
  EXPECT_EQ(c->Call({"/ip/pool/print"}), std::vector<Words>{{"!done"}});
}

TEST_F(SimulatorTest, SingletonMenusSetWithoutId) {
  auto c = LoggedIn();
  // Singleton menus take set without an id, and "yes"/"no" are stored as "true"/"false".
  EXPECT_EQ(c->Call({"/ip/settings/set", "=allow-fast-path=no"}).back(), Words{"!done"});
  EXPECT_EQ(
      c->Call({"/ip/dns/set", "=servers=8.8.8.8,1.1.1.1", "=allow-remote-requests=yes"}).back(),
      Words{"!done"});
  const auto dns = c->Call({"/ip/dns/print"});
  ASSERT_EQ(dns.size(), 2U);
  EXPECT_EQ(Attr(dns[0], "servers"), "8.8.8.8,1.1.1.1");
  EXPECT_EQ(Attr(dns[0], "allow-remote-requests"), "true");
  EXPECT_EQ(sim_.Table("/ip/settings")[0].Get("allow-fast-path"), "false");
}

TEST_F(SimulatorTest, LogsEveryCommandWordForWord) {
  auto c = LoggedIn();
  c->Call({"/ip/pool/print", "?name=hs-pool"});
  c->Call({"/ip/pool/add", "=name=hs-pool", "=ranges=10.5.50.2-10.5.50.254"});
  c->Call({"/bogus"});
  // The command log holds every command after login, a refused one such as "/bogus" included, word
  // for word.
  EXPECT_EQ(sim_.Commands(), (std::vector<Command>{
                                 {"/ip/pool/print", "?name=hs-pool"},
                                 {"/ip/pool/add", "=name=hs-pool", "=ranges=10.5.50.2-10.5.50.254"},
                                 {"/bogus"}}));
  const auto all = sim_.AllCommands();
  // AllCommands also holds the login, so 1 plus the 3 above gives 4.
  ASSERT_EQ(all.size(), 4U);
  EXPECT_EQ(all[0], (Command{"/login", "=name=admin", "=password=secret"}));
  sim_.ClearCommands();
  EXPECT_TRUE(sim_.AllCommands().empty());
}

TEST_F(SimulatorTest, DroppedCommandTakesEffectButClosesTheConnection) {
  // Each round checks one drop style and the status the client sees for it.
  for (const auto& [how, status] :
       {std::pair{Drop::kClose, Status::kClosed}, {Drop::kReset, Status::kReset}}) {
    // A path drop without a count stays in force, so the previous round's drop is cleared first.
    sim_.ClearFaults();
    auto c = LoggedIn();
    const auto port = c->Call({"/interface/bridge/port/print", "?interface=ether2"});
    ASSERT_FALSE(port.empty());
    sim_.DropOnPath("/interface/bridge/port/remove", how);
    c->Send({"/interface/bridge/port/remove", "=.id=" + Attr(port[0], ".id")});
    Words s;
    EXPECT_EQ(c->Read(s), status);
    // The removal did take effect, so the port is added back for the next round.
    sim_.Add("/interface/bridge/port", {{"interface", "ether2"}, {"bridge", "bridge1"}});
  }
  sim_.ClearFaults();
  EXPECT_EQ(sim_.Table("/interface/bridge/port").size(), 5U);  // removed twice, restored twice

  // A one-shot path drop lets the reconnected client carry on.
  sim_.DropOnPath("/system/identity/print", Drop::kClose, 1);
  auto first = LoggedIn();
  first->Send({"/system/identity/print"});
  Words closed;
  EXPECT_EQ(first->Read(closed), Status::kClosed);
  // A new connection's same command is answered in full: "!re" and "!done".
  EXPECT_EQ(LoggedIn()->Call({"/system/identity/print"}).size(), 2U);

  auto c = LoggedIn();
  // Counting from here, the first command is answered and the second closes the connection.
  sim_.DropOnCommand(2);
  EXPECT_EQ(c->Call({"/system/identity/print"}).size(), 2U);
  c->Send({"/system/identity/print"});
  Words s;
  EXPECT_EQ(c->Read(s), Status::kClosed);

  // A reboot: every open session is cut at once.
  auto a = LoggedIn();
  auto b = LoggedIn();
  // Both sessions see a reset, not a plain close.
  sim_.DropAllConnections(Drop::kReset);
  EXPECT_EQ(a->Read(s), Status::kReset);
  EXPECT_EQ(b->Read(s), Status::kReset);
}

TEST(SimulatorUplinkTest, RemovingTheUplinkPortResetsOnlyThatConnection) {
  Options o = QuietOptions();
  o.uplink_interface = "ether2";
  Simulator sim(o);
  ASSERT_TRUE(sim.Start());
  auto c = TestClient::Connect(sim.port());
  ASSERT_TRUE(c->Login("admin", "secret"));
  auto other = TestClient::Connect(sim.port());
  ASSERT_TRUE(other->Login("admin", "secret"));
  // Returns the bridge port id for an interface, or "" once that port is gone.
  auto id = [&sim](const std::string& iface) {
    for (const auto& e : sim.Table("/interface/bridge/port")) {
      if (e.Get("interface") == iface) return e.Get(".id");
    }
    return std::string();
  };

  // Another port goes quietly.
  EXPECT_EQ(c->Call({"/interface/bridge/port/remove", "=.id=" + id("ether3")}),
            std::vector<Words>{Words{"!done"}});
  // A refused remove of the uplink changes nothing and keeps the connection.
  EXPECT_EQ(c->Call({"/interface/bridge/port/remove", "=.id=*99," + id("ether2")}).front(),
            (Words{"!trap", "=message=no such item"}));
  const std::string uplink = id("ether2");
  ASSERT_FALSE(uplink.empty());
  c->Send({"/interface/bridge/port/remove", "=.id=" + uplink});
  Words s;
  // The uplink removal takes effect and resets this connection, while the other connection still
  // answers.
  EXPECT_EQ(c->Read(s), Status::kReset);
  EXPECT_EQ(id("ether2"), "");
  EXPECT_EQ(other->Call({"/system/identity/print"}).size(), 2U);
}

TEST_F(SimulatorTest, TrapAndFatalFaultsRefuseWithoutExecuting) {
  auto c = LoggedIn();
  // A trap fault answers with the message and "!done" but leaves the connection open.
  sim_.TrapOnPath("/ip/pool/add", "failure: out of memory");
  EXPECT_EQ(c->Call({"/ip/pool/add", "=name=a", "=ranges=10.0.0.1"}),
            (std::vector<Words>{{"!trap", "=message=failure: out of memory"}, {"!done"}}));
  sim_.FatalOnPath("/ip/pool/add", "too many commands");
  // A fatal fault answers with a bare "!fatal" and the message word, without "=message=", then
  // closes.
  EXPECT_EQ(c->Call({"/ip/pool/add", "=name=a", "=ranges=10.0.0.1"}),
            (std::vector<Words>{{"!fatal", "too many commands"}}));
  Words s;
  EXPECT_EQ(c->Read(s), Status::kClosed);
  // Neither fault ran the add.
  EXPECT_TRUE(sim_.Table("/ip/pool").empty());
}

TEST_F(SimulatorTest, SilentRouterKeepsConnectionOpenWithoutAnswering) {
  auto c = LoggedIn();
  sim_.SetSilent(true);
  c->Send({"/system/identity/print"});
  Words s;
  // The command is logged but never answered, and the connection stays counted as active.
  EXPECT_EQ(c->Read(s, std::chrono::milliseconds(300)), Status::kTimeout);
  EXPECT_EQ(sim_.ActiveConnections(), 1);
  EXPECT_EQ(sim_.Commands().size(), 1U);
  sim_.SetSilent(false);
  // Existing comment covers the delay; the call still waits for the whole reply.
  sim_.SetReplyDelay(std::chrono::milliseconds(50));  // slow, but answers in full
  EXPECT_EQ(Column(c->Call({"/system/identity/print"}), "name"),
            std::vector<std::string>{"MikroTik"});
}

TEST_F(SimulatorTest, ToleratesSplitWritesAndClosesOnMalformedPrefix) {
  auto c = TestClient::Connect(sim_.port());
  const std::string login = testing::Encode({"/login", "=name=admin", "=password=secret"});
  // One byte per write checks that the server reassembles a sentence split across reads.
  for (char byte : login) c->SendRaw(std::string(1, byte));
  Words s;
  ASSERT_EQ(c->Read(s), Status::kOk);
  EXPECT_EQ(s, Words{"!done"});
  // A byte that does not start a valid length prefix closes the connection.
  c->SendRaw(std::string("\xF8", 1));
  EXPECT_EQ(c->Read(s), Status::kClosed);
}

TEST_F(SimulatorTest, CleanupScriptRemovesExpiredVouchers) {
  const std::time_t now = std::time(nullptr);
  const auto voucher = [](std::time_t t) {
    // A voucher comment: "exp:" and the expiry in LocalTime's format, then the other fields.
    return "exp:" + LocalTime(t) + "|validity:1 day|profile:default";
  };
  // PAST expired a minute ago and FUTURE expires in an hour; PLAIN has no comment and GARBLED has
  // no readable time.
  sim_.Add("/ip/hotspot/user", {{"name", "PAST"}, {"comment", voucher(now - 60)}});
  sim_.Add("/ip/hotspot/user", {{"name", "FUTURE"}, {"comment", voucher(now + 3600)}});
  sim_.Add("/ip/hotspot/user", {{"name", "PLAIN"}});
  sim_.Add("/ip/hotspot/user", {{"name", "GARBLED"}, {"comment", "exp:soon"}});
  // "exp:" anywhere counts; characters 4..22 are still read as the expiry.
  sim_.Add("/ip/hotspot/user",
           {{"name", "INNER"}, {"comment", "xxxx" + LocalTime(now - 60) + " exp:"}});

  auto c = LoggedIn();
  const Words other = {"/system/script/add", "=name=other", "=source=:log info hi"};
  ASSERT_EQ(c->Call(other).back().front(), "!done");
  // Running an unrelated script must leave the users alone.
  ASSERT_EQ(c->Call({"/system/script/run", "=name=other"}).back(), Words{"!done"});
  EXPECT_EQ(sim_.Table("/ip/hotspot/user").size(), 5U);

  ASSERT_EQ(c->Call({"/system/script/add", "=name=voucher-expiry-cleanup",
                     "=source=" + std::string(kVoucherCleanupScript)})
                .back()
                .front(),
            "!done");
  ASSERT_EQ(c->Call({"/system/script/run", "=name=voucher-expiry-cleanup"}).back(), Words{"!done"});
  std::vector<std::string> names;
  for (const auto& e : sim_.Table("/ip/hotspot/user")) names.push_back(e.Get("name"));
  // Only PAST and INNER were expired; table order is kept for the rest.
  EXPECT_EQ(names, (std::vector<std::string>{"FUTURE", "PLAIN", "GARBLED"}));
  // run-count rises to 1 after the single run.
  EXPECT_EQ(Column(c->Call({"/system/script/print", "?name=voucher-expiry-cleanup"}), "run-count"),
            std::vector<std::string>{"1"});
}

// The simulator is never started: the seeding happens in the constructor.
TEST(SimulatorSeedTest, SeedsVouchersSessionsAndQueues) {
  Options o = QuietOptions();
  o.seed_users = 40;
  Simulator sim(o);
  const auto users = sim.Table("/ip/hotspot/user");
  int vouchers = 0;
  int expired = 0;
  const std::string now = LocalTime(std::time(nullptr));
  std::set<std::string> names;
  for (const auto& u : users) {
    names.insert(u.Get("name"));
    // Users whose comment does not start with "exp:" are not vouchers.
    if (u.Get("comment").rfind("exp:", 0) != 0) continue;
    ++vouchers;
    // Voucher names use only the characters listed, which leave out I, O, 0 and 1.
    EXPECT_EQ(u.Get("name").find_first_not_of("ABCDEFGHJKLMNPQRSTUVWXYZ23456789"),
              std::string::npos);
    EXPECT_EQ(u.Get("name").size(), 8U);
    EXPECT_EQ(u.Get("password"), u.Get("name"));
    // Characters 4 to 22 are the expiry; with fixed-width zero-padded fields, string order matches
    // time order.
    if (u.Get("comment").substr(4, 19) < now) ++expired;
  }
  EXPECT_EQ(vouchers, 40);
  EXPECT_EQ(names.size(), users.size());
  // More users than vouchers means non-voucher users are seeded too.
  EXPECT_GT(users.size(), 40U);
  // Seeding must give some expired vouchers, but not all of them.
  EXPECT_GT(expired, 0);
  EXPECT_LT(expired, 40);

  const auto active = sim.Table("/ip/hotspot/active");
  const auto queues = sim.Table("/queue/simple");
  ASSERT_FALSE(active.empty());
  ASSERT_EQ(queues.size(), active.size());
  // Active sessions and simple queues pair by index: the queue names the session's user and
  // targets its address as a /32.
  for (size_t i = 0; i < active.size(); ++i) {
    EXPECT_TRUE(names.count(active[i].Get("user")));
    EXPECT_EQ(active[i].Get("address").rfind("10.5.50.", 0), 0U);
    EXPECT_EQ(queues[i].Get("name"), active[i].Get("user"));
    EXPECT_EQ(queues[i].Get("target"), active[i].Get("address") + "/32");
  }
}

TEST(RouterTrafficTest, TickGrowsCountersAndQueueRateMatches) {
  Router r;
  // A bare Router with defaults, no server and no live traffic, so only TickTraffic moves the
  // counters.
  r.SeedDefaults("admin", "secret");
  r.Add("/ip/hotspot/active",
        {{"user", "U1"}, {"address", "10.5.50.9"}, {"bytes-in", "100"}, {"bytes-out", "200"}});
  r.Add("/queue/simple", {{"name", "U1"}, {"target", "10.5.50.9/32"}});
  bool moved = false;
  for (int i = 0; i < 5; ++i) {
    const auto before = r.Table("/ip/hotspot/active")[0];
    r.TickTraffic(2.0);
    const auto after = r.Table("/ip/hotspot/active")[0];
    const long long up = std::stoll(after.Get("bytes-in")) - std::stoll(before.Get("bytes-in"));
    const long long down = std::stoll(after.Get("bytes-out")) - std::stoll(before.Get("bytes-out"));
    ASSERT_GE(up, 0);
    ASSERT_GE(down, 0);
    moved = moved || down > 0;
    // rate is "up/down" in bits per unit of the tick, so 500 bytes over 2.0 gives 500 * 8 / 2 =
    // 2000.
    EXPECT_EQ(r.Table("/queue/simple")[0].Get("rate"),
              std::to_string(up * 8 / 2) + "/" + std::to_string(down * 8 / 2));
  }
  // The counters may stay still on some ticks, but downloads must move on at least one of the
  // five.
  EXPECT_TRUE(moved);
}

TEST_F(SimulatorTest, QueueMonitorReportsTargetAndRate) {
  sim_.Add("/queue/simple", {{"name", "U1"}, {"target", "10.5.50.23/32"}, {"rate", "2000/16000"}});
  auto c = LoggedIn();
  // A single monitor reply gives id, name, target and rate in that order.
  const auto r = c->Call({"/queue/simple/monitor", "=once="});
  ASSERT_EQ(r.size(), 2U);
  EXPECT_EQ(r[0],
            (Words{"!re", "=.id=*1", "=name=U1", "=target=10.5.50.23/32", "=rate=2000/16000"}));
}

TEST(SimulatorTlsTest, ServesTlsWithTestPki) {
  corvane::testing::TempDir dir;
  auto pki = corvane::testing::MakeTestPki(dir.path().string());
  ASSERT_TRUE(pki) << pki.error().message;
  Options o = QuietOptions();
  o.cert_file = pki->server_cert;
  o.key_file = pki->server_key;
  Simulator sim(o);
  ASSERT_TRUE(sim.Start());

  ::setenv("SSL_CERT_FILE", pki->ca_cert.c_str(), 1);
  // The third argument is the host name checked against the certificate, so "localhost" passes and
  // "router.example" does not.
  auto trusted = TestClient::Connect(sim.port(), true, "localhost");
  ASSERT_TRUE(trusted->connected()) << trusted->connect_error();
  EXPECT_TRUE(trusted->Login("admin", "secret"));
  EXPECT_EQ(Column(trusted->Call({"/system/identity/print"}), "name"),
            std::vector<std::string>{"MikroTik"});

  auto wrong_host = TestClient::Connect(sim.port(), true, "router.example");
  EXPECT_FALSE(wrong_host->connected());

  ::setenv("SSL_CERT_FILE", dir.File("missing.pem").c_str(), 1);
  auto untrusted = TestClient::Connect(sim.port(), true, "localhost");
  EXPECT_FALSE(untrusted->connected());
  ::unsetenv("SSL_CERT_FILE");
}

// The common name and issuer of a PEM certificate, one line each.
std::string SubjectAndIssuer(const std::string& pem) {
  // Returns "" when the PEM does not parse; each name is printed by X509_NAME_oneline in "/CN=..."
  // form and cut at 255 characters.
  BIO* in = BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size()));
  X509* cert = PEM_read_bio_X509(in, nullptr, nullptr, nullptr);
  BIO_free(in);
  if (cert == nullptr) return {};
  char subject[256] = {};
  char issuer[256] = {};
  X509_NAME_oneline(X509_get_subject_name(cert), subject, sizeof subject);
  X509_NAME_oneline(X509_get_issuer_name(cert), issuer, sizeof issuer);
  X509_free(cert);
  return std::string(subject) + "\n" + issuer;
}

// A router's own certificate: made for its address by itself, trusted by no
// one, and replaced by a new one (a new key) on request while the connections
// that have the old one go on.
TEST(SimulatorTlsTest, SelfSignedCertificateIsServedAndRenewed) {
  Options o = QuietOptions();
  o.tls_self_signed = true;
  Simulator sim(o);
  ASSERT_TRUE(sim.Start());
  const std::string first = sim.CertificatePem();
  ASSERT_NE(first.find("-----BEGIN CERTIFICATE-----"), std::string::npos) << first;
  EXPECT_EQ(SubjectAndIssuer(first), "/CN=127.0.0.1\n/CN=127.0.0.1");
  EXPECT_EQ(PemFingerprint(first).rfind("SHA256:", 0), 0u);
  // "SHA256:" plus 43 characters, the length of a 32-byte digest in base64 without padding.
  EXPECT_EQ(PemFingerprint(first).size(), 7u + 43u);

  // An empty host name connects without a name check, which this untrusted certificate needs.
  auto before = TestClient::Connect(sim.port(), true, "");
  ASSERT_TRUE(before->connected()) << before->connect_error();
  EXPECT_EQ(before->PeerCertificatePem(), first);
  EXPECT_TRUE(before->Login("admin", "secret"));

  corvane::testing::TempDir dir;
  ::setenv("SSL_CERT_FILE", dir.File("missing.pem").c_str(), 1);
  // Checking against an empty trust store fails: the certificate is trusted by no CA.
  EXPECT_FALSE(TestClient::Connect(sim.port(), true, "127.0.0.1")->connected());
  ::unsetenv("SSL_CERT_FILE");

  // Renewal makes a new key and PEM but keeps the same names.
  ASSERT_TRUE(sim.RenewCertificate());
  const std::string second = sim.CertificatePem();
  EXPECT_NE(second, first);
  EXPECT_NE(PemFingerprint(second), PemFingerprint(first));
  EXPECT_EQ(SubjectAndIssuer(second), SubjectAndIssuer(first));
  auto after = TestClient::Connect(sim.port(), true, "");
  ASSERT_TRUE(after->connected()) << after->connect_error();
  EXPECT_EQ(after->PeerCertificatePem(), second);
  EXPECT_TRUE(after->Login("admin", "secret"));
  // The connection opened before the renewal still works.
  EXPECT_EQ(Column(before->Call({"/system/identity/print"}), "name"),
            std::vector<std::string>{"MikroTik"});
}

TEST(SimulatorTlsTest, OnlyASelfSignedCertificateIsRenewed) {
  corvane::testing::TempDir dir;
  auto pki = corvane::testing::MakeTestPki(dir.path().string());
  ASSERT_TRUE(pki) << pki.error().message;
  Options with_files = QuietOptions();
  with_files.cert_file = pki->server_cert;
  with_files.key_file = pki->server_key;
  Options without = QuietOptions();
  without.tls_without_certificate = true;
  // Plain TCP, certificate files and no certificate are all refused renewal with the same message.
  for (const Options& o : {QuietOptions(), with_files, without}) {
    Simulator sim(o);
    ASSERT_TRUE(sim.Start());
    const std::string pem = sim.CertificatePem();
    // Only the certificate-file case has a PEM to show.
    EXPECT_EQ(pem.empty(), o.cert_file.empty());
    const corvane::Status renewed = sim.RenewCertificate();
    ASSERT_FALSE(renewed);
    EXPECT_EQ(renewed.error().message, "only a self-signed certificate can be renewed");
    EXPECT_EQ(sim.CertificatePem(), pem);
  }
}

// A service without a certificate accepts the connection and fails every
// handshake; nothing reaches the router.
TEST(SimulatorTlsTest, WithoutCertificateEveryHandshakeFails) {
  Options o = QuietOptions();
  o.tls_without_certificate = true;
  Simulator sim(o);
  ASSERT_TRUE(sim.Start());
  auto c = TestClient::Connect(sim.port(), true, "");
  // The connection is accepted but every handshake fails, so no command reaches the router.
  EXPECT_EQ(c->connect_error(), "handshake failed");
  EXPECT_TRUE(sim.AllCommands().empty());
}

}  // namespace
}  // namespace routersim
