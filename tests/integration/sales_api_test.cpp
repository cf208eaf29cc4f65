// Prices, the sales ledger and its report over the real executable against
// the simulator: prices that follow the router rather than its address, a
// generate that partly failed, the marks that listings, sessions and the
// background listing leave, and who sees which sales.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include <boost/json.hpp>

#include "corvane_process.h"
#include "http_client.h"
#include "router_api_fixture.h"
#include "routersim/simulator.h"
#include "ws_client.h"

namespace corvane::itest {
namespace {

namespace json = boost::json;

json::value Parse(const Response& r) {
  boost::system::error_code ec;
  json::value v = json::parse(r.body, ec);
  EXPECT_FALSE(ec) << r.body;
  return ec ? json::value() : v;
}

// The ledger's rows of today, by code.
std::map<std::string, json::object> RowsByCode(const Response& r) {
  std::map<std::string, json::object> out;
  const json::value v = Parse(r);
  if (!v.is_array()) return out;
  for (const json::value& row : v.as_array()) {
    out[std::string(row.at("code").as_string())] = row.as_object();
  }
  return out;
}

std::vector<std::string> Codes(const Response& generated) {
  std::vector<std::string> codes;
  const json::value v = Parse(generated);
  if (!v.is_array()) return codes;
  for (const json::value& voucher : v.as_array()) {
    codes.emplace_back(voucher.at("name").as_string());
  }
  return codes;
}

class SalesTest : public RouterApiTest {
 protected:
  void SetUp() override {}

  Response Generate(int count) {
    return Call("POST", "/api/vouchers/generate",
                R"({"profile":"default","count":)" + std::to_string(count) +
                    R"(,"expiry_value":1,"expiry_unit":"days"})");
  }

  std::string IdOf(const std::string& code) {
    for (const routersim::Entry& u : sim_->Table("/ip/hotspot/user")) {
      if (u.Get("name") == code) return u.Get(".id");
    }
    return "";
  }

  // Polls the ledger's rows until `done` holds for them.
  template <class Pred>
  std::map<std::string, json::object> RowsWhen(Pred done) {
    std::map<std::string, json::object> rows;
    for (int i = 0; i < 200; ++i) {
      rows = RowsByCode(Call("GET", "/api/sales/rows"));
      if (done(rows)) break;
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return rows;
  }
};

// A price belongs to the router (its serial number), not to its address: a
// router reached at another port keeps it; another router has none.
TEST_F(SalesTest, PricesFollowTheRouter) {
  StartAll();
  ConnectRouter();
  EXPECT_EQ(Call("PUT", "/api/profiles/default", R"({"price":150})").status, 204);
  EXPECT_EQ(Call("GET", "/api/profiles").body.find(R"("price":150)") != std::string::npos, true);
  const struct {
    const char* body;
    const char* answer;
  } refused[] = {
      {R"({"price":-1})", R"({"message":"price must be between 0 and 1000000000000"})"},
      {R"({"price":1.5})",
       R"({"message":"price must be a whole number of the currency's smallest unit"})"},
      {R"({"price":"150"})",
       R"({"message":"price must be a whole number of the currency's smallest unit"})"},
  };
  for (const auto& c : refused) {
    Response r = Call("PUT", "/api/profiles/default", c.body);
    EXPECT_EQ(r.status, 400) << c.body;
    EXPECT_EQ(r.body, c.answer);
  }
  // A profile made with a price.
  Response made = Call("POST", "/api/profiles", R"({"name":"1h","price":90})");
  EXPECT_EQ(made.status, 201) << made.body;
  EXPECT_NE(made.body.find(R"("price":90)"), std::string::npos) << made.body;

  // The same router at another address.
  auto moved = std::make_unique<routersim::Simulator>([] {
    routersim::Options o;
    o.live_traffic = false;
    o.password = kRouterPassword;
    return o;
  }());
  ASSERT_TRUE(moved->Start());
  moved->Add("/ip/hotspot/user/profile", {{"name", "1h"}});
  const std::string body = R"({"host":"127.0.0.1","port":)" + std::to_string(moved->port()) +
                           R"(,"username":"admin","password":")" + kRouterPassword + R"("})";
  ASSERT_EQ(Call("POST", "/api/auth/connect", body).status, 200);
  Response listed = Call("GET", "/api/profiles");
  EXPECT_NE(listed.body.find(R"("name":"default","price":150)"), std::string::npos) << listed.body;
  EXPECT_NE(listed.body.find(R"("name":"1h","price":90)"), std::string::npos) << listed.body;

  // A router without a serial number is told by its identity: another router.
  auto other = std::make_unique<routersim::Simulator>([] {
    routersim::Options o;
    o.live_traffic = false;
    o.password = kRouterPassword;
    o.serial_number = "";
    return o;
  }());
  ASSERT_TRUE(other->Start());
  const std::string other_body = R"({"host":"127.0.0.1","port":)" + std::to_string(other->port()) +
                                 R"(,"username":"admin","password":")" + kRouterPassword + R"("})";
  ASSERT_EQ(Call("POST", "/api/auth/connect", other_body).status, 200);
  EXPECT_EQ(Call("GET", "/api/profiles").body.find("price"), std::string::npos);
  EXPECT_EQ(Call("PUT", "/api/profiles/default", R"({"price":70})").status, 204);
  ASSERT_EQ(Call("POST", "/api/auth/connect", body).status, 200);
  EXPECT_NE(Call("GET", "/api/profiles").body.find(R"("name":"default","price":150)"),
            std::string::npos);
  // null clears.
  EXPECT_EQ(Call("PUT", "/api/profiles/default", R"({"price":null})").status, 204);
  EXPECT_EQ(Call("GET", "/api/profiles").body.find(R"("name":"default","price")"),
            std::string::npos);
}

// The router refuses the third add of five, which went pipelined with the
// others: the four it accepted, those answered after the refusal included,
// are sold at the price of the moment; nothing else counts.
TEST_F(SalesTest, GenerateThatPartlyFailedRecordsOnlyTheAccepted) {
  StartAll();
  ConnectRouter();
  ASSERT_EQ(Call("PUT", "/api/profiles/default", R"({"price":250})").status, 204);
  // The users' listing, then the adds.
  sim_->TrapOnCommand(4, "failure: out of memory");
  Response r = Generate(5);
  EXPECT_EQ(r.status, 500) << r.body;
  std::vector<std::string> made;
  for (const routersim::Entry& u : sim_->Table("/ip/hotspot/user")) made.push_back(u.Get("name"));
  ASSERT_EQ(made.size(), 4u);

  const auto rows = RowsByCode(Call("GET", "/api/sales/rows"));
  ASSERT_EQ(rows.size(), 4u);
  for (const std::string& code : made) {
    ASSERT_TRUE(rows.contains(code)) << code;
    EXPECT_EQ(rows.at(code).at("price").as_int64(), 250);
    EXPECT_EQ(rows.at(code).at("operator").as_string(), "local");
    EXPECT_EQ(rows.at(code).at("router").as_string(), "serial:HEC08A1B2C3D");
  }
  const json::value report = Parse(Call("GET", "/api/sales"));
  EXPECT_EQ(report.at("totals").at("generated").as_int64(), 4);
  EXPECT_EQ(report.at("totals").at("value").as_int64(), 1000);

  // A later price is no rewrite of what was sold.
  ASSERT_EQ(Call("PUT", "/api/profiles/default", R"({"price":900})").status, 204);
  EXPECT_EQ(Parse(Call("GET", "/api/sales")).at("totals").at("value").as_int64(), 1000);
}

// Use shows in a listing (traffic), in the statistics stream (a session) and
// in the background listing (uptime); the background listing also notices a
// voucher the router removed, and a deletion through corvane names its author.
TEST_F(SalesTest, UseAndGoneFromListingsSessionsAndTheBackgroundListing) {
  StartAll(RunOptions().Args({"-ledger-sync", "1s"}));
  ConnectRouter();
  const std::vector<std::string> codes = Codes(Generate(5));
  ASSERT_EQ(codes.size(), 5u);

  ASSERT_TRUE(sim_->Set("/ip/hotspot/user", IdOf(codes[0]), {{"bytes-in", "4096"}}));
  ASSERT_EQ(Call("GET", "/api/vouchers").status, 200);
  auto rows = RowsByCode(Call("GET", "/api/sales/rows"));
  EXPECT_NE(rows.at(codes[0]).at("first_used_at").as_string(), "");
  EXPECT_EQ(rows.at(codes[1]).at("first_used_at").as_string(), "");

  sim_->Add("/ip/hotspot/active", {{"user", codes[1]}, {"address", "10.5.50.7"}});
  {
    WebSocketClient ws;
    auto hs = ws.Connect(server_->port(), "/ws/voucher-stats");
    ASSERT_TRUE(hs && hs->status == 101);
    ASSERT_TRUE(ws.Read());
    rows = RowsWhen([&](auto& r) { return r.at(codes[1]).at("first_used_at").as_string() != ""; });
    EXPECT_NE(rows.at(codes[1]).at("first_used_at").as_string(), "");
  }

  ASSERT_TRUE(sim_->Set("/ip/hotspot/user", IdOf(codes[2]), {{"uptime", "5m"}}));
  ASSERT_TRUE(sim_->Remove("/ip/hotspot/user", IdOf(codes[3])));
  rows = RowsWhen([&](auto& r) {
    return r.at(codes[2]).at("first_used_at").as_string() != "" &&
           r.at(codes[3]).at("gone_at").as_string() != "";
  });
  EXPECT_NE(rows.at(codes[2]).at("first_used_at").as_string(), "");
  EXPECT_NE(rows.at(codes[3]).at("gone_at").as_string(), "");
  EXPECT_EQ(rows.at(codes[4]).at("gone_at").as_string(), "");

  ASSERT_EQ(Call("DELETE", "/api/vouchers/" + codes[4]).status, 204);
  rows = RowsByCode(Call("GET", "/api/sales/rows"));
  EXPECT_NE(rows.at(codes[4]).at("deleted_at").as_string(), "");
  EXPECT_EQ(rows.at(codes[4]).at("deleted_by").as_string(), "local");
  // Every row is still there.
  EXPECT_EQ(rows.size(), 5u);
  const json::value report = Parse(Call("GET", "/api/sales"));
  EXPECT_EQ(report.at("totals").at("generated").as_int64(), 5);
  EXPECT_EQ(report.at("totals").at("used").as_int64(), 3);
}

// Admins see every sale and set the currency; a seller sees their own sales.
TEST_F(SalesTest, WhoSeesWhat) {
  AddAdminAndSeller();
  StartAll(RunOptions().Args({"-trust-local=false"}));
  const Headers admin = SignIn(kAdminName, kAdminPassword);
  const Headers seller = SignIn(kSellerName, kSellerPassword);
  auto call = [&](const Headers& who, const std::string& method, const std::string& target,
                  const std::string& body = "") { return CallAs(who, method, target, body); };
  ASSERT_EQ(call(admin, "POST", "/api/router-profiles",
                 R"({"name":"Shop","host":"127.0.0.1","port":)" + std::to_string(sim_->port()) +
                     R"(,"username":"admin","password":")" + kRouterPassword + R"("})")
                .status,
            201);
  ASSERT_EQ(call(seller, "POST", "/api/auth/connect", R"({"profile_id":1})").status, 200);
  WaitForExpiryInstall();
  const std::string generate = R"({"profile":"default","count":2,"expiry_value":1})";
  ASSERT_EQ(call(seller, "POST", "/api/vouchers/generate", generate).status, 201);
  // Each operator acts on their own current site: the admin joins the seller's.
  ConnectAs(admin, 1);
  ASSERT_EQ(call(admin, "POST", "/api/vouchers/generate",
                 R"({"profile":"default","count":3,"expiry_value":1})")
                .status,
            201);

  EXPECT_EQ(Parse(call(admin, "GET", "/api/sales")).at("totals").at("generated").as_int64(), 5);
  EXPECT_EQ(Parse(call(seller, "GET", "/api/sales")).at("totals").at("generated").as_int64(), 2);
  EXPECT_EQ(RowsByCode(call(seller, "GET", "/api/sales/rows")).size(), 2u);
  const json::value by_operator = Parse(call(admin, "GET", "/api/sales?group=operator"));
  ASSERT_EQ(by_operator.at("groups").as_array().size(), 2u);
  EXPECT_EQ(by_operator.at("groups").at(0).at("key").as_string(), "root");

  const std::string usd = R"({"code":"USD","symbol":"$","decimals":2})";
  EXPECT_EQ(call(seller, "PUT", "/api/settings/currency", usd).status, 403);
  EXPECT_EQ(call(seller, "PUT", "/api/profiles/default", R"({"price":5})").status, 403);
  Response set = call(admin, "PUT", "/api/settings/currency", usd);
  EXPECT_EQ(set.status, 200);
  EXPECT_EQ(set.body, "{\"code\":\"USD\",\"decimals\":2,\"symbol\":\"$\"}\n");
  EXPECT_EQ(call(seller, "GET", "/api/settings/currency").body, set.body);
  Response bad = call(admin, "PUT", "/api/settings/currency", R"({"code":"usd"})");
  EXPECT_EQ(bad.status, 400);
  EXPECT_EQ(bad.body, R"({"message":"currency code must be three capital letters, such as USD"})");

  const struct {
    const char* query;
    const char* answer;
  } refused[] = {
      {"?from=2026-02-30", R"({"message":"from must be a date as YYYY-MM-DD"})"},
      {"?from=2026-02-01&to=yesterday", R"({"message":"to must be a date as YYYY-MM-DD"})"},
      {"?from=2026-02-02&to=2026-02-01", R"({"message":"to must not be before from"})"},
      {"?group=year", R"({"message":"group must be day, week, month, profile, operator or site"})"},
  };
  for (const auto& c : refused) {
    Response r = call(admin, "GET", std::string("/api/sales") + c.query);
    EXPECT_EQ(r.status, 400) << c.query;
    EXPECT_EQ(r.body, c.answer);
  }
}

}  // namespace
}  // namespace corvane::itest
