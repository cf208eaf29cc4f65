// Sites: two simulated routers saved as two sites, driven through the real
// executable by two operators at once. Each router's command log shows which
// requests reached it.
#include <algorithm>
#include <chrono>
#include <future>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <boost/json.hpp>

#include "corvane_process.h"
#include "http_client.h"
#include "router_api_fixture.h"
#include "routersim/simulator.h"
#include "ws_client.h"

namespace corvane::itest {
namespace {

namespace json = boost::json;
using namespace std::chrono_literals;

// Serial numbers given to the two simulated routers; the duplicate-router message and the per-site
// sales key built later in this file are expected to contain them.
constexpr char kSerialA[] = "SITEA0001";
constexpr char kSerialB[] = "SITEB0002";

// Parses a response body as JSON and records a non-fatal failure that shows the body when parsing
// fails; the test then carries on with whatever value parse returned.
json::value Parse(const Response& r) {
  boost::system::error_code ec;
  json::value v = json::parse(r.body, ec);
  EXPECT_FALSE(ec) << r.body;
  return v;
}

// How many of the commands are `path`.
int CountOf(const std::vector<routersim::Command>& commands, const std::string& path) {
  // Each command is a sequence whose first element is the path; empty commands are skipped so that
  // front() is never called on them.
  return static_cast<int>(std::count_if(commands.begin(), commands.end(), [&](const auto& c) {
    return !c.empty() && c.front() == path;
  }));
}

// Router A is the base fixture's simulator `sim_`, and router B is the extra `sim_b_` built in
// SetUp, so each test can see which of the two routers a request reached.
class SitesTest : public RouterApiTest {
 protected:
  // The order matters: admin_ must be signed in before SaveSite can post profiles, and the tests
  // hard-code site ids 1 for "Cafe" and 2 for "Guest house", which follow from saving them in this
  // order.
  void SetUp() override {
    AddAdminAndSeller();
    // The callback sets the serial of the base fixture's simulator, so router A reports kSerialA.
    StartAll({}, [](routersim::Options& o) { o.serial_number = kSerialA; });
    routersim::Options o;
    o.live_traffic = false;
    // Router B takes the same password as router A, because SaveSite sends kRouterPassword for
    // both sites.
    o.password = kRouterPassword;
    o.serial_number = kSerialB;
    sim_b_ = std::make_unique<routersim::Simulator>(o);
    // A failed start aborts SetUp, so no site is saved and the test body does not run.
    ASSERT_TRUE(sim_b_->Start());
    admin_ = SignIn(kAdminName, kAdminPassword);
    seller_ = SignIn(kSellerName, kSellerPassword);
    site_a_ = SaveSite("Cafe", *sim_);
    site_b_ = SaveSite("Guest house", *sim_b_);
  }

  // Saves a site that points at the simulator's local port, signed in as the admin. It returns the
  // new id, or 0 when the status is not 201, so a failed save is reported without parsing an error
  // body.
  std::int64_t SaveSite(const std::string& name, const routersim::Simulator& sim) {
    const Response r = CallAs(
        admin_, "POST", "/api/router-profiles",
        R"({"name":")" + name + R"(","host":"127.0.0.1","port":)" + std::to_string(sim.port()) +
            R"(,"username":"admin","password":")" + kRouterPassword + R"("})");
    EXPECT_EQ(r.status, 201) << r.body;
    return r.status == 201 ? Parse(r).at("id").as_int64() : 0;
  }

  // Connects `who` to a saved site and waits for the work a connect starts.
  void ConnectTo(const Headers& who, std::int64_t site, routersim::Simulator& sim) {
    const Response r =
        CallAs(who, "POST", "/api/auth/connect", R"({"profile_id":)" + std::to_string(site) + "}");
    ASSERT_EQ(r.status, 200) << r.body;
    WaitForConnectWork(sim);
  }

  // Polls up to 200 times at 25 ms, so for up to 5 s, until a clock read reaches the router, which
  // is the mark that the connect's follow-up work has arrived. It then clears the log, so later
  // counts see only the test's own requests.
  static void WaitForConnectWork(routersim::Simulator& sim) {
    for (int i = 0; i < 200; ++i) {
      if (CountOf(sim.Commands(), "/system/clock/print") > 0) break;
      std::this_thread::sleep_for(25ms);
    }
    ASSERT_GT(CountOf(sim.Commands(), "/system/clock/print"), 0);
    sim.ClearCommands();
  }

  // Returns only the body and ignores the status, so callers check the body itself, for example
  // that it starts with '['.
  std::string Generate(const Headers& who, const std::string& prefix, int count) {
    return CallAs(
               who, "POST", prefix + "/vouchers/generate",
               R"({"profile":"default","count":)" + std::to_string(count) + R"(,"expiry_value":1})")
        .body;
  }

  // Finds the seller's id by name in the operator list. When the seller is missing it records a
  // failure and returns 0, which makes later calls target "/api/operators/0".
  std::int64_t SellerId() {
    const json::value ops = Parse(CallAs(admin_, "GET", "/api/operators"));
    for (const auto& op : ops.as_array()) {
      if (op.at("name") == kSellerName) return op.at("id").as_int64();
    }
    ADD_FAILURE() << "no seller";
    return 0;
  }

  // Owned here; `sim_` and `server_` come from RouterApiTest.
  std::unique_ptr<routersim::Simulator> sim_b_;
  Headers admin_;
  Headers seller_;
  // Stay 0 until SetUp saves the sites, and also stay 0 when a save fails.
  std::int64_t site_a_ = 0;
  std::int64_t site_b_ = 0;
};

// Both operators hold sessions on different sites at once, and each router's log must show only
// its own operator's requests.
TEST_F(SitesTest, TwoOperatorsOnTwoSitesReachOnlyTheirOwnRouter) {
  ConnectTo(admin_, site_a_, *sim_);
  ConnectTo(seller_, site_b_, *sim_b_);
  // A batch on the admin's site is under way while the seller works on theirs.
  sim_->SetRoundTrip(5ms);
  // Runs the admin's batch on its own thread; batch.get() below waits for it and yields its
  // response.
  auto batch = std::async(std::launch::async, [&] {
    return CallAs(admin_, "POST", "/api/vouchers/generate",
                  R"({"profile":"default","count":300,"expiry_value":1})");
  });
  // Waits up to 5000 × 2 ms = 10 s for the first add on router A, so the seller's calls overlap
  // the batch. If no add ever shows up, the loop just ends and the counts below fail.
  for (int i = 0; i < 5000 && CountOf(sim_->Commands(), "/ip/hotspot/user/add") == 0; ++i) {
    std::this_thread::sleep_for(2ms);
  }
  EXPECT_EQ(CallAs(seller_, "GET", "/api/vouchers").status, 200);
  const Response sold = CallAs(seller_, "POST", "/api/vouchers/generate",
                               R"({"profile":"default","count":5,"expiry_value":1})");
  ASSERT_EQ(sold.status, 201) << sold.body;
  EXPECT_EQ(CallAs(seller_, "GET", "/api/profiles").status, 200);
  EXPECT_EQ(CallAs(seller_, "GET", "/api/hotspot/server").status, 200);
  ASSERT_EQ(batch.get().status, 201);

  // The name of the first voucher in the seller's batch is its code.
  const std::string code = Parse(sold).as_array()[0].at("name").as_string().c_str();
  EXPECT_EQ(CallAs(admin_, "GET", "/api/hotspot/server").status, 200);
  // The body is compared exactly, trailing newline included: the seller's session must report site
  // 2.
  EXPECT_EQ(CallAs(seller_, "GET", "/api/auth/status").body,
            R"({"connected":true,"host":"127.0.0.1","site_id":2,"site_name":"Guest house"})"
            "\n");
  // The admin deletes a voucher of the seller's router through its own site:
  // its own router has no such code.
  EXPECT_EQ(CallAs(admin_, "DELETE", "/api/vouchers/" + code).status, 500);

  const auto a = sim_->Commands();
  const auto b = sim_b_->Commands();
  EXPECT_EQ(CountOf(a, "/ip/hotspot/user/add"), 300);
  EXPECT_EQ(CountOf(b, "/ip/hotspot/user/add"), 5);
  EXPECT_EQ(CountOf(a, "/ip/hotspot/user/profile/print"), 0);
  EXPECT_EQ(CountOf(b, "/ip/hotspot/user/profile/print"), 1);
  EXPECT_EQ(CountOf(a, "/ip/hotspot/print"), 1);
  EXPECT_EQ(CountOf(b, "/ip/hotspot/print"), 1);
  EXPECT_EQ(CountOf(b, "/ip/hotspot/user/remove"), 0);
  // The logs were cleared after each connect, so any /login here would mean a request dialled a
  // router again.
  EXPECT_EQ(CountOf(sim_->AllCommands(), "/login") + CountOf(sim_b_->AllCommands(), "/login"), 0)
      << "nobody dialled again";

  // The audit trail names the site each generate acted on.
  const std::string audit = CallAs(admin_, "GET", "/api/audit?action=vouchers-generate").body;
  // The x delimiter is needed because the text contains `)"`, which would end a plain raw string
  // early.
  EXPECT_NE(audit.find(R"x("site":"site 1 (Cafe)")x"), std::string::npos) << audit;
  EXPECT_NE(audit.find(R"x("site":"site 2 (Guest house)")x"), std::string::npos) << audit;
}

// Generates three vouchers first so that the voucher lists being compared are not empty.
TEST_F(SitesTest, SiteRoutesAnswerAsTheCurrentSiteRoutes) {
  ConnectTo(admin_, site_a_, *sim_);
  Generate(admin_, "/api", 3);
  // For each path, the named route for site 1 must give the same status and byte-for-byte body as
  // the matching current-site route.
  for (const char* path : {"/vouchers", "/profiles", "/hotspot/server", "/scripts/scheduler"}) {
    const Response current = CallAs(admin_, "GET", std::string("/api") + path);
    const Response named = CallAs(admin_, "GET", "/api/sites/1" + std::string(path));
    EXPECT_EQ(current.status, 200) << path;
    EXPECT_EQ(named.status, current.status) << path;
    EXPECT_EQ(named.body, current.body) << path;
  }
  // A site route dials a site nobody opened, and leaves the current site be.
  sim_b_->ClearCommands();
  const Response other = CallAs(admin_, "GET", "/api/sites/2/vouchers");
  EXPECT_EQ(other.status, 200) << other.body;
  EXPECT_EQ(CountOf(sim_b_->AllCommands(), "/login"), 1);
  EXPECT_NE(CallAs(admin_, "GET", "/api/auth/status").body.find(R"("site_id":1)"),
            std::string::npos);

  // Unknown or non-numeric site ids give a JSON "site not found". Paths not offered under a site
  // give the plain-text 404, and a method the route does not take gives 405.
  struct Case {
    const char* method;
    const char* target;
    int status;
    const char* body;
  };
  const Case cases[] = {
      {"GET", "/api/sites/99/vouchers", 404, R"({"message":"site not found"})"},
      {"GET", "/api/sites/x/vouchers", 404, R"({"message":"site not found"})"},
      {"GET", "/api/sites/99", 404, R"({"message":"site not found"})"},
      {"GET", "/api/sites/1/sales", 404, "404 page not found\n"},
      {"GET", "/api/sites/1/operators", 404, "404 page not found\n"},
      {"GET", "/api/sites/1/nothing", 404, "404 page not found\n"},
      {"PUT", "/api/sites/1/vouchers", 405, "405 method not allowed\n"},
  };
  for (const Case& c : cases) {
    const Response r = CallAs(admin_, c.method, c.target);
    EXPECT_EQ(r.status, c.status) << c.target;
    EXPECT_EQ(r.body, c.body) << c.target;
  }
}

// Binds the seller to site 2 and checks that the binding shapes every listing, connect, site
// route, sales filter and stats stream. Rebinding ends the seller's sessions.
TEST_F(SitesTest, SellerBoundToOneSite) {
  const std::string seller = "/api/operators/" + std::to_string(SellerId());
  // The response echoes the stored binding, checked as the array [2].
  const Response bound = CallAs(admin_, "PUT", seller, R"({"sites":[2]})");
  ASSERT_EQ(bound.status, 200) << bound.body;
  EXPECT_EQ(Parse(bound).at("sites"), json::parse("[2]"));
  // Each rejected update answers 400 with its own message: an unknown site id, sites given with
  // the admin role, and sites sent as a string instead of an array.
  for (const auto& [body, message] :
       {std::pair{R"({"sites":[9]})", "unknown site 9"},
        std::pair{R"({"sites":[2],"role":"admin"})", "sites are for sellers only"},
        std::pair{R"({"sites":"2"})", "invalid request body"}}) {
    const Response r = CallAs(admin_, "PUT", seller, body);
    EXPECT_EQ(r.status, 400) << body;
    EXPECT_EQ(Parse(r).at("message"), message) << body;
  }
  // A change of an operator's sites signs the operator out.
  EXPECT_EQ(CallAs(seller_, "GET", "/api/session").body.find(kSellerName), std::string::npos);
  seller_ = SignIn(kSellerName, kSellerPassword);

  // Only site 2 is listed, connected to and acted on.
  const json::value profiles = Parse(CallAs(seller_, "GET", "/api/router-profiles"));
  ASSERT_EQ(profiles.as_array().size(), 1u);
  EXPECT_EQ(profiles.as_array()[0].at("id"), 2);
  const json::value sites = Parse(CallAs(seller_, "GET", "/api/sites"));
  ASSERT_EQ(sites.as_array().size(), 1u);
  EXPECT_EQ(sites.as_array()[0].at("name"), "Guest house");
  // Every request that touches site 1 gets the same 403 JSON body, whether it is a connect, a site
  // route, the site itself or a sales filter.
  for (const auto& [method, target, body] :
       {std::tuple{"POST", "/api/auth/connect", R"({"profile_id":1})"},
        std::tuple{"GET", "/api/sites/1/vouchers", ""},
        std::tuple{"POST", "/api/sites/1/vouchers/generate",
                   R"({"profile":"default","count":1,"expiry_value":1})"},
        std::tuple{"GET", "/api/sites/1", ""}, std::tuple{"GET", "/api/sales?site=1", ""}}) {
    const Response r = CallAs(seller_, method, target, body);
    EXPECT_EQ(r.status, 403) << target;
    EXPECT_EQ(r.body, R"({"message":"forbidden"})") << target;
  }
  // None of the refused requests dialled router A.
  EXPECT_TRUE(CountOf(sim_->AllCommands(), "/login") == 0);
  ConnectTo(seller_, site_b_, *sim_b_);
  EXPECT_EQ(CallAs(seller_, "GET", "/api/sites/2/vouchers").status, 200);

  // The statistics stream of a site: refused before the upgrade, or fed.
  for (const auto& [target, status] :
       {std::pair{"/ws/voucher-stats?site=1", 403}, std::pair{"/ws/voucher-stats?site=99", 404}}) {
    WebSocketClient ws;
    auto hs = ws.Connect(server_->port(), target, seller_);
    ASSERT_TRUE(hs) << hs.error().message;
    EXPECT_EQ(hs->status, status) << target;
  }
  WebSocketClient ws;
  // The bound site upgrades, and its first frame carries stats. It was fed from router B's active
  // list, and router A's log shows no read of that list.
  auto hs = ws.Connect(server_->port(), "/ws/voucher-stats?site=2", seller_);
  ASSERT_TRUE(hs) << hs.error().message;
  ASSERT_EQ(hs->status, 101) << hs->body;
  auto frame = ws.Read();
  ASSERT_TRUE(frame) << frame.error().message;
  EXPECT_NE(frame->find(R"("type":"stats")"), std::string::npos) << *frame;
  EXPECT_GT(CountOf(sim_b_->Commands(), "/ip/hotspot/active/print"), 0);
  EXPECT_EQ(CountOf(sim_->Commands(), "/ip/hotspot/active/print"), 0);

  // Unbound later: the seller's sessions end, the open stream closes with
  // them, and the site the seller was on refuses the next session.
  ASSERT_EQ(CallAs(admin_, "PUT", seller, R"({"sites":[1]})").status, 200);
  EXPECT_TRUE(ws.WaitForClose(std::chrono::seconds(10)));
  EXPECT_EQ(CallAs(seller_, "GET", "/api/session").body.find(kSellerName), std::string::npos);
  seller_ = SignIn(kSellerName, kSellerPassword);
  EXPECT_EQ(CallAs(seller_, "GET", "/api/sites/2/vouchers").status, 403);
}

// Cuts every connection on router A only.
TEST_F(SitesTest, ADropOnOneSiteLeavesTheOtherWorking) {
  ConnectTo(admin_, site_a_, *sim_);
  ConnectTo(seller_, site_b_, *sim_b_);
  sim_->DropAllConnections();
  // The first request after the drop fails with some status other than 200. The next one gets 503,
  // which shows the server marked the site disconnected instead of dialling again.
  const Response dropped = CallAs(admin_, "GET", "/api/vouchers");
  EXPECT_NE(dropped.status, 200) << dropped.body;
  const Response after = CallAs(admin_, "GET", "/api/vouchers");
  EXPECT_EQ(after.status, 503);
  EXPECT_EQ(after.body, R"({"message":"not connected to router"})");
  // Router B is untouched: the seller still lists and generates, no /login reaches B, and the
  // session still reports connected.
  EXPECT_EQ(CallAs(seller_, "GET", "/api/vouchers").status, 200);
  EXPECT_EQ(Generate(seller_, "/api", 2).front(), '[');
  EXPECT_EQ(CountOf(sim_b_->AllCommands(), "/login"), 0);
  EXPECT_EQ(Parse(CallAs(seller_, "GET", "/api/auth/status")).at("connected"), true);
}

// Because the sandbox is reused, admin_ and seller_ headers and both saved sites survive the
// restart.
TEST_F(SitesTest, OverviewMarksASilentSiteWithinItsBound) {
  // Again with the overview's wait shortened from its default 5 s; sign-ins
  // and sites are kept in the data directory.
  server_.reset();
  auto server = Server::Start(sandbox_, RunOptions().Args({"-site-figures-wait", "2s"}));
  ASSERT_TRUE(server) << server.error().message;
  server_ = std::move(*server);
  ConnectTo(admin_, site_a_, *sim_);
  // The admin opens site 2 through a site route while router B still answers.
  ASSERT_EQ(CallAs(admin_, "GET", "/api/sites/2/vouchers").status, 200);
  // Four vouchers on site 1 give the expected sales_today count of 4.
  Generate(admin_, "/api", 4);
  sim_b_->SetSilent(true);
  const auto start = std::chrono::steady_clock::now();
  const Response r = CallAs(admin_, "GET", "/api/sites");
  const auto took = std::chrono::steady_clock::now() - start;
  // Router B answers again before any ASSERT can return early, so a failure does not leave it
  // silent.
  sim_b_->SetSilent(false);
  ASSERT_EQ(r.status, 200) << r.body;
  // Six seconds gives slack above the 2 s wait for the silent site.
  EXPECT_LT(took, 6s) << "the overview waits 2 s for a site at most";
  const json::array sites = Parse(r).as_array();
  ASSERT_EQ(sites.size(), 2u);
  // Entries follow site order. Site 1's voucher count matches router A's user table, and site 2,
  // which never answered, has a null count.
  EXPECT_EQ(sites[0].at("state"), "connected");
  EXPECT_EQ(sites[0].at("vouchers"),
            static_cast<std::int64_t>(sim_->Table("/ip/hotspot/user").size()));
  EXPECT_EQ(sites[0].at("sales_today"), json::parse(R"({"count":4,"value":0})"));
  EXPECT_EQ(sites[0].at("check").kind(), json::kind::string);
  EXPECT_EQ(sites[1].at("state"), "not answering");
  EXPECT_EQ(sites[1].at("vouchers"), nullptr) << "never read";
}

// A third profile, id 3, uses "localhost" and another name but reaches router A's port.
TEST_F(SitesTest, TwoSitesOnOneRouterAreRefused) {
  // A third site that reaches the first router under another name.
  const Response twin =
      CallAs(admin_, "POST", "/api/router-profiles",
             R"({"name":"Cafe again","host":"localhost","port":)" + std::to_string(sim_->port()) +
                 R"(,"username":"admin","password":")" + kRouterPassword + R"("})");
  ASSERT_EQ(twin.status, 201) << twin.body;
  ConnectTo(admin_, site_a_, *sim_);
  // The seller connects to it while the admin holds site 1. The shared serial is caught and
  // answered with 409, with a message built from both site names and kSerialA.
  const Response r = CallAs(seller_, "POST", "/api/auth/connect", R"({"profile_id":3})");
  EXPECT_EQ(r.status, 409);
  const std::string message =
      "site \"Cafe again\" is the same router as connected site \"Cafe\" "
      "(serial:" +
      std::string(kSerialA) + "): give each router its own identity or serial number";
  EXPECT_EQ(Parse(r).at("message"), json::value(message));
  // The refusal leaves the admin's site working and leaves the seller disconnected.
  EXPECT_EQ(CallAs(admin_, "GET", "/api/vouchers").status, 200) << "the first site stays";
  EXPECT_EQ(Parse(CallAs(seller_, "GET", "/api/auth/status")).at("connected"), false);
}

TEST_F(SitesTest, SalesBySite) {
  ConnectTo(admin_, site_a_, *sim_);
  // Two vouchers are made through the current site 1 and three through the named route for site 2.
  Generate(admin_, "/api", 2);
  Generate(admin_, "/api/sites/2", 3);
  const json::value report = Parse(CallAs(admin_, "GET", "/api/sales?group=site"));
  const json::array& groups = report.at("groups").as_array();
  ASSERT_EQ(groups.size(), 2u) << report;
  // Groups follow site order. Site 2's key is its router serial, and each group counts only its
  // own generates.
  EXPECT_EQ(groups[0].at("label"), "Cafe");
  EXPECT_EQ(groups[0].at("site_id"), 1);
  EXPECT_EQ(groups[0].at("generated"), 2);
  EXPECT_EQ(groups[1].at("label"), "Guest house");
  EXPECT_EQ(groups[1].at("key"), json::value("serial:" + std::string(kSerialB)));
  EXPECT_EQ(groups[1].at("generated"), 3);

  // Filtering rows by site 2 returns exactly its three rows. An unknown site gives 404 and a
  // non-numeric one gives 400, unlike site routes, which answer 404 for "x".
  const json::value rows = Parse(CallAs(admin_, "GET", "/api/sales/rows?site=2"));
  ASSERT_EQ(rows.as_array().size(), 3u);
  for (const auto& row : rows.as_array()) EXPECT_EQ(row.at("site_id"), 2);
  EXPECT_EQ(Parse(CallAs(admin_, "GET", "/api/sales?site=1")).at("totals").at("generated"), 2);
  EXPECT_EQ(CallAs(admin_, "GET", "/api/sales?site=99").status, 404);
  EXPECT_EQ(CallAs(admin_, "GET", "/api/sales?site=no").status, 400);

  // A voucher with uptime and no traffic yet is used, in every listing.
  const auto users = sim_->Table("/ip/hotspot/user");
  // Picks a voucher made by the test by its comment beginning with "exp:" and gives it uptime
  // directly in router A's table.
  const auto made = std::find_if(users.begin(), users.end(), [](const routersim::Entry& e) {
    return e.Get("comment").find("exp:") == 0;
  });
  ASSERT_NE(made, users.end());
  ASSERT_TRUE(sim_->Set("/ip/hotspot/user", made->Get(".id"), {{"uptime", "1m5s"}}));
  // The voucher list is fetched between the change and the sales check, and the totals then count
  // that voucher as used.
  ASSERT_EQ(CallAs(admin_, "GET", "/api/vouchers").status, 200);
  EXPECT_EQ(Parse(CallAs(admin_, "GET", "/api/sales?site=1")).at("totals").at("used"), 1);
}

// The rename sends no password, yet the stored one stays and the seller's open session is not
// redialled, while its status shows the new name.
TEST_F(SitesTest, ChangingAndDeletingASite) {
  ConnectTo(seller_, site_b_, *sim_b_);
  const std::string profile = "/api/router-profiles/2";
  const Response renamed = CallAs(admin_, "PUT", profile,
                                  R"({"name":"Annex","host":"127.0.0.1","port":)" +
                                      std::to_string(sim_b_->port()) + R"(,"username":"admin"})");
  ASSERT_EQ(renamed.status, 200) << renamed.body;
  EXPECT_EQ(Parse(renamed).at("name"), "Annex");
  EXPECT_EQ(Parse(CallAs(seller_, "GET", "/api/auth/status")).at("site_name"), "Annex");
  EXPECT_EQ(CountOf(sim_b_->AllCommands(), "/login"), 0) << "the password was kept, no redial";

  // A new address closes the session; the next request dials the new one.
  const Response moved = CallAs(admin_, "PUT", profile,
                                R"({"name":"Annex","host":"127.0.0.1","port":)" +
                                    std::to_string(sim_->port()) + R"(,"username":"admin"})");
  ASSERT_EQ(moved.status, 200) << moved.body;
  sim_->ClearCommands();
  EXPECT_EQ(CallAs(seller_, "GET", "/api/vouchers").status, 200);
  EXPECT_EQ(CountOf(sim_->AllCommands(), "/login"), 1);
  // Updating an unknown profile gives 404.
  EXPECT_EQ(CallAs(admin_, "PUT", "/api/router-profiles/9", R"({"host":"127.0.0.1"})").status, 404);

  // Deleting the site unbinds its sellers and closes its session.
  const std::string seller = "/api/operators/" + std::to_string(SellerId());
  // Binds the seller to site 2 before deleting it. Afterwards the seller's session is gone (503),
  // the site route is unknown (404), and no operator keeps a site.
  ASSERT_EQ(CallAs(admin_, "PUT", seller, R"({"sites":[2]})").status, 200);
  ASSERT_EQ(CallAs(admin_, "DELETE", profile).status, 204);
  EXPECT_EQ(CallAs(seller_, "GET", "/api/vouchers").status, 503);
  EXPECT_EQ(CallAs(admin_, "GET", "/api/sites/2/vouchers").status, 404);
  const json::value ops = Parse(CallAs(admin_, "GET", "/api/operators"));
  for (const auto& op : ops.as_array()) EXPECT_EQ(op.at("sites"), json::array()) << op;
}

}  // namespace
}  // namespace corvane::itest
