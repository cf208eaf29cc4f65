// Scripts and the voucher expiry scheduler against the simulator, including a
// run of the installed cleanup script over vouchers this program made.
#include "routeros/scripts.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <time.h>

#include <algorithm>

#include "co_test.h"
#include "routeros/client.h"
#include "routeros/vouchers.h"
#include "routersim/simulator.h"

namespace corvane::routeros {
namespace {

using routersim::Command;
using testing::RunCo;

// These are string copies of the library's names. The command constants below spell the same names
// as literals, so the names and those literals must change together.
const std::string kScriptName(kExpiryScriptName);
const std::string kSchedulerName(kExpirySchedulerName);

// The shipped script must equal the simulator's copy byte for byte, because the cleanup test runs
// it through the simulator. 308 characters and 9 newlines make ten lines, with no final newline,
// carriage return or tab. Editing the script means editing both copies and this size.
TEST(CleanupScriptTest, IsTheTenLinesTheRouterRecognises) {
  EXPECT_EQ(kVoucherCleanupScript, routersim::kVoucherCleanupScript);
  EXPECT_EQ(kVoucherCleanupScript.size(), 308u);
  EXPECT_EQ(std::count(kVoucherCleanupScript.begin(), kVoucherCleanupScript.end(), '\n'), 9);
  EXPECT_NE(kVoucherCleanupScript.back(), '\n');
  EXPECT_EQ(kVoucherCleanupScript.find('\r'), std::string_view::npos);
  EXPECT_EQ(kVoucherCleanupScript.find('\t'), std::string_view::npos);
}

// Same connection setup as RouterSessionTest, but the process time zone is fixed and the script
// and scheduler tables start empty.
class ScriptsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // TZ is set to UTC and tzset is called so that C library local-time conversions in this
    // process do not depend on the machine's zone.
    setenv("TZ", "UTC0", 1);
    tzset();
    routersim::Options o;
    o.live_traffic = false;
    sim_ = std::make_unique<routersim::Simulator>(o);
    ASSERT_TRUE(sim_->Start());
    ASSERT_TRUE(RunCo(io_, client_.Connect("127.0.0.1", sim_->port(), "admin", "secret", false)));
    // Tables are cleared through the simulator directly, not over the API, so no commands are
    // logged. ClearCommands then starts the log empty.
    sim_->Clear("/system/script");
    sim_->Clear("/system/scheduler");
    sim_->ClearCommands();
  }

  boost::asio::io_context io_;
  std::unique_ptr<routersim::Simulator> sim_;
  Client client_{io_.get_executor()};
};

// These are the name-filtered prints that setup and GetScheduler send before deciding anything.
const Command kCheckScript = {"/system/script/print", "?name=voucher-expiry-cleanup"};
const Command kCheckScheduler = {"/system/scheduler/print", "?name=voucher-expiry-scheduler"};

// The first setup checks and creates the script before the scheduler. The scheduler runs hourly
// from startup and calls the script by name. The second setup finds both and sends only the two
// prints.
TEST_F(ScriptsTest, SetupCreatesWhatIsMissingOnlyOnce) {
  Status first = RunCo(io_, SetupExpiryScheduler(client_));
  ASSERT_TRUE(first) << first.error().message;
  const Command add_script = {"/system/script/add", "=name=voucher-expiry-cleanup",
                              "=source=" + std::string(routersim::kVoucherCleanupScript)};
  const Command add_scheduler = {"/system/scheduler/add", "=name=voucher-expiry-scheduler",
                                 "=interval=1h", "=start-time=startup",
                                 "=on-event=voucher-expiry-cleanup"};
  EXPECT_EQ(sim_->Commands(),
            (std::vector<Command>{kCheckScript, add_script, kCheckScheduler, add_scheduler}));

  sim_->ClearCommands();
  Status second = RunCo(io_, SetupExpiryScheduler(client_));
  ASSERT_TRUE(second) << second.error().message;
  EXPECT_EQ(sim_->Commands(), (std::vector<Command>{kCheckScript, kCheckScheduler}));

  // The outer result carries a failure and the inner optional says whether the entry exists, so
  // `**entry` is the attribute map.
  auto entry = RunCo(io_, GetScheduler(client_));
  ASSERT_TRUE(entry) << entry.error().message;
  ASSERT_TRUE(entry->has_value());
  EXPECT_EQ((**entry).at("name"), kSchedulerName);
  EXPECT_EQ((**entry).at("interval"), "1h");
  EXPECT_EQ((**entry).at("on-event"), kScriptName);
  EXPECT_FALSE((**entry).at(".id").empty());
}

// Objects that already carry the names are not compared or corrected: the foreign source and the
// 5m interval stay.
TEST_F(ScriptsTest, SetupLeavesExistingObjectsAsTheyAre) {
  sim_->Add("/system/script", {{"name", kScriptName}, {"source", ":log info mine"}});
  sim_->Add("/system/scheduler",
            {{"name", kSchedulerName}, {"interval", "5m"}, {"on-event", "other"}});
  Status st = RunCo(io_, SetupExpiryScheduler(client_));
  ASSERT_TRUE(st) << st.error().message;
  EXPECT_EQ(sim_->Commands(), (std::vector<Command>{kCheckScript, kCheckScheduler}));
  EXPECT_EQ(sim_->Table("/system/script").at(0).Get("source"), ":log info mine");
  EXPECT_EQ(sim_->Table("/system/scheduler").at(0).Get("interval"), "5m");
}

// Each step is made to fail in turn. The error names the failed step and then gives the router's
// text after "from RouterOS device: ".
TEST_F(ScriptsTest, SetupNamesTheStepThatFailed) {
  const std::pair<const char*, const char*> cases[] = {
      {"/system/script/print", "check script: "},
      {"/system/script/add", "create script: "},
      {"/system/scheduler/print", "check scheduler: "},
      {"/system/scheduler/add", "create scheduler: "},
  };
  for (const auto& [path, prefix] : cases) {
    SCOPED_TRACE(path);
    // Emptying both tables and dropping the previous fault in each round lets the earlier steps
    // run again, so the trapped step is actually reached.
    sim_->Clear("/system/script");
    sim_->Clear("/system/scheduler");
    sim_->ClearFaults();
    sim_->TrapOnPath(path, "denied");
    Status st = RunCo(io_, SetupExpiryScheduler(client_));
    ASSERT_FALSE(st);
    EXPECT_EQ(st.error().message, std::string(prefix) + "from RouterOS device: denied");
  }
  // A script created before the scheduler step failed stays, and a second
  // setup finishes the work.
  EXPECT_EQ(sim_->Table("/system/script").size(), 1u);
  sim_->ClearFaults();
  sim_->ClearCommands();
  ASSERT_TRUE(RunCo(io_, SetupExpiryScheduler(client_)));
  // The three commands are the script print that finds the script, the scheduler print and the
  // scheduler add.
  EXPECT_EQ(sim_->Commands().size(), 3u);
  EXPECT_EQ(sim_->Table("/system/scheduler").size(), 1u);
}

// Only an entry with the scheduler's own name counts, so another scheduler gives an empty optional
// after one print.
TEST_F(ScriptsTest, GetSchedulerWithoutTheEntryIsNothing) {
  sim_->Add("/system/scheduler", {{"name", "someone-elses"}, {"interval", "1d"}});
  auto entry = RunCo(io_, GetScheduler(client_));
  ASSERT_TRUE(entry) << entry.error().message;
  EXPECT_FALSE(entry->has_value());
  EXPECT_EQ(sim_->Commands(), (std::vector<Command>{kCheckScheduler}));
}

// Scripts come back in table order with id, name and source. Deleting by name first prints with a
// name filter. When nothing matches, the error is "script <name> not found" and no remove is sent.
TEST_F(ScriptsTest, ListAndDeleteByName) {
  sim_->Add("/system/script", {{"name", "backup"}, {"source", ":log info a"}});
  const std::string id =
      sim_->Add("/system/script", {{"name", "reboot"}, {"source", "/system reboot"}});
  auto list = RunCo(io_, ListScripts(client_));
  ASSERT_TRUE(list) << list.error().message;
  ASSERT_EQ(list->size(), 2u);
  EXPECT_EQ((*list)[1].id, id);
  EXPECT_EQ((*list)[1].name, "reboot");
  EXPECT_EQ((*list)[1].source, "/system reboot");

  ASSERT_TRUE(RunCo(io_, DeleteScript(client_, "reboot")));
  sim_->ClearCommands();
  Status missing = RunCo(io_, DeleteScript(client_, "reboot"));
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().message, "script reboot not found");
  EXPECT_EQ(sim_->Commands(), (std::vector<Command>{{"/system/script/print", "?name=reboot"}}));

  // An empty table gives an empty list, not an error.
  sim_->Clear("/system/script");
  list = RunCo(io_, ListScripts(client_));
  ASSERT_TRUE(list);
  EXPECT_TRUE(list->empty());
}

// The source is sent verbatim, quotes included, and the run goes by name. The simulator counts the
// run in run-count.
TEST_F(ScriptsTest, CreateAndRunByName) {
  ASSERT_TRUE(RunCo(io_, CreateScript(client_, "greet", ":log info \"hi\"")));
  ASSERT_TRUE(RunCo(io_, RunScript(client_, "greet")));
  EXPECT_EQ(sim_->Commands(),
            (std::vector<Command>{{"/system/script/add", "=name=greet", "=source=:log info \"hi\""},
                                  {"/system/script/run", "=name=greet"}}));
  const auto scripts = sim_->Table("/system/script");
  ASSERT_EQ(scripts.size(), 1u);
  EXPECT_EQ(scripts[0].Get("source"), ":log info \"hi\"");
  EXPECT_EQ(scripts[0].Get("run-count"), "1");

  // The router's refusals come back without a prefix of ours.
  sim_->TrapOnPath("/system/script/add", "failure: bad source");
  Status added = RunCo(io_, CreateScript(client_, "other", "?"));
  ASSERT_FALSE(added);
  EXPECT_EQ(added.error().message, "from RouterOS device: failure: bad source");
  EXPECT_EQ(added.error().kind, ErrorKind::kRouterTrap);
  sim_->TrapOnPath("/system/script/run", "failure: busy");
  Status ran = RunCo(io_, RunScript(client_, "greet"));
  ASSERT_FALSE(ran);
  EXPECT_EQ(ran.error().message, "from RouterOS device: failure: busy");
  EXPECT_EQ(ran.error().kind, ErrorKind::kRouterTrap);
}

// A voucher made with -1 minutes is already expired and one made with 1 day is still valid. The
// installed script, run by `.id` through the raw client, must remove only the first.
TEST_F(ScriptsTest, InstalledCleanupRemovesOnlyExpiredVouchers) {
  sim_->Clear("/ip/hotspot/user");
  auto expired = RunCo(io_, GenerateVouchers(client_, "default", 1, -1, "minutes", nullptr));
  auto valid = RunCo(io_, GenerateVouchers(client_, "default", 1, 1, "days", nullptr));
  ASSERT_FALSE(expired.error);
  ASSERT_FALSE(valid.error);
  ASSERT_TRUE(RunCo(io_, SetupExpiryScheduler(client_)));

  // The table holds only the script setup created, so its first row is the cleanup script.
  const std::string id = sim_->Table("/system/script").at(0).Get(".id");
  std::vector<std::string> run{"/system/script/run", "=.id=" + id};
  RunResult r = RunCo(io_, client_.Run(std::move(run)));
  ASSERT_TRUE(r.ok()) << r.error->message;
  const auto users = sim_->Table("/ip/hotspot/user");
  ASSERT_EQ(users.size(), 1u);
  EXPECT_EQ(users[0].Get("name"), valid.vouchers.at(0).name);
}

}  // namespace
}  // namespace corvane::routeros
