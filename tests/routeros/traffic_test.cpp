// Live traffic rows against the simulator: the words sent, the rows passed on
// as printed and in order, and the router's refusal passed on as it is.
#include "routeros/traffic.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "co_test.h"
#include "router_session_fixture.h"
#include "routeros/client.h"
#include "routersim/simulator.h"

namespace corvane::routeros {
namespace {

using routersim::Command;
using testing::RunCo;

// Empties both tables the tests use and the command log before each test, so every assertion sees
// only the rows the test adds and the commands it causes. sim_, client_ and io_ come from
// RouterSessionTest.
class TrafficTest : public RouterSessionTest {
 protected:
  void SetUp() override {
    RouterSessionTest::SetUp();
    sim_->Clear("/ip/hotspot/active");
    sim_->Clear("/queue/simple");
    sim_->ClearCommands();
  }
};

TEST_F(TrafficTest, ActiveSessionsAsPrinted) {
  // B is added before A and comes back first: rows keep table order. The counters stay strings, so
  // "lots" passes through unread.
  sim_->Add(
      "/ip/hotspot/active",
      {{"user", "B"}, {"address", "10.5.50.12"}, {"bytes-in", "1000"}, {"bytes-out", "lots"}});
  sim_->Add("/ip/hotspot/active", {{"user", "A"}, {"address", "10.5.50.11"}});
  auto sessions = RunCo(io_, ReadActiveSessions(client_));
  ASSERT_TRUE(sessions) << sessions.error().message;
  // Reading the sessions sends exactly one print, with no words after the path.
  EXPECT_EQ(sim_->Commands(), (std::vector<Command>{{"/ip/hotspot/active/print"}}));
  ASSERT_EQ(sessions->size(), 2u);
  const ActiveSession& b = (*sessions)[0];
  EXPECT_EQ(b.user, "B");
  EXPECT_EQ(b.address, "10.5.50.12");
  EXPECT_EQ(b.bytes_in, "1000");
  EXPECT_EQ(b.bytes_out, "lots");
  EXPECT_EQ((*sessions)[1].user, "A");
  EXPECT_EQ((*sessions)[1].address, "10.5.50.11");

  // An empty table is a success with an empty list, not an error.
  sim_->Clear("/ip/hotspot/active");
  sessions = RunCo(io_, ReadActiveSessions(client_));
  ASSERT_TRUE(sessions);
  EXPECT_TRUE(sessions->empty());
}

TEST_F(TrafficTest, QueueRatesAsPrinted) {
  sim_->Add("/queue/simple", {{"name", "A"}, {"target", "10.5.50.11/32"}, {"rate", "1000/2000"}});
  sim_->Add("/queue/simple", {{"name", "other"}, {"target", "10.9.9.9/32"}});
  auto queues = RunCo(io_, ReadQueueRates(client_));
  ASSERT_TRUE(queues) << queues.error().message;
  // Queue rates are read with a single monitor command carrying "=once=", not with a print.
  EXPECT_EQ(sim_->Commands(), (std::vector<Command>{{"/queue/simple/monitor", "=once="}}));
  ASSERT_EQ(queues->size(), 2u);
  EXPECT_EQ((*queues)[0].name, "A");
  EXPECT_EQ((*queues)[0].target, "10.5.50.11/32");
  EXPECT_EQ((*queues)[0].rate, "1000/2000");
  EXPECT_EQ((*queues)[1].name, "other");
  EXPECT_EQ((*queues)[1].rate, "0/0");  // the router's default
}

// Each read is refused on its own path. The trap text comes back behind the "from RouterOS device:
// " prefix with kind kRouterTrap.
TEST_F(TrafficTest, RefusalsComeBackAsTheyAre) {
  sim_->TrapOnPath("/ip/hotspot/active/print", "busy");
  sim_->TrapOnPath("/queue/simple/monitor", "no such command");
  auto sessions = RunCo(io_, ReadActiveSessions(client_));
  auto queues = RunCo(io_, ReadQueueRates(client_));
  ASSERT_FALSE(sessions);
  ASSERT_FALSE(queues);
  EXPECT_EQ(sessions.error().message, "from RouterOS device: busy");
  EXPECT_EQ(queues.error().message, "from RouterOS device: no such command");
  EXPECT_EQ(queues.error().kind, ErrorKind::kRouterTrap);
}

}  // namespace
}  // namespace corvane::routeros
