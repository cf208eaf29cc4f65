// The ledger, prices and currency over a real SQLite file in a temporary
// directory: a batch that partly failed, the marks listings and sessions
// leave, rows left pending by a stop, and prices that do not rewrite history.
#include "sales/ledger.h"

#include <SQLiteCpp/Statement.h>
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "db/data_paths.h"
#include "db/db.h"
#include "sales/money.h"
#include "sales/prices.h"
#include "support/temp_dir.h"

namespace corvane::sales {
namespace {

constexpr char kRouter[] = "serial:HEC08A1B2C3D";

class LedgerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto paths = db::DataPathsIn(dir_.File("data"));
    ASSERT_TRUE(paths) << paths.error().message;
    auto opened = db::Init(*paths);
    ASSERT_TRUE(opened) << opened.error().message;
    db_ = std::move(*opened);
    ledger_ = std::make_unique<Ledger>(*db_);
  }

  BatchStart Batch(std::vector<std::string> codes, std::int64_t created = 1000,
                   std::optional<std::int64_t> price = 150) const {
    return BatchStart{.router = kRouter,
                      .profile = "1h",
                      .price = price,
                      .validity = "1 hour",
                      .operator_name = "sam",
                      .created = created,
                      .codes = std::move(codes)};
  }

  // code -> state of every row, in id order.
  std::vector<std::pair<std::string, std::string>> States() const {
    SQLite::Statement q(db_->Sql(), "SELECT code, state FROM sales ORDER BY id");
    std::vector<std::pair<std::string, std::string>> out;
    while (q.executeStep()) out.emplace_back(q.getColumn(0).getString(), q.getColumn(1).getString());
    return out;
  }

  std::vector<SaleRecord> All(std::optional<std::string> who = std::nullopt) {
    auto rows = ledger_->Records(0, 1'000'000'000'000, who);
    EXPECT_TRUE(rows) << rows.error().message;
    return rows ? *rows : std::vector<SaleRecord>{};
  }

  testing::TempDir dir_{"corvane-sales"};
  std::unique_ptr<db::Database> db_;
  std::unique_ptr<Ledger> ledger_;
};

// Only what the router accepted counts; a batch cut short leaves the rest
// failed, and failed rows are nowhere in the records.
TEST_F(LedgerTest, PartlyFailedBatchRecordsOnlyTheAccepted) {
  auto batch = ledger_->Begin(Batch({"AAAA", "BBBB", "CCCC", "DDDD"}));
  ASSERT_TRUE(batch) << batch.error().message;
  EXPECT_EQ(batch->count, 4);
  EXPECT_EQ(States(), (std::vector<std::pair<std::string, std::string>>{
                          {"AAAA", "pending"}, {"BBBB", "pending"}, {"CCCC", "pending"},
                          {"DDDD", "pending"}}));
  // The first and the last were accepted (a failure in between).
  ASSERT_TRUE(ledger_->Finish(*batch, {{"AAAA", 4600}, {"DDDD", 4601}}));
  EXPECT_EQ(States(), (std::vector<std::pair<std::string, std::string>>{
                          {"AAAA", "confirmed"}, {"BBBB", "failed"}, {"CCCC", "failed"},
                          {"DDDD", "confirmed"}}));
  const std::vector<SaleRecord> rows = All();
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(rows[0].code, "AAAA");
  EXPECT_EQ(rows[0].expires, 4600);
  EXPECT_EQ(rows[0].price, 150);
  EXPECT_EQ(rows[0].operator_name, "sam");
  EXPECT_EQ(rows[1].code, "DDDD");
}

// Marks from what corvane sees: a session or traffic gives the first use
// (once: a later sighting keeps the first time), a complete listing without
// the code makes it gone, and a deletion through corvane names who did it.
TEST_F(LedgerTest, ListingsAndSessionsMarkUseAndGone) {
  auto batch = ledger_->Begin(Batch({"AAAA", "BBBB", "CCCC"}));
  ASSERT_TRUE(batch);
  ASSERT_TRUE(ledger_->Finish(*batch, {{"AAAA", 5000}, {"BBBB", 5000}, {"CCCC", 5000}}));

  // A session (a partial view) shows use only.
  ASSERT_TRUE(ledger_->Observe(kRouter, {{"AAAA", true, std::nullopt}}, 2000, false));
  ASSERT_TRUE(ledger_->Observe(kRouter, {{"AAAA", true, std::nullopt}}, 2500, false));
  // Another router's listing changes nothing here.
  ASSERT_TRUE(ledger_->Observe("identity:other", {}, 2600, true));
  // A complete listing: BBBB used now, CCCC no longer there.
  ASSERT_TRUE(ledger_->Observe(kRouter, {{"AAAA", true, 5000}, {"BBBB", true, 5000}}, 3000, true));
  ASSERT_TRUE(ledger_->MarkDeleted(kRouter, {"BBBB"}, "root", 3100));
  ASSERT_TRUE(ledger_->Observe(kRouter, {{"AAAA", true, 5000}}, 3200, true));

  const std::vector<SaleRecord> rows = All();
  ASSERT_EQ(rows.size(), 3u);
  EXPECT_EQ(rows[0].first_used, 2000);
  EXPECT_EQ(rows[0].gone, std::nullopt);
  EXPECT_EQ(rows[1].first_used, 3000);
  EXPECT_EQ(rows[1].deleted, 3100);
  EXPECT_EQ(rows[1].deleted_by, "root");
  EXPECT_EQ(rows[1].gone, 3200);
  EXPECT_EQ(rows[2].first_used, std::nullopt);
  EXPECT_EQ(rows[2].gone, 3000);
}

// Rows a stop left pending are settled by the next complete listing: there
// on the router means accepted. A batch still in flight is left alone.
TEST_F(LedgerTest, PendingRowsSettleByListingUnlessInFlight) {
  {
    Ledger stopped(*db_);  // a process that stopped in the middle of a batch
    ASSERT_TRUE(stopped.Begin(Batch({"AAAA", "BBBB"})));
  }
  auto running = ledger_->Begin(Batch({"CCCC"}));
  ASSERT_TRUE(running);
  ASSERT_TRUE(ledger_->Observe(kRouter, {{"AAAA", false, 7000}}, 3000, true));
  EXPECT_EQ(States(), (std::vector<std::pair<std::string, std::string>>{
                          {"AAAA", "confirmed"}, {"BBBB", "failed"}, {"CCCC", "pending"}}));
  ASSERT_EQ(All().size(), 1u);
  EXPECT_EQ(All()[0].expires, 7000);
  ASSERT_TRUE(ledger_->Finish(*running, {{"CCCC", 8000}}));
  EXPECT_EQ(All().size(), 2u);
}

// Records by time and by operator; a later price change leaves what was sold
// at the old price as it was.
TEST_F(LedgerTest, RecordsKeepTheirPriceAndFilterByOperator) {
  ASSERT_TRUE(SetPrice(*db_, kRouter, "1h", 150));
  auto first = ledger_->Begin(Batch({"AAAA"}, 1000, 150));
  ASSERT_TRUE(first && ledger_->Finish(*first, {{"AAAA", 5000}}));
  ASSERT_TRUE(SetPrice(*db_, kRouter, "1h", 300));
  BatchStart other = Batch({"BBBB"}, 2000, 300);
  other.operator_name = "root";
  auto second = ledger_->Begin(other);
  ASSERT_TRUE(second && ledger_->Finish(*second, {{"BBBB", 5000}}));

  const std::vector<SaleRecord> rows = All();
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(rows[0].price, 150);
  EXPECT_EQ(rows[1].price, 300);
  EXPECT_EQ(All("sam").size(), 1u);
  EXPECT_EQ(All("root").at(0).code, "BBBB");
  auto window = ledger_->Records(1500, 2500, std::nullopt);
  ASSERT_TRUE(window);
  ASSERT_EQ(window->size(), 1u);
  EXPECT_EQ(window->at(0).code, "BBBB");
}

TEST_F(LedgerTest, PricesAndCurrency) {
  ASSERT_TRUE(SetPrice(*db_, kRouter, "1h", 150));
  ASSERT_TRUE(SetPrice(*db_, kRouter, "1d", 0));
  ASSERT_TRUE(SetPrice(*db_, "identity:shop", "1h", 90));
  EXPECT_EQ(*ReadPrices(*db_, kRouter), (PriceList{{"1d", 0}, {"1h", 150}}));
  ASSERT_TRUE(SetPrice(*db_, kRouter, "1d", std::nullopt));
  EXPECT_EQ(*ReadPrices(*db_, kRouter), (PriceList{{"1h", 150}}));
  for (std::int64_t bad : {std::int64_t{-1}, kMaxPrice + 1}) {
    Status st = SetPrice(*db_, kRouter, "1h", bad);
    ASSERT_FALSE(st) << bad;
    EXPECT_EQ(st.error().kind, ErrorKind::kInvalidInput);
  }

  EXPECT_EQ(*ReadCurrency(*db_), Currency{});
  const Currency usd{"USD", "$", 2};
  ASSERT_TRUE(WriteCurrency(*db_, usd));
  EXPECT_EQ(*ReadCurrency(*db_), usd);
  const struct {
    Currency c;
    bool ok;
  } cases[] = {
      {{"", "", 0}, true},          {{"KES", "KSh", 0}, true},    {{"EUR", "€", 2}, true},
      {{"usd", "$", 2}, false},     {{"USDT", "", 2}, false},     {{"US", "", 2}, false},
      {{"", "$", 5}, false},        {{"", "$", -1}, false},       {{"", "123456789", 0}, false},
      {{"", "a\nb", 0}, false},     {{"", "\xff", 0}, false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(!CurrencyProblem(c.c).has_value(), c.ok) << c.c.code << " " << c.c.symbol;
  }
  EXPECT_FALSE(WriteCurrency(*db_, {"usd", "", 0}));
  EXPECT_EQ(*ReadCurrency(*db_), usd);
}

}  // namespace
}  // namespace corvane::sales
