#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "auth/audit_log.h"
#include "auth/host_allowlist.h"
#include "auth/local_trust.h"
#include "auth/operators.h"
#include "auth/password_hash.h"
#include "auth/sessions.h"
#include "auth/setup_token.h"
#include "auth/throttle.h"
#include "db/data_paths.h"
#include "db/db.h"
#include "support/temp_dir.h"

namespace corvane::auth {
namespace {

// A fresh database of the current schema.
class StoreTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto paths = db::DataPathsIn(dir_.File("data"));
    ASSERT_TRUE(paths);
    auto db = db::Init(*paths);
    ASSERT_TRUE(db) << db.error().message;
    db_ = std::move(*db);
  }

  std::int64_t Add(const std::string& name, Role role = Role::kSeller) {
    auto op = AddOperator(*db_, name, role, "not-a-hash", 1000);
    EXPECT_TRUE(op) << op.error().message;
    return op ? op->id : 0;
  }

  testing::TempDir dir_{"corvane-auth"};
  std::unique_ptr<db::Database> db_;
};

TEST(PasswordHash, VerifiesOnlyTheRightPassword) {
  auto hash = HashPassword("correct horse");
  ASSERT_TRUE(hash);
  EXPECT_TRUE(hash->starts_with("$argon2id$"));
  EXPECT_TRUE(VerifyPassword(*hash, "correct horse"));
  EXPECT_FALSE(VerifyPassword(*hash, "correct horsE"));
  EXPECT_FALSE(VerifyPassword("", "correct horse"));
  EXPECT_FALSE(VerifyPassword("$argon2id$garbage", "correct horse"));
  // Salted: the same password never hashes the same twice.
  EXPECT_NE(*hash, *HashPassword("correct horse"));
  EXPECT_FALSE(VerifyPassword(DummyHash(), ""));
}

TEST(OperatorRules, NamesAndPasswords) {
  for (const char* ok : {"a", "Alice", "ann marie", "José",
                         "x1234567890123456789012345678901234567890123456789012345678901"}) {
    EXPECT_TRUE(CheckOperatorName(ok)) << ok;
  }
  const std::string long_name(65, 'a');
  for (const std::string& bad : {std::string(), std::string(" a"), std::string("a "),
                                 std::string("local"), std::string("a\tb"), std::string("a\nb"),
                                 std::string("\xC2\x85x"), std::string("\xFF"), long_name}) {
    EXPECT_FALSE(CheckOperatorName(bad)) << bad;
  }
  EXPECT_TRUE(CheckOperatorPassword("12345678"));
  EXPECT_TRUE(CheckOperatorPassword("éééééééé"));  // characters, not bytes
  EXPECT_FALSE(CheckOperatorPassword("1234567"));
  EXPECT_FALSE(CheckOperatorPassword("ééé"));
  EXPECT_FALSE(CheckOperatorPassword(std::string(1025, 'x')));
}

TEST_F(StoreTest, OperatorsAreUniqueWithoutRegardToCase) {
  const std::int64_t alice = Add("Alice", Role::kAdmin);
  auto clash = AddOperator(*db_, "ALICE", Role::kSeller, "h", 1);
  ASSERT_FALSE(clash);
  EXPECT_EQ(clash.error().kind, ErrorKind::kConflict);
  auto login = FindOperatorLogin(*db_, "alice");
  ASSERT_TRUE(login && login->has_value());
  EXPECT_EQ((*login)->op.id, alice);
  EXPECT_EQ((*login)->op.name, "Alice");
  EXPECT_EQ((*login)->password_hash, "not-a-hash");

  EXPECT_EQ(*CountActiveAdmins(*db_), 1);
  ASSERT_TRUE(SetOperatorDisabled(*db_, alice, true));
  EXPECT_EQ(*CountActiveAdmins(*db_), 0);
  EXPECT_EQ(SetOperatorRole(*db_, 99, Role::kAdmin).error().kind, ErrorKind::kNotFound);
  ASSERT_TRUE(DeleteOperator(*db_, alice));
  EXPECT_EQ(*CountOperators(*db_), 0);
  EXPECT_EQ(DeleteOperator(*db_, alice).error().kind, ErrorKind::kNotFound);
}

class SessionTest : public StoreTest {
 protected:
  void SetUp() override {
    StoreTest::SetUp();
    store_ = std::make_unique<SessionStore>(
        *db_, SessionLimits{.idle = std::chrono::hours(12), .max = std::chrono::hours(7 * 24)},
        [this] { return now_; });
  }
  std::int64_t StoredLastUse() {
    return db_->Sql().execAndGet("SELECT last_used FROM sessions").getInt64();
  }

  std::int64_t now_ = 1'000'000;
  std::unique_ptr<SessionStore> store_;
};

TEST_F(SessionTest, TokenNamesTheOperatorUntilItEnds) {
  const std::int64_t sam = Add("sam");
  auto token = store_->Start(sam);
  ASSERT_TRUE(token);
  EXPECT_EQ(token->size(), 43U);
  auto in = store_->Resolve(*token);
  ASSERT_TRUE(in);
  EXPECT_EQ(in->op.name, "sam");
  EXPECT_EQ(in->key.size(), 64U);
  // Only the hash is stored.
  const std::string stored =
      db_->Sql().execAndGet("SELECT hex(token_hash) FROM sessions").getString();
  EXPECT_EQ(stored.find(*token), std::string::npos);

  EXPECT_FALSE(store_->Resolve(token->substr(1)));
  EXPECT_FALSE(store_->Resolve(std::string(43, 'A')));
  store_->End(*token);
  EXPECT_FALSE(store_->Resolve(*token));
}

TEST_F(SessionTest, IdleAndTotalLimits) {
  const std::int64_t sam = Add("sam");
  const std::string token = *store_->Start(sam);
  const std::int64_t start = now_;
  // Used every 11 hours it outlives the idle limit, up to seven days in all.
  while (now_ + 11 * 3600 < start + 7 * 24 * 3600) {
    now_ += 11 * 3600;
    ASSERT_TRUE(store_->Resolve(token)) << (now_ - start);
  }
  now_ = start + 7 * 24 * 3600;
  EXPECT_FALSE(store_->Resolve(token));

  const std::string idle = *store_->Start(sam);
  now_ += 12 * 3600;
  EXPECT_FALSE(store_->Resolve(idle));
}

TEST_F(SessionTest, LastUseIsWrittenAtMostOnceAMinute) {
  const std::string token = *store_->Start(Add("sam"));
  const std::int64_t start = now_;
  now_ += 30;
  ASSERT_TRUE(store_->Resolve(token));
  EXPECT_EQ(StoredLastUse(), start);
  now_ += 30;
  ASSERT_TRUE(store_->Resolve(token));
  EXPECT_EQ(StoredLastUse(), start + 60);
  // A use seen only in memory still counts against the idle limit.
  now_ += 59;
  ASSERT_TRUE(store_->Resolve(token));
  now_ += 12 * 3600 - 1;
  EXPECT_TRUE(store_->Resolve(token));
}

TEST_F(SessionTest, OperatorChangesEndSessionsAndTellWatchers) {
  const std::int64_t sam = Add("sam");
  const std::int64_t ann = Add("ann");
  const std::string a = *store_->Start(sam);
  const std::string b = *store_->Start(sam);
  const std::string other = *store_->Start(ann);
  int ended = 0;
  auto watch = store_->OnEnd(store_->Resolve(a)->key, [&] { ++ended; });
  auto dropped = store_->OnEnd(store_->Resolve(b)->key, [&] { ended += 100; });
  dropped.reset();  // no longer watching

  store_->EndForOperator(sam);
  EXPECT_EQ(ended, 1);
  EXPECT_FALSE(store_->Resolve(a));
  EXPECT_FALSE(store_->Resolve(b));
  EXPECT_TRUE(store_->Resolve(other));

  // Disabled operators' sessions stop at once; the sweep ends the expired.
  auto swept = store_->OnEnd(store_->Resolve(other)->key, [&] { ended += 10; });
  now_ += 12 * 3600;
  store_->Sweep();
  EXPECT_EQ(ended, 11);
  EXPECT_EQ(db_->Sql().execAndGet("SELECT count(*) FROM sessions").getInt(), 0);

  const std::string c = *store_->Start(ann);
  ASSERT_TRUE(SetOperatorDisabled(*db_, ann, true));
  EXPECT_FALSE(store_->Resolve(c));
}

TEST(SignInThrottleTest, BacksOffAfterFiveFailures) {
  auto now = std::chrono::steady_clock::time_point{};
  SignInThrottle t([&] { return now; });
  for (int i = 0; i < 5; ++i) {
    EXPECT_EQ(t.RetryAfter("10.0.0.1", "alice"), 0);
    t.Failed("10.0.0.1", "alice");
  }
  EXPECT_EQ(t.RetryAfter("10.0.0.1", "alice"), 1);
  // Per address and per name (without regard to case), each on its own.
  EXPECT_EQ(t.RetryAfter("10.0.0.2", "ALICE"), 1);
  EXPECT_EQ(t.RetryAfter("10.0.0.1", "bob"), 1);
  EXPECT_EQ(t.RetryAfter("10.0.0.2", "bob"), 0);

  std::vector<std::int64_t> waits;
  for (int i = 0; i < 12; ++i) {
    now += std::chrono::seconds(t.RetryAfter("10.0.0.1", "alice"));
    t.Failed("10.0.0.1", "alice");
    waits.push_back(t.RetryAfter("10.0.0.1", "alice"));
  }
  const std::vector<std::int64_t> expected = {2, 4, 8, 16, 32, 64, 128, 256, 512, 900, 900, 900};
  EXPECT_EQ(waits, expected);
  now += std::chrono::milliseconds(899500);
  EXPECT_EQ(t.RetryAfter("10.0.0.1", "alice"), 1);  // rounded up

  t.Succeeded("10.0.0.1", "Alice");
  EXPECT_EQ(t.RetryAfter("10.0.0.1", "alice"), 0);
}

TEST(SignInThrottleTest, MemoryStaysBounded) {
  auto now = std::chrono::steady_clock::time_point{};
  SignInThrottle t([&] { return now; });
  for (int i = 0; i < 5; ++i) t.Failed("10.0.0.1", "target");
  // A flood of made-up names pushes out the oldest entries, never grows
  // without bound, and the newest are still counted.
  for (int i = 0; i < 25000; ++i) {
    now += std::chrono::milliseconds(1);
    t.Failed("10.0.0." + std::to_string(i % 200), "name" + std::to_string(i));
  }
  EXPECT_EQ(t.RetryAfter("10.9.9.9", "name24999"), 0);  // one failure is free
  for (int i = 0; i < 4; ++i) t.Failed("10.9.9.9", "name24999");
  EXPECT_GT(t.RetryAfter("10.9.9.8", "name24999"), 0);
}

TEST(SetupTokenTest, OneUseWithinTheHour) {
  SetupToken setup;
  EXPECT_FALSE(setup.Redeem("", 0));
  const std::string token = setup.Issue(100);
  EXPECT_EQ(token.size(), 32U);
  std::string wrong = token;
  wrong[0] = wrong[0] == '0' ? '1' : '0';
  EXPECT_FALSE(setup.Redeem(wrong, 200));
  EXPECT_FALSE(setup.Redeem(token.substr(0, 31), 200));
  EXPECT_TRUE(setup.Redeem(token, 200));
  EXPECT_FALSE(setup.Redeem(token, 200));

  const std::string late = setup.Issue(1000);
  EXPECT_FALSE(setup.Redeem(late, 1000 + 3600));
  const std::string first = setup.Issue(5000);
  const std::string second = setup.Issue(5000);
  EXPECT_FALSE(setup.Redeem(first, 5001));
  EXPECT_TRUE(setup.Redeem(second, 5001));
}

TEST(HostAllowlistTest, HostsAndOrigins) {
  const HostAllowlist list({"Corvane.LAN", "shop.example."}, "Box");
  struct HostCase {
    const char* host;
    bool allowed;
  };
  const HostCase hosts[] = {
      {"localhost", true},
      {"LOCALHOST:8000", true},
      {"localhost.", true},
      {"127.0.0.1:8000", true},
      {"10.0.0.7", true},
      {"[::1]:8000", true},
      {"[fe80::1]", true},
      {"box", true},
      {"box.local:8000", true},
      {"BOX.LOCAL.", true},
      {"corvane.lan", true},
      {"shop.example:443", true},
      {"", false},
      {"evil.example", false},
      {"box.evil.example", false},
      {"localhost.evil", false},
      {"[::1", false},
      {"::1", false},
      {"10.0.0.256", false},
      {"corvane.lan.example", false},
  };
  for (const HostCase& c : hosts) EXPECT_EQ(list.AllowsHost(c.host), c.allowed) << c.host;

  struct OriginCase {
    const char* origin;
    const char* host;
    bool allowed;
  };
  const OriginCase origins[] = {
      {"http://127.0.0.1:8000", "127.0.0.1:8000", true},
      {"http://LOCALHOST:8000", "localhost:8000", true},
      {"https://corvane.lan", "127.0.0.1:8000", true},
      {"http://box.local:9000", "10.0.0.2:8000", true},
      {"http://10.0.0.9", "10.0.0.2:8000", false},
      {"http://127.0.0.1:9999", "127.0.0.1:8000", false},
      {"http://localhost:3000", "localhost:8000", false},
      {"http://evil.example:8000", "evil.example:8000", false},  // not a name of ours
      {"null", "127.0.0.1:8000", false},
      {"file://", "127.0.0.1:8000", false},
  };
  for (const OriginCase& c : origins) {
    EXPECT_EQ(list.AllowsOrigin(c.origin, c.host), c.allowed) << c.origin << " " << c.host;
  }
  EXPECT_EQ(SplitHostList(" a.example, ,B.example:80 ,"),
            (std::vector<std::string>{"a.example", "b.example"}));
}

TEST(LocalTrustTest, LoopbackPeersAndNames) {
  for (const char* peer : {"127.0.0.1", "127.9.9.9", "::1", "::ffff:127.0.0.1"}) {
    EXPECT_TRUE(IsLoopbackPeer(peer)) << peer;
  }
  for (const char* peer : {"10.0.0.1", "::ffff:10.0.0.1", "fe80::1", "", "localhost"}) {
    EXPECT_FALSE(IsLoopbackPeer(peer)) << peer;
  }
  for (const char* host :
       {"localhost", "localhost:8000", "127.0.0.1:1", "[::1]:8000", "LocalHost"}) {
    EXPECT_TRUE(IsLoopbackHost(host)) << host;
  }
  for (const char* host : {"127.0.0.2", "box", "::1", "10.0.0.1:8000", "localhost.evil", ""}) {
    EXPECT_FALSE(IsLoopbackHost(host)) << host;
  }
}

TEST_F(StoreTest, AuditIsNewestFirstFilteredAndBounded) {
  const auto record = [&](std::int64_t at, const char* who, const char* action) {
    ASSERT_TRUE(RecordAudit(*db_,
                            AuditEntry{.at = at,
                                       .operator_name = who,
                                       .address = "10.0.0.1",
                                       .action = action,
                                       .detail = "d",
                                       .site = ""},
                            /*keep=*/5));
  };
  for (int i = 1; i <= 7; ++i) record(i, i % 2 == 0 ? "ann" : "sam", i % 3 == 0 ? "a" : "b");
  auto all = ListAudit(*db_, {});
  ASSERT_TRUE(all);
  std::vector<std::int64_t> ats;
  for (const AuditEntry& e : *all) ats.push_back(e.at);
  EXPECT_EQ(ats, (std::vector<std::int64_t>{7, 6, 5, 4, 3}));

  AuditQuery first_two;
  first_two.limit = 2;
  first_two.before = (*all)[1].id;
  auto page = ListAudit(*db_, first_two);
  ASSERT_TRUE(page);
  ASSERT_EQ(page->size(), 2U);
  EXPECT_EQ((*page)[0].at, 5);
  AuditQuery by_ann;
  by_ann.operator_name = "ann";
  by_ann.action = "a";
  auto filtered = ListAudit(*db_, by_ann);
  ASSERT_TRUE(filtered);
  ASSERT_EQ(filtered->size(), 1U);
  EXPECT_EQ((*filtered)[0].at, 6);
}

}  // namespace
}  // namespace corvane::auth
