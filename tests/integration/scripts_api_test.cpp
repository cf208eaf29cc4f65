// The script and expiry-scheduler endpoints of the real executable against the
// simulator, over HTTP on loopback.
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "corvane_process.h"
#include "http_client.h"
#include "router_api_fixture.h"
#include "routersim/simulator.h"

namespace corvane::itest {
namespace {

using Words = std::vector<std::string>;

class ScriptsTest : public RouterApiTest {
 protected:
  // Connects, waits for the expiry setup that every connect starts in the
  // background, then removes what it installed so each test starts bare.
  void Connect() {
    // ConnectRouter returns only once the background expiry setup has finished, so the clears
    // below remove what it installed and cannot race it.
    ConnectRouter();
    sim_->Clear("/system/scheduler");
    sim_->Clear("/system/script");
    // The command log is emptied after the tables, so the command lists the tests compare hold
    // only what their own calls sent.
    sim_->ClearCommands();
  }
};

// There is no Connect here. Even the unparsable "{" body and the fixed scheduler paths must be
// refused because no router is connected.
TEST_F(ScriptsTest, EveryEndpointRefusesWithoutRouter) {
  const Probe cases[] = {
      {"GET", "/api/scripts", ""},
      {"POST", "/api/scripts", R"({"name":"a","source":"b"})"},
      {"POST", "/api/scripts", "{"},
      {"DELETE", "/api/scripts/a", ""},
      {"POST", "/api/scripts/a/run", ""},
      {"GET", "/api/scripts/scheduler", ""},
      {"POST", "/api/scripts/scheduler/setup", "{}"},
  };
  ExpectRefusedWithoutRouter(cases);
}

TEST_F(ScriptsTest, SchedulerStateAndSetup) {
  Connect();
  // The scheduler table was emptied in Connect, so only the exists flag comes back, with no
  // interval.
  Response absent = Call("GET", "/api/scripts/scheduler");
  EXPECT_EQ(absent.status, 200);
  EXPECT_EQ(absent.Header("Content-Type"), "application/json");
  EXPECT_EQ(absent.body, "{\"exists\":false}\n");
  // A fixed path, not a script named "scheduler".
  EXPECT_EQ(sim_->Commands(),
            (std::vector<Words>{{"/system/scheduler/print", "?name=voucher-expiry-scheduler"}}));

  // Two identical rounds show that setup is idempotent: each round ends with exactly one script
  // and one scheduler entry, never duplicates.
  for (int round = 0; round < 2; ++round) {
    // Clearing at the start of each round leaves only the second round's commands for the
    // comparison after the loop.
    sim_->ClearCommands();
    Response setup = Call("POST", "/api/scripts/scheduler/setup");
    EXPECT_EQ(setup.status, 200) << setup.body;
    EXPECT_EQ(setup.body, "{\"success\":true}\n");
    EXPECT_EQ(sim_->Table("/system/script").size(), 1u);
    EXPECT_EQ(sim_->Table("/system/scheduler").size(), 1u);
  }
  // The second setup only looked.
  EXPECT_EQ(sim_->Commands(),
            (std::vector<Words>{{"/system/script/print", "?name=voucher-expiry-cleanup"},
                                {"/system/scheduler/print", "?name=voucher-expiry-scheduler"}}));
  // Without an interval on the router, setup installs 1h, and the state reads it back from the
  // router.
  EXPECT_EQ(Call("GET", "/api/scripts/scheduler").body, "{\"exists\":true,\"interval\":\"1h\"}\n");

  // The interval is the router's, whatever it was set to.
  sim_->Clear("/system/scheduler");
  // Writing the entry straight into the simulator shows the interval is read back on each call
  // rather than remembered from setup.
  sim_->Add("/system/scheduler", {{"name", "voucher-expiry-scheduler"}, {"interval", "30m"}});
  EXPECT_EQ(Call("GET", "/api/scripts/scheduler").body, "{\"exists\":true,\"interval\":\"30m\"}\n");

  // The script lookup still succeeds, so setup fails at its second step. The step name is prefixed
  // to the router's wrapped error text.
  sim_->TrapOnPath("/system/scheduler/print", "busy");
  Response failed = Call("POST", "/api/scripts/scheduler/setup");
  EXPECT_EQ(failed.status, 500);
  // Error bodies carry no trailing newline, unlike the success bodies above.
  EXPECT_EQ(failed.body, R"({"message":"check scheduler: from RouterOS device: busy"})");
}

TEST_F(ScriptsTest, AddListRunDelete) {
  Connect();
  EXPECT_EQ(Call("GET", "/api/scripts").body, "[]\n");
  sim_->ClearCommands();

  // The quote, angle brackets and newline check that the source reaches the router unchanged and
  // comes back escaped.
  const std::string source = ":log info \"<hi>\"\n:put 1";
  // The unknown "x" field does not cause a rejection.
  Response added = Call("POST", "/api/scripts",
                        R"({"name":"greet","source":":log info \"<hi>\"\n:put 1","x":0})");
  EXPECT_EQ(added.status, 201) << added.body;
  EXPECT_EQ(added.body, "{\"name\":\"greet\"}\n");
  // The whole source, newline included, travels as a single =source= word.
  EXPECT_EQ(sim_->Commands(),
            (std::vector<Words>{{"/system/script/add", "=name=greet", "=source=" + source}}));
  const auto scripts = sim_->Table("/system/script");
  ASSERT_EQ(scripts.size(), 1u);
  EXPECT_EQ(
      Call("GET", "/api/scripts").body,
      "[{\"id\":\"" + scripts[0].Get(".id") +
          "\",\"name\":\"greet\",\"source\":\":log info \\\"\\u003chi\\u003e\\\"\\n:put 1\"}]\n");

  sim_->ClearCommands();
  // Running a script answers 204 with an empty body and sends only the run command.
  Response ran = Call("POST", "/api/scripts/greet/run");
  EXPECT_EQ(ran.status, 204) << ran.body;
  EXPECT_EQ(ran.body, "");
  EXPECT_EQ(sim_->Commands(), (std::vector<Words>{{"/system/script/run", "=name=greet"}}));

  // A script named "scheduler" is reached through its own name like any other.
  ASSERT_EQ(Call("POST", "/api/scripts", R"({"name":"scheduler","source":""})").status, 201);
  sim_->ClearCommands();
  EXPECT_EQ(Call("POST", "/api/scripts/scheduler/run").status, 204);
  EXPECT_EQ(sim_->Commands(), (std::vector<Words>{{"/system/script/run", "=name=scheduler"}}));

  EXPECT_EQ(Call("DELETE", "/api/scripts/greet").status, 204);
  // A missing name is reported as a 500 with the name in the message, not as a 404.
  Response again = Call("DELETE", "/api/scripts/greet");
  EXPECT_EQ(again.status, 500);
  EXPECT_EQ(again.body, R"({"message":"script greet not found"})");
  // The one row left is the "scheduler" script added above.
  EXPECT_EQ(sim_->Table("/system/script").size(), 1u);
}

TEST_F(ScriptsTest, RouterRefusalsAndBadBodies) {
  Connect();
  const struct {
    const char* method;
    const char* target;
    const char* body;
    const char* trap_path;  // refused by the router, or nullptr
    int status;
    const char* answer;
  } cases[] = {
      {"POST", "/api/scripts", R"({"name":"a","source":"b"})", "/system/script/add", 500,
       R"({"message":"from RouterOS device: failure: refused"})"},
      {"POST", "/api/scripts/a/run", "", "/system/script/run", 500,
       R"({"message":"from RouterOS device: failure: refused"})"},
      {"GET", "/api/scripts", "", "/system/script/print", 500,
       R"({"message":"from RouterOS device: failure: refused"})"},
      {"POST", "/api/scripts", R"({"name":1})", nullptr, 400,
       R"({"message":"invalid request body"})"},
      {"POST", "/api/scripts", "", nullptr, 400, R"({"message":"invalid request body"})"},
  };
  for (const auto& c : cases) {
    // Faults are cleared on every pass so a trap left by an earlier case cannot fail the bad-body
    // cases, which set none.
    sim_->ClearFaults();
    if (c.trap_path != nullptr) sim_->TrapOnPath(c.trap_path, "failure: refused");
    Response r = Call(c.method, c.target, c.body);
    EXPECT_EQ(r.status, c.status) << c.method << " " << c.target << " " << c.body;
    EXPECT_EQ(r.body, c.answer) << c.method << " " << c.target << " " << c.body;
  }
  sim_->ClearFaults();
  // A trapped add and the rejected bodies both leave the script table empty.
  EXPECT_TRUE(sim_->Table("/system/script").empty());
}

}  // namespace
}  // namespace corvane::itest
