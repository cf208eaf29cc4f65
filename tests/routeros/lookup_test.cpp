// Finding an entry and acting on its id, against the simulator: the words each
// helper sends, which entry it picks, and the text and kind of its errors;
// then the not-found errors of every sequence that finds by name.
#include "routeros/lookup.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "co_test.h"
#include "router_session_fixture.h"
#include "routeros/client.h"
#include "routeros/hotspot_settings.h"
#include "routeros/profiles.h"
#include "routeros/scripts.h"
#include "routeros/vouchers.h"
#include "routersim/simulator.h"

namespace corvane::routeros {
namespace {

namespace asio = boost::asio;
using routersim::Command;
using testing::RunCo;

// Clearing /ip/pool means each test sees only the rows it plants. The cleared commands leave
// Commands() holding only the test's own traffic.
class LookupTest : public RouterSessionTest {
 protected:
  void SetUp() override {
    RouterSessionTest::SetUp();
    sim_->Clear("/ip/pool");
    sim_->ClearCommands();
  }
};

// FindId sends exactly the given print and returns the .id of the first matching row. All query
// words must match together, so "?name=other" with the wrong ranges finds nothing. A print with no
// query returns the table's first row.
TEST_F(LookupTest, FindIdTakesTheFirstEntryOrNone) {
  // Names are unique on a real router; two rows of one name can only be planted.
  const std::string first = sim_->Add("/ip/pool", {{"name", "twin"}, {"ranges", "10.0.0.1"}});
  sim_->Add("/ip/pool", {{"name", "twin"}, {"ranges", "10.0.0.2"}});
  const std::string other = sim_->Add("/ip/pool", {{"name", "other"}, {"ranges", "10.0.0.3"}});

  struct Case {
    Command print;
    std::optional<std::string> id;
  };
  const std::vector<Case> cases = {
      {{"/ip/pool/print", "?name=twin"}, first},
      {{"/ip/pool/print", "?name=other", "?ranges=10.0.0.3"}, other},
      {{"/ip/pool/print", "?name=other", "?ranges=10.0.0.1"}, std::nullopt},
      {{"/ip/pool/print", "?name=missing"}, std::nullopt},
      {{"/ip/pool/print"}, first},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.print.back());
    sim_->ClearCommands();
    auto id = Co(FindId(client_, c.print));
    ASSERT_TRUE(id) << id.error().message;
    EXPECT_EQ(*id, c.id);
    EXPECT_EQ(sim_->Commands(), std::vector<Command>{c.print});
  }

  // Path and query words as separate arguments send the same command.
  sim_->ClearCommands();
  // Path and query words given as separate arguments, string literals and std::string mixed, build
  // the same single command as the vector form.
  auto id = Co(FindId(client_, "/ip/pool/print", "?name=other", std::string("?ranges=10.0.0.3")));
  ASSERT_TRUE(id) << id.error().message;
  EXPECT_EQ(*id, other);
  EXPECT_EQ(sim_->Commands(),
            (std::vector<Command>{{"/ip/pool/print", "?name=other", "?ranges=10.0.0.3"}}));
}

// The result holds an error or an optional entry. The outer check is for failure and the inner one
// for presence. The entry is the first matching row, .id included.
TEST_F(LookupTest, FindFirstCopiesEveryAttributeOfTheFirstEntry) {
  const std::string id = sim_->Add("/ip/pool", {{"name", "hs-pool"}, {"ranges", "10.0.0.1"}});
  sim_->Add("/ip/pool", {{"name", "hs-pool"}, {"ranges", "10.0.0.2"}});
  auto entry = Co(FindFirst(client_, "/ip/pool/print", "?name=hs-pool"));
  ASSERT_TRUE(entry) << entry.error().message;
  ASSERT_TRUE(entry->has_value());
  EXPECT_EQ((**entry).at(".id"), id);
  EXPECT_EQ((**entry).at("name"), "hs-pool");
  EXPECT_EQ((**entry).at("ranges"), "10.0.0.1");

  auto none = Co(FindFirst(client_, "/ip/pool/print", "?name=missing"));
  ASSERT_TRUE(none) << none.error().message;
  EXPECT_FALSE(none->has_value());
}

// With an id, SetOrAdd sends set with "=.id=" and the extra words, and drops the name word.
// Without one, it sends add with the name word first, then the extras. The last argument is the
// noun used in its error prefixes.
TEST_F(LookupTest, SetOrAddWritesTheFoundEntryOrCreatesOne) {
  const std::string id = sim_->Add("/ip/pool", {{"name", "hs-pool"}, {"ranges", "10.0.0.1"}});
  struct Case {
    std::optional<std::string> id;
    Command sent;
  };
  const std::vector<Case> cases = {
      {id, {"/ip/pool/set", "=.id=" + id, "=ranges=10.0.0.9", "=comment=x"}},
      {std::nullopt, {"/ip/pool/add", "=name=new-pool", "=ranges=10.0.0.9", "=comment=x"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.sent.front());
    sim_->ClearCommands();
    Status st = Co(SetOrAdd(client_, "/ip/pool", c.id, "=name=new-pool",
                            {"=ranges=10.0.0.9", "=comment=x"}, "pool"));
    ASSERT_TRUE(st) << st.error().message;
    EXPECT_EQ(sim_->Commands(), std::vector<Command>{c.sent});
  }
  // The set rewrote the planted row in place, and the add appended a second row.
  ASSERT_EQ(sim_->Table("/ip/pool").size(), 2u);
  EXPECT_EQ(sim_->Table("/ip/pool").at(0).Get("ranges"), "10.0.0.9");
  EXPECT_EQ(sim_->Table("/ip/pool").at(1).Get("name"), "new-pool");
}

// Write failures are prefixed "update " or "create " plus the noun. Lookup traps, including the
// print inside RemoveByName, come back with the router's words unprefixed. All of them keep the
// kRouterTrap kind.
TEST_F(LookupTest, ErrorsKeepTheRoutersWordsAndKind) {
  const std::string id = sim_->Add("/ip/pool", {{"name", "hs-pool"}});
  sim_->TrapOnPath("/ip/pool/set", "failure: refused");
  sim_->TrapOnPath("/ip/pool/add", "failure: refused");
  Status updated = Co(SetOrAdd(client_, "/ip/pool", id, "=name=x", {}, "pool"));
  Status created = Co(SetOrAdd(client_, "/ip/pool", std::nullopt, "=name=x", {}, "pool"));
  ASSERT_FALSE(updated);
  ASSERT_FALSE(created);
  EXPECT_EQ(updated.error().message, "update pool: from RouterOS device: failure: refused");
  EXPECT_EQ(created.error().message, "create pool: from RouterOS device: failure: refused");
  EXPECT_EQ(updated.error().kind, ErrorKind::kRouterTrap);

  sim_->TrapOnPath("/ip/pool/print", "busy");
  auto id_result = Co(FindId(client_, "/ip/pool/print", "?name=hs-pool"));
  auto entry = Co(FindFirst(client_, "/ip/pool/print"));
  Status removed = Co(RemoveByName(client_, "/ip/pool", "hs-pool", "pool"));
  ASSERT_FALSE(id_result);
  ASSERT_FALSE(entry);
  ASSERT_FALSE(removed);
  for (const Error& e : {id_result.error(), entry.error(), removed.error()}) {
    EXPECT_EQ(e.message, "from RouterOS device: busy");
    EXPECT_EQ(e.kind, ErrorKind::kRouterTrap);
  }
}

// RemoveByName prints by name and removes only the first row's id, leaving the second twin. A
// missing name gives NotFound("pool", "gone"), kind kRouterNotFound, after sending only the print.
TEST_F(LookupTest, RemoveByNameRemovesTheFirstMatchOrReportsNone) {
  const std::string first = sim_->Add("/ip/pool", {{"name", "twin"}});
  const std::string second = sim_->Add("/ip/pool", {{"name", "twin"}});
  ASSERT_TRUE(Co(RemoveByName(client_, "/ip/pool", "twin", "pool")));
  EXPECT_EQ(sim_->Commands(), (std::vector<Command>{{"/ip/pool/print", "?name=twin"},
                                                    {"/ip/pool/remove", "=.id=" + first}}));
  ASSERT_EQ(sim_->Table("/ip/pool").size(), 1u);
  EXPECT_EQ(sim_->Table("/ip/pool").at(0).Get(".id"), second);

  sim_->ClearCommands();
  Status missing = Co(RemoveByName(client_, "/ip/pool", "gone", "pool"));
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error(), NotFound("pool", "gone"));
  EXPECT_EQ(missing.error().message, "pool gone not found");
  EXPECT_EQ(missing.error().kind, ErrorKind::kRouterNotFound);
  EXPECT_EQ(sim_->Commands(), (std::vector<Command>{{"/ip/pool/print", "?name=gone"}}));
}

// Every sequence that finds its entry first reports a missing one with its own
// words, as a router not-found, after sending nothing but the lookup.
TEST_F(LookupTest, EverySequenceReportsAMissingEntryAsNotFound) {
  // Both menus are emptied so the hotspot-server and wireless lookups find nothing.
  sim_->Clear("/ip/hotspot");
  sim_->Clear("/interface/wireless");
  struct Case {
    const char* message;
    std::function<asio::awaitable<Status>()> run;
  };
  // The wording differs per sequence. The bulk delete wraps the per-name error in "failed to
  // delete nope: ", and the user lookup quotes the name.
  const Case cases[] = {
      {"profile nope not found",
       [this] { return UpdateProfile(client_, "nope", models::HotspotProfile{}); }},
      {"profile nope not found", [this] { return DeleteProfile(client_, "nope"); }},
      {"voucher nope not found", [this] { return DeleteVoucher(client_, "nope"); }},
      {"failed to delete nope: voucher nope not found",
       [this] { return BulkDeleteVouchers(client_, {"nope"}); }},
      {"script nope not found", [this] { return DeleteScript(client_, "nope"); }},
      {"no hotspot server found",
       [this] {
         // The attribute pair is never sent; the sequence fails at its lookup because no hotspot
         // server exists.
         return UpdateHotspotServer(client_, {{"a", "b"}});
       }},
      {"no wireless interface found", [this] { return SetSSID(client_, "x"); }},
      {"user \"nope\" not found", [this] { return ChangeAdminPassword(client_, "nope", "x"); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.message);
    sim_->ClearCommands();
    Status st = Co(c.run());
    ASSERT_FALSE(st);
    EXPECT_EQ(st.error().message, c.message);
    EXPECT_EQ(st.error().kind, ErrorKind::kRouterNotFound);
    // Exactly one command, a print, reached the router before each not-found error.
    ASSERT_EQ(sim_->Commands().size(), 1u);
    EXPECT_TRUE(sim_->Commands().front().front().ends_with("/print"));
  }
}

}  // namespace
}  // namespace corvane::routeros
