// Hotspot user profiles against the simulator: the exact words sent, lookups
// by name, and which errors carry a prefix.
#include <gtest/gtest.h>

#include "co_test.h"
#include "router_session_fixture.h"
#include "routeros/client.h"
#include "routeros/profiles.h"
#include "routersim/simulator.h"

namespace corvane::routeros {
namespace {

using routersim::Command;
using testing::RunCo;

constexpr const char* kMenu = "/ip/hotspot/user/profile";

// Narrows the fixture's IdOf to the user-profile menu so tests pass only a name.
class ProfilesTest : public RouterSessionTest {
 protected:
  std::string IdOf(const std::string& name) { return RouterSessionTest::IdOf(kMenu, name); }
};

TEST_F(ProfilesTest, EmptyRouterListsNoProfiles) {
  // Even the router's default profile is removed, so the listing is empty after a single print.
  sim_->Clear(kMenu);
  auto list = RunCo(io_, ListProfiles(client_));
  ASSERT_TRUE(list) << list.error().message;
  EXPECT_TRUE(list->empty());
  EXPECT_EQ(sim_->Commands(), (std::vector<Command>{{"/ip/hotspot/user/profile/print"}}));
}

TEST_F(ProfilesTest, CreateTurnsOffFastPathAndSendsOnlyTheGivenValues) {
  struct Case {
    models::HotspotProfile profile;
    Command add;
  };
  // Profile fields in order: id, name, rate_limit, session_timeout, shared_users. The id
  // "*ignored" is never sent, and empty fields are left out of the add.
  const std::vector<Case> cases = {
      {{"", "basic", "", "", ""}, {"/ip/hotspot/user/profile/add", "=name=basic"}},
      {{"*ignored", "gold", "5M/10M", "1d", "2"},
       {"/ip/hotspot/user/profile/add", "=name=gold", "=rate-limit=5M/10M", "=session-timeout=1d",
        "=shared-users=2"}},
      {{"", "slow", "", "", "3"},
       {"/ip/hotspot/user/profile/add", "=name=slow", "=shared-users=3"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.profile.name);
    sim_->ClearCommands();
    Status st = RunCo(io_, CreateProfile(client_, c.profile));
    ASSERT_TRUE(st) << st.error().message;
    // Every create first turns off fast path, then adds.
    EXPECT_EQ(sim_->Commands(),
              (std::vector<Command>{{"/ip/settings/set", "=allow-fast-path=no"}, c.add}));
  }

  auto list = RunCo(io_, ListProfiles(client_));
  ASSERT_TRUE(list) << list.error().message;
  // 4 is the default profile plus the three created here. The checks that follow read every field
  // back from the list.
  ASSERT_EQ(list->size(), 4u);  // "default" first, then creation order
  const models::HotspotProfile& gold = (*list)[2];
  EXPECT_EQ(gold.id, IdOf("gold"));
  EXPECT_EQ(gold.name, "gold");
  EXPECT_EQ(gold.rate_limit, "5M/10M");
  EXPECT_EQ(gold.session_timeout, "1d");
  EXPECT_EQ(gold.shared_users, "2");
  EXPECT_EQ((*list)[3].name, "slow");
}

TEST_F(ProfilesTest, FastPathFailureIsPrefixedAndStopsTheCreate) {
  sim_->TrapOnPath("/ip/settings/set", "not allowed");
  models::HotspotProfile gold{"", "gold", "", "", ""};
  Status st = RunCo(io_, CreateProfile(client_, std::move(gold)));
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().message, "disable fast path: from RouterOS device: not allowed");
  // The trapped fast-path set is the only command, so no add follows it.
  EXPECT_EQ(sim_->Commands().size(), 1u);
}

// The simulator refuses "fast please" as a rate limit. The add error comes back without a prefix,
// and fast path stays off because that step had already succeeded.
TEST_F(ProfilesTest, RefusedAddIsReturnedUnchangedAndFastPathStaysOff) {
  models::HotspotProfile bad{"", "bad", "fast please", "", ""};
  Status st = RunCo(io_, CreateProfile(client_, std::move(bad)));
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().message, "from RouterOS device: invalid value for argument rate-limit");
  EXPECT_EQ(sim_->Table("/ip/settings").at(0).Get("allow-fast-path"), "false");
}

// rate_limit is written even when empty, as "=rate-limit=", clearing it. Empty session_timeout and
// shared_users are left out, and the record's id and name are never sent.
TEST_F(ProfilesTest, UpdateAlwaysWritesTheRateLimit) {
  sim_->Add(kMenu, {{"name", "gold"}, {"rate-limit", "5M/5M"}, {"session-timeout", "1d"}});
  const std::string id = IdOf("gold");
  struct Case {
    models::HotspotProfile values;
    Command set;
  };
  const std::vector<Case> cases = {
      {{"", "", "", "", ""}, {"/ip/hotspot/user/profile/set", "=.id=" + id, "=rate-limit="}},
      {{"*9", "renamed", "2M/2M", "2h", "4"},
       {"/ip/hotspot/user/profile/set", "=.id=" + id, "=rate-limit=2M/2M", "=session-timeout=2h",
        "=shared-users=4"}},
  };
  for (const auto& c : cases) {
    sim_->ClearCommands();
    Status st = RunCo(io_, UpdateProfile(client_, "gold", c.values));
    ASSERT_TRUE(st) << st.error().message;
    EXPECT_EQ(sim_->Commands(),
              (std::vector<Command>{{"/ip/hotspot/user/profile/print", "?name=gold"}, c.set}));
  }
  // The name argument selects the profile; the record's own name is not written.
  EXPECT_EQ(IdOf("gold"), id);
  EXPECT_TRUE(IdOf("renamed").empty());
}

// A name with a space goes into the query as it is. Each call sends only its lookup, and both
// report "profile no such not found".
TEST_F(ProfilesTest, UnknownNameIsNotFoundAndWritesNothing) {
  const std::string name = "no such";
  models::HotspotProfile empty;
  Status updated = RunCo(io_, UpdateProfile(client_, name, empty));
  Status deleted = RunCo(io_, DeleteProfile(client_, name));
  ASSERT_FALSE(updated);
  ASSERT_FALSE(deleted);
  EXPECT_EQ(updated.error().message, "profile no such not found");
  EXPECT_EQ(deleted.error().message, "profile no such not found");
  const Command lookup = {"/ip/hotspot/user/profile/print", "?name=no such"};
  EXPECT_EQ(sim_->Commands(), (std::vector<Command>{lookup, lookup}));
}

TEST_F(ProfilesTest, DeleteRemovesOnlyTheFirstMatch) {
  // The router keeps names unique; two rows under one name can only be planted.
  const std::string first = sim_->Add(kMenu, {{"name", "twin"}});
  const std::string second = sim_->Add(kMenu, {{"name", "twin"}});
  Status st = RunCo(io_, DeleteProfile(client_, "twin"));
  ASSERT_TRUE(st) << st.error().message;
  EXPECT_EQ(sim_->Commands().back(), (Command{"/ip/hotspot/user/profile/remove", "=.id=" + first}));
  EXPECT_EQ(IdOf("twin"), second);
}

}  // namespace
}  // namespace corvane::routeros
