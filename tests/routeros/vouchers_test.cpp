// Vouchers against the simulator: which hotspot users list as vouchers and
// what their rows say, generating batches and deleting by code.
#include "routeros/vouchers.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <time.h>

#include <set>

#include "co_test.h"
#include "routeros/client.h"
#include "routersim/simulator.h"
#include "vouchers/voucher_rules.h"

namespace corvane::routeros {
namespace {

using namespace std::chrono;
using routersim::Command;
using testing::RunCo;

// Every test runs in a zone given as a POSIX rule, so no zone database is
// needed; the simulator shares the process environment.
void UseZone(const char* tz) {
  setenv("TZ", tz, 1);
  tzset();
}
constexpr const char* kUtc = "UTC0";

sys_seconds At(year_month_day d, hours h = hours(0), minutes m = minutes(0),
               seconds s = seconds(0)) {
  return sys_days(d) + h + m + s;
}

class VouchersTest : public ::testing::Test {
 protected:
  void SetUp() override {
    UseZone(kUtc);
    routersim::Options o;
    o.live_traffic = false;
    sim_ = std::make_unique<routersim::Simulator>(o);
    ASSERT_TRUE(sim_->Start());
    ASSERT_TRUE(RunCo(io_, client_.Connect("127.0.0.1", sim_->port(), "admin", "secret", false)));
    sim_->Clear("/ip/hotspot/user");
    sim_->Clear("/ip/hotspot/active");
    sim_->ClearCommands();
  }

  void AddUser(const std::string& name, const std::string& comment,
               routersim::Attributes more = {}) {
    more.insert(more.begin(), {{"name", name}, {"profile", "default"}, {"comment", comment}});
    sim_->Add("/ip/hotspot/user", more);
  }

  std::set<std::string> UserNames() const {
    std::set<std::string> names;
    for (const auto& e : sim_->Table("/ip/hotspot/user")) names.insert(e.Get("name"));
    return names;
  }

  boost::asio::io_context io_;
  std::unique_ptr<routersim::Simulator> sim_;
  Client client_{io_.get_executor()};
};

TEST_F(VouchersTest, ListsOnlyVouchersAndReadsTheirComments) {
  AddUser("OLD", "exp:2020-01-01 00:00:00|validity:1 day|profile:gold",
          {{"bytes-in", "123"}, {"bytes-out", "lots"}});
  AddUser("REORDER", "exp:2099-01-01 00:00:00|profile:silver|validity:2 days",
          {{"bytes-in", "+7"}, {"bytes-out", "-5"}});
  AddUser("BARE", "exp:");
  AddUser("LATER", "exp:2020-01-01 00:00:00|exp:2099-06-01 12:00:00|junk|validity:x|validity:y");
  AddUser("GARBLED", "exp:soon|validity:1 day");
  AddUser("UPPER", "EXP:2020-01-01 00:00:00");
  AddUser("BLANK", " exp:2020-01-01 00:00:00");
  AddUser("INSIDE", "note exp:2020-01-01 00:00:00");
  sim_->Add("/ip/hotspot/user", {{"name", "admin1"}, {"password", "x"}});

  sim_->Add("/ip/hotspot/active", {{"user", "REORDER"}, {"rx-rate", "1"}, {"tx-rate", "2"}});
  sim_->Add("/ip/hotspot/active", {{"user", ""}, {"rx-rate", "8"}, {"tx-rate", "9"}});
  sim_->Add("/ip/hotspot/active", {{"user", "REORDER"}, {"rx-rate", "300"}, {"tx-rate", "x"}});

  auto list = RunCo(io_, ListVouchers(client_));
  ASSERT_TRUE(list) << list.error().message;
  EXPECT_EQ(sim_->Commands(),
            (std::vector<Command>{{"/ip/hotspot/user/print"}, {"/ip/hotspot/active/print"}}));
  ASSERT_EQ(list->size(), 5u);
  const auto& v = *list;

  EXPECT_EQ(v[0].Name, "OLD");
  EXPECT_EQ(v[0].Profile, "gold");  // the comment wins over the attribute
  EXPECT_EQ(v[0].Validity, "1 day");
  EXPECT_EQ(v[0].ExpiresAt, At(2020y / 1 / 1));
  EXPECT_TRUE(v[0].Expired);
  EXPECT_EQ(v[0].BytesUp, 123);
  EXPECT_EQ(v[0].BytesDown, 0);
  EXPECT_FALSE(v[0].Online);
  EXPECT_EQ(v[0].Comment, "exp:2020-01-01 00:00:00|validity:1 day|profile:gold");

  EXPECT_EQ(v[1].Name, "REORDER");
  EXPECT_EQ(v[1].Profile, "silver");
  EXPECT_EQ(v[1].Validity, "2 days");
  EXPECT_EQ(v[1].ExpiresAt, At(2099y / 1 / 1));
  EXPECT_FALSE(v[1].Expired);
  EXPECT_EQ(v[1].BytesUp, 7);
  EXPECT_EQ(v[1].BytesDown, -5);
  EXPECT_TRUE(v[1].Online);
  EXPECT_EQ(v[1].UpRate, 300);  // the last session in the reply
  EXPECT_EQ(v[1].DownRate, 0);

  EXPECT_EQ(v[2].Name, "BARE");
  EXPECT_EQ(v[2].Profile, "default");
  EXPECT_EQ(v[2].Validity, "");
  EXPECT_FALSE(v[2].ExpiresAt.has_value());
  EXPECT_FALSE(v[2].Expired);

  EXPECT_EQ(v[3].Name, "LATER");
  EXPECT_EQ(v[3].ExpiresAt, At(2099y / 6 / 1, hours(12)));
  EXPECT_FALSE(v[3].Expired);
  EXPECT_EQ(v[3].Validity, "y");

  EXPECT_EQ(v[4].Name, "GARBLED");
  EXPECT_FALSE(v[4].ExpiresAt.has_value());
  EXPECT_FALSE(v[4].Expired);
}

TEST_F(VouchersTest, ListingSurvivesAFailedSessionRead) {
  AddUser("A", "exp:2099-01-01 00:00:00");
  sim_->Add("/ip/hotspot/active", {{"user", "A"}, {"rx-rate", "5"}, {"tx-rate", "6"}});
  sim_->TrapOnPath("/ip/hotspot/active/print", "busy");
  auto list = RunCo(io_, ListVouchers(client_));
  ASSERT_TRUE(list) << list.error().message;
  ASSERT_EQ(list->size(), 1u);
  EXPECT_FALSE((*list)[0].Online);
  EXPECT_EQ((*list)[0].UpRate, 0);
}

TEST_F(VouchersTest, FailedUserReadFailsListAndGenerateAlone) {
  sim_->TrapOnPath("/ip/hotspot/user/print", "busy");
  auto list = RunCo(io_, ListVouchers(client_));
  ASSERT_FALSE(list);
  EXPECT_EQ(list.error().message, "from RouterOS device: busy");
  auto gen = RunCo(io_, GenerateVouchers(client_, "default", 2, 1, "days"));
  ASSERT_TRUE(gen.error);
  EXPECT_EQ(gen.error->message, "from RouterOS device: busy");
  EXPECT_TRUE(gen.vouchers.empty());
  EXPECT_EQ(sim_->Commands(),
            (std::vector<Command>{{"/ip/hotspot/user/print"}, {"/ip/hotspot/user/print"}}));
}

TEST_F(VouchersTest, GenerateSendsOnePrintThenOneAddPerVoucher) {
  AddUser("EXISTING", "");
  const auto before = floor<seconds>(system_clock::now());
  auto gen = RunCo(io_, GenerateVouchers(client_, "default", 3, 1, "days"));
  const auto after = floor<seconds>(system_clock::now());
  ASSERT_FALSE(gen.error) << gen.error->message;
  ASSERT_EQ(gen.vouchers.size(), 3u);

  const auto commands = sim_->Commands();
  ASSERT_EQ(commands.size(), 4u);
  EXPECT_EQ(commands[0], (Command{"/ip/hotspot/user/print"}));
  std::set<std::string> codes;
  for (std::size_t i = 0; i < 3; ++i) {
    const models::Voucher& v = gen.vouchers[i];
    SCOPED_TRACE(v.Name);
    codes.insert(v.Name);
    EXPECT_EQ(commands[i + 1],
              (Command{"/ip/hotspot/user/add", "=name=" + v.Name, "=password=" + v.Name,
                       "=profile=default", "=comment=" + v.Comment}));
    EXPECT_EQ(v.Profile, "default");
    EXPECT_EQ(v.Validity, "1 day");
    ASSERT_TRUE(v.ExpiresAt.has_value());
    EXPECT_GE(*v.ExpiresAt, before + days(1));
    EXPECT_LE(*v.ExpiresAt, after + days(1));
    EXPECT_EQ(v.Comment,
              "exp:" + vouchers::formatExpiry(*v.ExpiresAt) + "|validity:1 day|profile:default");
    EXPECT_FALSE(v.Expired);
    EXPECT_FALSE(v.Online);
  }
  EXPECT_EQ(codes.size(), 3u);
  EXPECT_FALSE(codes.contains("EXISTING"));
  EXPECT_EQ(UserNames(), (std::set<std::string>{"EXISTING", gen.vouchers[0].Name,
                                                gen.vouchers[1].Name, gen.vouchers[2].Name}));

  // The router lists them back exactly as made.
  auto list = RunCo(io_, ListVouchers(client_));
  ASSERT_TRUE(list);
  ASSERT_EQ(list->size(), 3u);
  for (std::size_t i = 0; i < 3; ++i) {
    EXPECT_EQ((*list)[i].Name, gen.vouchers[i].Name);
    EXPECT_EQ((*list)[i].ExpiresAt, gen.vouchers[i].ExpiresAt);
    EXPECT_EQ((*list)[i].Validity, "1 day");
  }
}

TEST_F(VouchersTest, GenerateFailurePartWayKeepsTheEarlierVouchers) {
  sim_->DropOnCommand(3);  // print, first add, then the second add loses its reply
  auto gen = RunCo(io_, GenerateVouchers(client_, "default", 3, 30, "minutes"));
  ASSERT_TRUE(gen.error);
  ASSERT_EQ(gen.vouchers.size(), 1u);
  const auto commands = sim_->Commands();
  ASSERT_EQ(commands.size(), 3u);
  const std::string failed = commands[2][1].substr(std::string("=name=").size());
  EXPECT_EQ(gen.error->message.rfind("failed to create voucher " + failed + ": ", 0), 0u)
      << gen.error->message;
  EXPECT_NE(gen.error->message.find("EOF"), std::string::npos) << gen.error->message;
  EXPECT_EQ(gen.vouchers[0].Name, commands[1][1].substr(std::string("=name=").size()));
  EXPECT_EQ(gen.vouchers[0].Validity, "30 minutes");
}

TEST_F(VouchersTest, GenerateRefusesAnOutOfRangeValidityBeforeSendingAnything) {
  auto gen = RunCo(io_, GenerateVouchers(client_, "default", 1, 1'000, "years"));
  ASSERT_TRUE(gen.error);
  EXPECT_EQ(gen.error->message, "validity of 1000 years is out of range");
  EXPECT_TRUE(gen.vouchers.empty());
  EXPECT_TRUE(sim_->Commands().empty());
}

TEST_F(VouchersTest, BulkDeleteStopsAtTheFirstMissingCode) {
  for (const char* name : {"AAAA", "CCCC"}) AddUser(name, "exp:2099-01-01 00:00:00");
  const std::string first_id = sim_->Table("/ip/hotspot/user").at(0).Get(".id");
  std::vector<std::string> names{"AAAA", "BBBB", "CCCC"};
  Status st = RunCo(io_, BulkDeleteVouchers(client_, std::move(names)));
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().message, "failed to delete BBBB: voucher BBBB not found");
  EXPECT_EQ(UserNames(), (std::set<std::string>{"CCCC"}));
  EXPECT_EQ(sim_->Commands(), (std::vector<Command>{{"/ip/hotspot/user/print", "?name=AAAA"},
                                                    {"/ip/hotspot/user/remove", "=.id=" + first_id},
                                                    {"/ip/hotspot/user/print", "?name=BBBB"}}));

  sim_->ClearCommands();
  std::vector<std::string> none;
  EXPECT_TRUE(RunCo(io_, BulkDeleteVouchers(client_, std::move(none))));
  EXPECT_TRUE(sim_->Commands().empty());
}

TEST_F(VouchersTest, DeleteRemovesAnyUserByName) {
  sim_->Add("/ip/hotspot/user", {{"name", "staff"}, {"password", "pw"}});
  EXPECT_TRUE(RunCo(io_, DeleteVoucher(client_, "staff")));
  EXPECT_TRUE(UserNames().empty());
  Status again = RunCo(io_, DeleteVoucher(client_, "staff"));
  ASSERT_FALSE(again);
  EXPECT_EQ(again.error().message, "voucher staff not found");
}

}  // namespace
}  // namespace corvane::routeros
