// Vouchers against the simulator: which hotspot users list as vouchers and
// what their rows say, generating batches and deleting by code.
#include "routeros/vouchers.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <time.h>

#include <set>
#include <string>
#include <utility>
#include <vector>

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
  // tzset makes the new TZ value take effect for later local-time conversions in this process.
  setenv("TZ", tz, 1);
  tzset();
}
// A POSIX rule naming the zone UTC with an offset of zero, so the comment times in these tests
// read as UTC.
constexpr const char* kUtc = "UTC0";

// A logged command without the ".tag=" word that pipelining adds after the
// command's own words, and that tag ("" when there is none).
std::pair<Command, std::string> Untagged(Command c) {
  // Only the last word is checked. A command with no words, or whose last word is not a tag, comes
  // back whole with an empty tag.
  if (c.empty() || !c.back().starts_with(".tag=")) return {c, ""};
  // substr(5) drops the five characters of ".tag=", so ".tag=7" gives "7".
  std::string tag = c.back().substr(5);
  c.pop_back();
  return {c, tag};
}

// Builds a UTC time point from a date and optional time parts; At(2099y / 6 / 1, hours(12)) is
// noon on that day.
sys_seconds At(year_month_day d, hours h = hours(0), minutes m = minutes(0),
               seconds s = seconds(0)) {
  return sys_days(d) + h + m + s;
}

class VouchersTest : public ::testing::Test {
 protected:
  // The zone is set before the simulator starts. Connecting comes before the tables and the log
  // are cleared, so any commands from the login are wiped and each test's log starts empty. A
  // failed ASSERT here stops the test before its body runs.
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
    // Name, profile and comment are inserted at the front, ahead of any extra attributes, and the
    // profile is always "default".
    more.insert(more.begin(), {{"name", name}, {"profile", "default"}, {"comment", comment}});
    sim_->Add("/ip/hotspot/user", more);
  }

  std::set<std::string> UserNames() const {
    std::set<std::string> names;
    // A set, so the checks against it ignore table order.
    for (const auto& e : sim_->Table("/ip/hotspot/user")) names.insert(e.Get("name"));
    return names;
  }

  boost::asio::io_context io_;
  std::unique_ptr<routersim::Simulator> sim_;
  // Declared after io_ because it is built from io_'s executor, and members are initialised in
  // declaration order.
  Client client_{io_.get_executor()};
};

// Five rows list: OLD, REORDER, BARE, LATER and GARBLED. UPPER, BLANK and INSIDE do not start with
// the exact lowercase "exp:", and admin1 has no comment, so none of them is a voucher.
TEST_F(VouchersTest, ListsOnlyVouchersAndReadsTheirComments) {
  AddUser("OLD", "exp:2020-01-01 00:00:00|validity:1 day|profile:gold",
          {{"bytes-in", "123"}, {"bytes-out", "lots"}});
  AddUser("REORDER", "exp:2099-01-01 00:00:00|profile:silver|validity:2 days",
          {{"bytes-in", "+7"}, {"bytes-out", "-5"}});
  AddUser("BARE", "exp:");
  // With repeated pieces the last one wins: the 2099 expiry and the validity "y". The "junk" piece
  // is ignored.
  AddUser("LATER", "exp:2020-01-01 00:00:00|exp:2099-06-01 12:00:00|junk|validity:x|validity:y");
  AddUser("GARBLED", "exp:soon|validity:1 day");
  AddUser("UPPER", "EXP:2020-01-01 00:00:00");
  AddUser("BLANK", " exp:2020-01-01 00:00:00");
  AddUser("INSIDE", "note exp:2020-01-01 00:00:00");
  sim_->Add("/ip/hotspot/user", {{"name", "admin1"}, {"password", "x"}});

  sim_->Add("/ip/hotspot/active", {{"user", "REORDER"}, {"rx-rate", "1"}, {"tx-rate", "2"}});
  sim_->Add("/ip/hotspot/active", {{"user", ""}, {"rx-rate", "8"}, {"tx-rate", "9"}});
  sim_->Add("/ip/hotspot/active", {{"user", "REORDER"}, {"rx-rate", "300"}, {"tx-rate", "x"}});

  auto list = RunCo(io_, ListVouchers(client_, nullptr));
  ASSERT_TRUE(list) << list.error().message;
  // Listing takes two commands: the user print, then the active sessions print.
  EXPECT_EQ(sim_->Commands(),
            (std::vector<Command>{{"/ip/hotspot/user/print"}, {"/ip/hotspot/active/print"}}));
  ASSERT_EQ(list->size(), 5u);
  const auto& v = *list;

  EXPECT_EQ(v[0].name, "OLD");
  EXPECT_EQ(v[0].profile, "gold");  // the comment wins over the attribute
  EXPECT_EQ(v[0].validity, "1 day");
  EXPECT_EQ(v[0].expires_at, At(2020y / 1 / 1));
  // The 2020 expiry lies before the listing time, so OLD reads as expired.
  EXPECT_TRUE(v[0].expired);
  EXPECT_EQ(v[0].bytes_up, 123);
  // "lots" is not a number, so the counter reads 0.
  EXPECT_EQ(v[0].bytes_down, 0);
  EXPECT_FALSE(v[0].online);
  EXPECT_EQ(v[0].comment, "exp:2020-01-01 00:00:00|validity:1 day|profile:gold");

  EXPECT_EQ(v[1].name, "REORDER");
  EXPECT_EQ(v[1].profile, "silver");
  EXPECT_EQ(v[1].validity, "2 days");
  EXPECT_EQ(v[1].expires_at, At(2099y / 1 / 1));
  EXPECT_FALSE(v[1].expired);
  EXPECT_EQ(v[1].bytes_up, 7);
  // Signs on the counters are kept: "+7" gives 7 and "-5" gives -5.
  EXPECT_EQ(v[1].bytes_down, -5);
  EXPECT_TRUE(v[1].online);
  EXPECT_EQ(v[1].up_rate, 300);  // the last session in the reply
  // The last session's tx-rate is "x", which reads as 0.
  EXPECT_EQ(v[1].down_rate, 0);

  EXPECT_EQ(v[2].name, "BARE");
  // BARE's comment has no profile piece, so the user's own profile attribute stands.
  EXPECT_EQ(v[2].profile, "default");
  EXPECT_EQ(v[2].validity, "");
  EXPECT_FALSE(v[2].expires_at.has_value());
  EXPECT_FALSE(v[2].expired);

  EXPECT_EQ(v[3].name, "LATER");
  EXPECT_EQ(v[3].expires_at, At(2099y / 6 / 1, hours(12)));
  EXPECT_FALSE(v[3].expired);
  EXPECT_EQ(v[3].validity, "y");

  EXPECT_EQ(v[4].name, "GARBLED");
  EXPECT_FALSE(v[4].expires_at.has_value());
  EXPECT_FALSE(v[4].expired);
}

// A refused session read does not fail the listing; the vouchers come back offline with zero
// rates.
TEST_F(VouchersTest, ListingSurvivesAFailedSessionRead) {
  AddUser("A", "exp:2099-01-01 00:00:00");
  sim_->Add("/ip/hotspot/active", {{"user", "A"}, {"rx-rate", "5"}, {"tx-rate", "6"}});
  sim_->TrapOnPath("/ip/hotspot/active/print", "busy");
  auto list = RunCo(io_, ListVouchers(client_, nullptr));
  ASSERT_TRUE(list) << list.error().message;
  ASSERT_EQ(list->size(), 1u);
  EXPECT_FALSE((*list)[0].online);
  EXPECT_EQ((*list)[0].up_rate, 0);
}

TEST_F(VouchersTest, FailedUserReadFailsListAndGenerateAlone) {
  sim_->TrapOnPath("/ip/hotspot/user/print", "busy");
  auto list = RunCo(io_, ListVouchers(client_, nullptr));
  ASSERT_FALSE(list);
  EXPECT_EQ(list.error().message, "from RouterOS device: busy");
  // Generate starts with the same user print, so the trap fails it before any add is sent, and it
  // returns no vouchers.
  auto gen = RunCo(io_, GenerateVouchers(client_, "default", 2, 1, "days", nullptr));
  ASSERT_TRUE(gen.error);
  EXPECT_EQ(gen.error->message, "from RouterOS device: busy");
  EXPECT_TRUE(gen.vouchers.empty());
  EXPECT_EQ(sim_->Commands(),
            (std::vector<Command>{{"/ip/hotspot/user/print"}, {"/ip/hotspot/user/print"}}));
}

// The existing user makes sure generated codes avoid names already taken. The clock is read before
// and after to bound the expiry, which is computed from the current time.
TEST_F(VouchersTest, GenerateSendsOnePrintThenOneAddPerVoucher) {
  AddUser("EXISTING", "");
  const auto before = floor<seconds>(system_clock::now());
  auto gen = RunCo(io_, GenerateVouchers(client_, "default", 3, 1, "days", nullptr));
  const auto after = floor<seconds>(system_clock::now());
  ASSERT_FALSE(gen.error) << gen.error->message;
  ASSERT_EQ(gen.vouchers.size(), 3u);

  const auto commands = sim_->Commands();
  // One print followed by one add per voucher: 1 + 3 = 4 commands.
  ASSERT_EQ(commands.size(), 4u);
  EXPECT_EQ(commands[0], (Command{"/ip/hotspot/user/print"}));
  std::set<std::string> codes;
  std::set<std::string> tags;
  for (std::size_t i = 0; i < 3; ++i) {
    const models::Voucher& v = gen.vouchers[i];
    SCOPED_TRACE(v.name);
    codes.insert(v.name);
    // The adds go pipelined: each carries a tag of its own after exactly
    // the words it always had.
    const auto [add, tag] = Untagged(commands[i + 1]);
    EXPECT_EQ(add, (Command{"/ip/hotspot/user/add", "=name=" + v.name, "=password=" + v.name,
                            "=profile=default", "=comment=" + v.comment}));
    EXPECT_FALSE(tag.empty());
    tags.insert(tag);
    EXPECT_EQ(v.profile, "default");
    EXPECT_EQ(v.validity, "1 day");
    ASSERT_TRUE(v.expires_at.has_value());
    EXPECT_GE(*v.expires_at, before + days(1));
    EXPECT_LE(*v.expires_at, after + days(1));
    // The comment is "exp:" with the formatted expiry, then the validity and the profile, joined
    // by "|".
    EXPECT_EQ(v.comment,
              "exp:" + vouchers::FormatExpiry(*v.expires_at) + "|validity:1 day|profile:default");
    EXPECT_FALSE(v.expired);
    EXPECT_FALSE(v.online);
  }
  EXPECT_EQ(codes.size(), 3u);
  // Three distinct tags show the adds were told apart by tag, not by order.
  EXPECT_EQ(tags.size(), 3u);
  EXPECT_FALSE(codes.contains("EXISTING"));
  EXPECT_EQ(UserNames(), (std::set<std::string>{"EXISTING", gen.vouchers[0].name,
                                                gen.vouchers[1].name, gen.vouchers[2].name}));

  // The router lists them back exactly as made.
  auto list = RunCo(io_, ListVouchers(client_, nullptr));
  ASSERT_TRUE(list);
  ASSERT_EQ(list->size(), 3u);
  for (std::size_t i = 0; i < 3; ++i) {
    // The listing returns the vouchers in the order they were generated.
    EXPECT_EQ((*list)[i].name, gen.vouchers[i].name);
    EXPECT_EQ((*list)[i].expires_at, gen.vouchers[i].expires_at);
    EXPECT_EQ((*list)[i].validity, "1 day");
  }
}

TEST_F(VouchersTest, GenerateFailurePartWayKeepsTheEarlierVouchers) {
  sim_->DropOnCommand(3);  // print, first add, then the second add loses its reply
  auto gen = RunCo(io_, GenerateVouchers(client_, "default", 3, 30, "minutes", nullptr));
  ASSERT_TRUE(gen.error);
  ASSERT_EQ(gen.vouchers.size(), 1u);
  const auto commands = sim_->Commands();
  ASSERT_EQ(commands.size(), 3u);
  // commands[2] is the second add, and its word [1] is "=name=<code>"; dropping the prefix leaves
  // the code whose reply was lost.
  const std::string failed = commands[2][1].substr(std::string("=name=").size());
  // rfind with position 0 can only match at the start, so this checks that the message begins with
  // the prefix.
  EXPECT_EQ(gen.error->message.rfind("failed to create voucher " + failed + ": ", 0), 0u)
      << gen.error->message;
  EXPECT_NE(gen.error->message.find("EOF"), std::string::npos) << gen.error->message;
  // Only the first add's voucher is returned; the one whose reply was lost is not.
  EXPECT_EQ(gen.vouchers[0].name, commands[1][1].substr(std::string("=name=").size()));
  EXPECT_EQ(gen.vouchers[0].validity, "30 minutes");
}

// A refused add in the middle of a batch: the adds already in flight are
// answered, and every voucher the router accepted is returned in the order
// asked, those after the failure included; the failure is the report.
TEST_F(VouchersTest, GenerateTrapInTheMiddleReturnsEveryAcceptedVoucher) {
  // The outcome must be the same whether the simulator answers the adds in order or out of order.
  for (bool out_of_order : {false, true}) {
    SCOPED_TRACE(out_of_order ? "out of order" : "in order");
    sim_->Clear("/ip/hotspot/user");
    sim_->SetOutOfOrder(out_of_order);
    sim_->ClearCommands();
    // The user print counts as command 1, so command 4 is the third add.
    sim_->TrapOnCommand(4, "failure: already have user with this name");  // the third add
    auto gen = RunCo(io_, GenerateVouchers(client_, "default", 6, 1, "days", nullptr));
    const auto commands = sim_->Commands();
    ASSERT_EQ(commands.size(), 7u);
    std::vector<std::string> asked;
    for (std::size_t i = 1; i < commands.size(); ++i) {
      // Each add's word [1] is its "=name=" word, so asked holds the codes in the order they were
      // sent.
      asked.push_back(commands[i][1].substr(std::string("=name=").size()));
    }
    ASSERT_TRUE(gen.error);
    EXPECT_EQ(gen.error->message, "failed to create voucher " + asked[2] +
                                      ": from RouterOS device: failure: already have user with "
                                      "this name");
    EXPECT_EQ(gen.error->kind, ErrorKind::kRouterTrap);
    std::vector<std::string> returned;
    for (const models::Voucher& v : gen.vouchers) returned.push_back(v.name);
    EXPECT_EQ(returned,
              (std::vector<std::string>{asked[0], asked[1], asked[3], asked[4], asked[5]}));
    EXPECT_EQ(UserNames(), std::set<std::string>(returned.begin(), returned.end()));
    // A refused add is a trap, not a drop, so the connection stays up.
    EXPECT_TRUE(RunCo(io_, client_.IsConnected()));
  }
}

// The validity range is checked before anything is sent: no print and no add reach the simulator.
TEST_F(VouchersTest, GenerateRefusesAnOutOfRangeValidityBeforeSendingAnything) {
  auto gen = RunCo(io_, GenerateVouchers(client_, "default", 1, 1'000, "years", nullptr));
  ASSERT_TRUE(gen.error);
  EXPECT_EQ(gen.error->message, "validity of 1000 years is out of range");
  EXPECT_TRUE(gen.vouchers.empty());
  EXPECT_TRUE(sim_->Commands().empty());
}

// One listing finds every code, then the removes go pipelined up to the
// first code the router does not have, which is the report.
TEST_F(VouchersTest, BulkDeleteStopsAtTheFirstMissingCode) {
  // BBBB is never added, so it is the first missing code.
  for (const char* name : {"AAAA", "CCCC"}) AddUser(name, "exp:2099-01-01 00:00:00");
  // AAAA is the first row of the table; its .id is what the remove must name.
  const std::string first_id = sim_->Table("/ip/hotspot/user").at(0).Get(".id");
  std::vector<std::string> names{"AAAA", "BBBB", "CCCC"};
  std::vector<std::string> removed;
  Status st = RunCo(io_, BulkDeleteVouchers(client_, std::move(names), &removed));
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().message, "failed to delete BBBB: voucher BBBB not found");
  EXPECT_EQ(st.error().kind, ErrorKind::kRouterNotFound);
  EXPECT_EQ(removed, (std::vector<std::string>{"AAAA"}));
  EXPECT_EQ(UserNames(), (std::set<std::string>{"CCCC"}));
  const auto commands = sim_->Commands();
  // Only AAAA's remove is sent. CCCC exists but comes after the missing BBBB, so it stays.
  ASSERT_EQ(commands.size(), 2u);
  // The listing asks only for .id and name.
  EXPECT_EQ(commands[0], (Command{"/ip/hotspot/user/print", "=.proplist=.id,name"}));
  const auto [remove, tag] = Untagged(commands[1]);
  EXPECT_EQ(remove, (Command{"/ip/hotspot/user/remove", "=.id=" + first_id}));
  EXPECT_FALSE(tag.empty());

  // A code asked twice is not there the second time, as one by one.
  sim_->ClearCommands();
  // CCCC is found once by the listing, and the second request for it fails as not found after the
  // first remove.
  std::vector<std::string> twice{"CCCC", "CCCC"};
  Status again = RunCo(io_, BulkDeleteVouchers(client_, std::move(twice), &removed));
  ASSERT_FALSE(again);
  EXPECT_EQ(again.error().message, "failed to delete CCCC: voucher CCCC not found");
  // removed ends up holding only this call's removals; the AAAA from the earlier call is gone.
  EXPECT_EQ(removed, (std::vector<std::string>{"CCCC"}));
  EXPECT_TRUE(UserNames().empty());
  // One listing and one remove.
  EXPECT_EQ(sim_->Commands().size(), 2u);

  sim_->ClearCommands();
  std::vector<std::string> none;
  // An empty list succeeds without sending even the listing, and the removed list may be left out.
  EXPECT_TRUE(RunCo(io_, BulkDeleteVouchers(client_, std::move(none))));
  EXPECT_TRUE(sim_->Commands().empty());
}

// A remove refused in the middle is the report; nothing after it is sent,
// but the removes already in flight with it finish and are counted.
TEST_F(VouchersTest, BulkDeleteTrapInTheMiddleFinishesTheRemovesInFlight) {
  for (const char* name : {"AAAA", "BBBB", "CCCC", "DDDD"})
    AddUser(name, "exp:2099-01-01 00:00:00");
  sim_->SetOutOfOrder(true);
  // Replies come out of order, so CCCC's and DDDD's removes are already sent when BBBB's remove is
  // refused.
  sim_->TrapOnCommand(3, "busy");  // the listing, AAAA's remove, then BBBB's
  std::vector<std::string> names{"AAAA", "BBBB", "CCCC", "DDDD"};
  std::vector<std::string> removed;
  Status st = RunCo(io_, BulkDeleteVouchers(client_, std::move(names), &removed));
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().message, "failed to delete BBBB: from RouterOS device: busy");
  EXPECT_EQ(removed, (std::vector<std::string>{"AAAA", "CCCC", "DDDD"}));
  EXPECT_EQ(UserNames(), (std::set<std::string>{"BBBB"}));
  // One listing plus all four removes: five commands.
  EXPECT_EQ(sim_->Commands().size(), 5u);
}

// A failed listing fails the delete before any remove, in the words a
// failed lookup of the first code had.
TEST_F(VouchersTest, BulkDeleteFailedListingRemovesNothing) {
  // The listing itself is refused, so nothing is removed, and the error is worded as the failure
  // of the first code, AAAA.
  AddUser("AAAA", "exp:2099-01-01 00:00:00");
  sim_->TrapOnPath("/ip/hotspot/user/print", "busy");
  std::vector<std::string> names{"AAAA"};
  Status st = RunCo(io_, BulkDeleteVouchers(client_, std::move(names)));
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().message, "failed to delete AAAA: from RouterOS device: busy");
  EXPECT_EQ(UserNames(), (std::set<std::string>{"AAAA"}));
  EXPECT_EQ(sim_->Commands().size(), 1u);
}

// Deleting by name removes any hotspot user, with or without a voucher comment; a second delete of
// the same name reports it as not found.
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
