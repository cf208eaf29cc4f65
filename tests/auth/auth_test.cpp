#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "auth/audit_log.h"
#include "auth/failed_sign_in_audit.h"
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

TEST(SignInThrottleTest, MemoryStaysBoundedAndLockoutsSurviveFloods) {
  auto now = std::chrono::steady_clock::time_point{};
  SignInThrottle t([&] { return now; });
  for (int i = 0; i < 6; ++i) t.Failed("10.0.0.1", "boss");
  ASSERT_GT(t.RetryAfter("10.7.7.7", "boss"), 0);
  // A flood of made-up names from rotating addresses pushes out entries that
  // are not locked out, never grows without bound, and the newest are still
  // counted; the lockout on a real name stays.
  for (int i = 0; i < 25000; ++i) {
    now += std::chrono::microseconds(10);
    t.Failed("10.1." + std::to_string(i / 250) + "." + std::to_string(i % 250),
             "name" + std::to_string(i));
  }
  EXPECT_GT(t.RetryAfter("10.7.7.7", "boss"), 0);
  EXPECT_EQ(t.RetryAfter("10.9.9.9", "name24999"), 0);  // one failure is free
  for (int i = 0; i < 4; ++i) t.Failed("10.9.9.9", "name24999");
  EXPECT_GT(t.RetryAfter("10.9.9.8", "name24999"), 0);
}

TEST(SignInThrottleTest, ATableFullOfLockoutsTurnsNewcomersAway) {
  auto now = std::chrono::steady_clock::time_point{};
  SignInThrottle t([&] { return now; });
  for (int n = 0; n < 10000; ++n) {
    for (int i = 0; i < 5; ++i) t.Failed("192.0.2.1", "locked" + std::to_string(n));
  }
  // Nothing could make room: a new name from a new address waits, while a
  // name the table knows is judged on its own.
  EXPECT_GT(t.RetryAfter("192.0.2.50", "newcomer"), 0);
  EXPECT_GT(t.RetryAfter("192.0.2.50", "locked7"), 0);
  // Once the lockouts run out, newcomers are let in again.
  now += std::chrono::hours(1);
  EXPECT_EQ(t.RetryAfter("192.0.2.50", "newcomer"), 0);
}

TEST(SignInThrottleTest, AnIpv6ClientCountsByItsSlash64) {
  auto now = std::chrono::steady_clock::time_point{};
  SignInThrottle t([&] { return now; });
  for (int i = 0; i < 5; ++i)
    t.Failed("2001:db8:0:1::" + std::to_string(i + 1), "n" + std::to_string(i));
  EXPECT_GT(t.RetryAfter("2001:db8:0:1:ffff::9", "someone"), 0);
  EXPECT_EQ(t.RetryAfter("2001:db8:0:2::1", "someone"), 0);
  EXPECT_EQ(SignInThrottle::AddressKey("2001:db8:0:1:2:3:4:5"), "2001:db8:0:1::/64");
  EXPECT_EQ(SignInThrottle::AddressKey("192.0.2.7"), "192.0.2.7");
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
  const HostAllowlist list({"Corvane.LAN", "shop.example."}, "Box", false,
                           {"https://shop.example", "HTTP://Proxy.Example:8080/"});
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
      // This server's own page: scheme, host and port as the request came.
      {"http://127.0.0.1:8000", "127.0.0.1:8000", true},
      {"http://LOCALHOST:8000", "localhost:8000", true},
      {"http://box.local:8000", "box.local:8000", true},
      {"http://[::1]:8000", "[::1]:8000", true},
      {"http://localhost", "localhost:80", true},
      {"http://localhost:80", "localhost", true},
      // Another port, scheme or name of the same machine is another page.
      {"http://box:3000", "localhost:8000", false},
      {"http://box:3000", "box:8000", false},
      {"http://box.local:9000", "10.0.0.2:8000", false},
      {"https://localhost:8000", "localhost:8000", false},
      {"http://127.0.0.1:9999", "127.0.0.1:8000", false},
      {"http://localhost:3000", "localhost:8000", false},
      {"http://10.0.0.9", "10.0.0.2:8000", false},
      // An allowed host name is no allowed origin by itself.
      {"https://corvane.lan", "127.0.0.1:8000", false},
      {"http://evil.example:8000", "evil.example:8000", false},  // not a name of ours
      // The allowed origins, exactly.
      {"https://shop.example", "127.0.0.1:8000", true},
      {"https://shop.example:443", "127.0.0.1:8000", true},
      {"http://shop.example", "127.0.0.1:8000", false},
      {"https://shop.example:8443", "127.0.0.1:8000", false},
      {"http://proxy.example:8080", "127.0.0.1:8000", true},
      // What no browser sends as an origin.
      {"null", "127.0.0.1:8000", false},
      {"file://", "127.0.0.1:8000", false},
      {"http://127.0.0.1:8000/", "127.0.0.1:8000", false},
      {"http://me@127.0.0.1:8000", "127.0.0.1:8000", false},
      {"http://127.0.0.1:99999", "127.0.0.1:99999", false},
  };
  for (const OriginCase& c : origins) {
    EXPECT_EQ(list.AllowsOrigin(c.origin, c.host), c.allowed) << c.origin << " " << c.host;
  }
  const HostAllowlist tls({}, "box", true);
  EXPECT_TRUE(tls.AllowsOrigin("https://localhost:8443", "localhost:8443"));
  EXPECT_TRUE(tls.AllowsOrigin("https://box", "box:443"));
  EXPECT_FALSE(tls.AllowsOrigin("http://localhost:8443", "localhost:8443"));

  auto listed = SplitOriginList(" HTTPS://Shop.Example:443/, http://[::1]:8000 ,");
  ASSERT_TRUE(listed);
  EXPECT_EQ(*listed, (std::vector<std::string>{"https://shop.example", "http://[::1]:8000"}));
  for (const char* bad : {"shop.example", "ftp://shop.example", "https://shop.example/app",
                          "https://shop.example:0"}) {
    auto refused = SplitOriginList(bad);
    ASSERT_FALSE(refused) << bad;
    EXPECT_NE(refused.error().message.find(bad), std::string::npos) << refused.error().message;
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

  // A row's detail can be rewritten, as a count that grows is.
  auto counting = RecordAudit(*db_, AuditEntry{.at = 8,
                                               .operator_name = "anonymous",
                                               .address = "10.0.0.1",
                                               .action = "sign-in-failed-suppressed",
                                               .detail = "1 failed sign-in not recorded",
                                               .site = ""});
  ASSERT_TRUE(counting);
  ASSERT_TRUE(SetAuditDetail(*db_, *counting, "2 failed sign-ins not recorded"));
  auto newest =
      ListAudit(*db_, {.limit = 1, .before = std::nullopt, .operator_name = {}, .action = {}});
  ASSERT_TRUE(newest);
  ASSERT_EQ(newest->size(), 1U);
  EXPECT_EQ((*newest)[0].id, *counting);
  EXPECT_EQ((*newest)[0].detail, "2 failed sign-ins not recorded");
}

// Failed sign-ins get a ration of rows: 5 a minute from one address (an IPv6
// client by its /64), 60 in all; the rest are counted, each minute afresh.
TEST(FailedSignInAuditTest, RationsRowsPerAddressAndInAll) {
  auto now = std::chrono::steady_clock::time_point{} + std::chrono::hours(1);
  FailedSignInAudit ration([&] { return now; });
  const auto recorded = [&](const std::string& address, int times) {
    int n = 0;
    for (int i = 0; i < times; ++i) n += ration.Note(address).record ? 1 : 0;
    return n;
  };
  EXPECT_EQ(recorded("10.0.0.1", 7), 5);
  FailedSignInAudit::Verdict left_out = ration.Note("10.0.0.1");
  EXPECT_FALSE(left_out.record);
  EXPECT_EQ(left_out.suppressed, 3);
  EXPECT_FALSE(left_out.counting_row);
  ration.CountedIn(42);
  EXPECT_EQ(ration.Note("2001:db8::1").record, true);
  EXPECT_EQ(recorded("2001:db8::2", 5), 4);  // the same /64
  left_out = ration.Note("10.0.0.1");
  EXPECT_EQ(left_out.suppressed, 5);
  EXPECT_EQ(left_out.counting_row, 42);

  // 60 in all, whatever the addresses.
  int in_all = 10;
  for (int a = 2; a < 40; ++a) in_all += recorded("10.0.1." + std::to_string(a), 2);
  EXPECT_EQ(in_all, 60);

  // A new minute, a new ration and a new counting row.
  now += std::chrono::minutes(1);
  EXPECT_EQ(recorded("10.0.0.1", 5), 5);
  left_out = ration.Note("10.0.0.1");
  EXPECT_EQ(left_out.suppressed, 1);
  EXPECT_FALSE(left_out.counting_row);
}

TEST(FailedSignInAuditTest, TheTypedNameIsCutAndShownSafely) {
  EXPECT_EQ(FailedSignInDetail("boss"), "name boss");
  EXPECT_EQ(FailedSignInDetail("a\nb\x01"), "name a?b?");
  const std::string long_name = std::string(63, 'x') + "\xC3\xA9" + "tail";
  EXPECT_EQ(FailedSignInDetail(long_name), "name " + std::string(63, 'x'));
}

}  // namespace
}  // namespace corvane::auth
