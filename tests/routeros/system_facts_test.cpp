// The router's facts read over the API from the simulator on TCP, as both
// RouterOS generations print them (dates "jan/02/2006" before 7.10,
// "2006-01-02" from 7.10), and judged by the router check.
#include "routeros/system_facts.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "common/zone_rules.h"
#include "router_check/findings.h"
#include "router_session_fixture.h"
#include "routersim/simulator.h"

namespace corvane::routeros {
namespace {

namespace chr = std::chrono;
using routersim::Command;

// The clock is truncated to whole seconds so that it compares against the router's
// second-resolution clock without a fraction.
chr::sys_seconds Now() {
  return chr::floor<chr::seconds>(chr::system_clock::now());
}

using SystemFactsTest = RouterSessionTest;

// Each case restages the router's version, zone, skew and NTP setting. Zone autodetection reads as
// nullopt for 6.20 and false for the other cases.
TEST_F(SystemFactsTest, ReadsBothGenerations) {
  const struct {
    std::string version;
    int major, minor, patch;
    std::string zone;
    int skew;
    bool ntp;
    std::optional<bool> autodetect;
  } cases[] = {
      {"6.20", 6, 20, 0, "America/St_Johns", 0, true, std::nullopt},
      {"6.49.10 (long-term)", 6, 49, 10, "Asia/Kathmandu", -300, false, false},
      {"7.9.2", 7, 9, 2, "Europe/Berlin", 3600, true, false},
      {"7.14.2", 7, 14, 2, "Australia/Sydney", 0, false, false},
      {"7.16", 7, 16, 0, "UTC", 86400, true, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.version);
    ASSERT_TRUE(sim_->SetClock({.ros_version = c.version,
                                .zone = c.zone,
                                .skew = chr::seconds(c.skew),
                                .ntp_enabled = c.ntp}));
    // The log is cleared for each case so that exactly its three prints are compared.
    sim_->ClearCommands();

    const Result<RouterResource> resource = Co(ReadResource(client_));
    ASSERT_TRUE(resource) << resource.error().message;
    EXPECT_EQ(resource->version.major, c.major);
    EXPECT_EQ(resource->version.minor, c.minor);
    EXPECT_EQ(resource->version.patch, c.patch);
    EXPECT_EQ(resource->board_name, "hAP ac^2");

    // The router's instant must fall between the local times taken before and after the read, each
    // moved by the skew.
    const chr::sys_seconds before = Now();
    const Result<RouterClock> clock = Co(ReadClock(client_));
    const chr::sys_seconds after = Now();
    ASSERT_TRUE(clock) << clock.error().message;
    EXPECT_EQ(clock->zone_name, c.zone);
    const Result<ZoneRules> zone = ZoneRules::Load(c.zone);
    ASSERT_TRUE(zone);
    const chr::sys_seconds router_now = before + chr::seconds(c.skew);
    // The offset and DST flag are checked against the zone's rules at the router's time, so a
    // half-hour zone such as Asia/Kathmandu is covered too.
    EXPECT_EQ(clock->utc_offset, zone->UtcOffsetAt(router_now));
    EXPECT_EQ(clock->dst_active, std::optional(zone->At(router_now).dst));
    EXPECT_EQ(clock->zone_autodetect, c.autodetect);
    EXPECT_GE(clock->Instant(), router_now);
    EXPECT_LE(clock->Instant(), after + chr::seconds(c.skew));

    const Result<NtpClientState> ntp = Co(ReadNtpClient(client_));
    ASSERT_TRUE(ntp) << ntp.error().message;
    EXPECT_EQ(ntp->enabled, c.ntp);
    EXPECT_EQ(ntp->mode, "unicast");
    // The status text is only checked on 7.x, where it is "synchronized" or "stopped". On 6.x it
    // is empty.
    EXPECT_EQ(ntp->status, c.major >= 7 ? (c.ntp ? "synchronized" : "stopped") : "");

    EXPECT_EQ(sim_->Commands(), (std::vector<Command>{{"/system/resource/print"},
                                                      {"/system/clock/print"},
                                                      {"/system/ntp/client/print"}}));
  }
}

// The clock follows the real time at every print, so only its refusal is
// staged here; its unreadable texts are read in router_time_test.
TEST_F(SystemFactsTest, UnreadableRowsAreErrors) {
  // An unreadable version fails the whole read, with "read version: " before the parser's message.
  sim_->Set("/system/resource", "", {{"version", "unknown"}});
  const Result<RouterResource> resource = Co(ReadResource(client_));
  ASSERT_FALSE(resource);
  EXPECT_EQ(resource.error().message, "read version: invalid RouterOS version \"unknown\"");

  // With no NTP client row, `enabled` reads as empty, which ParseRouterBool refuses.
  sim_->Clear("/system/ntp/client");
  const Result<NtpClientState> ntp = Co(ReadNtpClient(client_));
  ASSERT_FALSE(ntp);
  EXPECT_EQ(ntp.error().message, "read ntp client: invalid enabled \"\"");

  // A refused clock print keeps the router-trap kind.
  sim_->TrapOnPath("/system/clock/print", "no such command prefix");
  const Result<RouterClock> trapped = Co(ReadClock(client_));
  ASSERT_FALSE(trapped);
  EXPECT_EQ(trapped.error().kind, ErrorKind::kRouterTrap);
}

// From the wire to the findings: a RouterOS 6 router five minutes ahead, in
// a zone other than ours, with NTP off.
TEST_F(SystemFactsTest, FindingsFromALiveRouter) {
  const ZoneRules here = LocalZoneRules();
  const chr::seconds our_offset = here.UtcOffsetAt(Now());
  // Etc/GMT-N is N hours east of UTC: two hours east of this machine.
  const int hours = static_cast<int>(our_offset.count() / 3600) + 2;
  const std::string east =
      "Etc/GMT" + std::string(hours >= 0 ? "-" : "+") + std::to_string(std::abs(hours));
  ASSERT_TRUE(sim_->SetClock(
      {.ros_version = "6.49.10", .zone = east, .skew = chr::minutes(5), .ntp_enabled = false}));
  router_check::CheckInput in;
  Result<RouterResource> resource = Co(ReadResource(client_));
  Result<RouterClock> clock = Co(ReadClock(client_));
  // The local time is taken after the clock read, so the 5 minute skew is measured against a
  // moment no earlier than the router's print.
  in.local.now = Now();
  Result<NtpClientState> ntp = Co(ReadNtpClient(client_));
  ASSERT_TRUE(resource && clock && ntp);
  in.router = {*resource, *clock, *ntp};
  in.local.utc_offset = our_offset;
  in.local.zone_name = here.name();
  std::vector<std::string> codes;
  std::string skew_message;
  for (const router_check::Finding& f : router_check::Evaluate(in)) {
    codes.push_back(f.code);
    if (f.code == "clock-skew") skew_message = f.message;
  }
  // The codes are compared in the order Evaluate returns them. 6.49.10 counts as too old, and NTP
  // is off.
  EXPECT_EQ(codes, (std::vector<std::string>{"clock-skew", "utc-offset-mismatch",
                                             "routeros-too-old", "ntp-disabled"}));
  EXPECT_EQ(skew_message,
            "the router's clock is 5 minutes ahead of this machine's: vouchers will expire 5 "
            "minutes early");
}

}  // namespace
}  // namespace corvane::routeros
