// The router check over the real executable against the simulator: what it
// finds for routers of each kind, its fixes, and voucher expiry written in the
// router's zone when the two zones differ.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <string>
#include <tuple>
#include <vector>

#include <boost/json.hpp>

#include "common/zone_rules.h"
#include "corvane_process.h"
#include "http_client.h"
#include "router_api_fixture.h"
#include "routersim/simulator.h"

namespace corvane::itest {
namespace {

namespace json = boost::json;

json::object Parse(const Response& r) {
  boost::system::error_code ec;
  json::value v = json::parse(r.body, ec);
  EXPECT_FALSE(ec) << r.body;
  return !ec && v.is_object() ? v.as_object() : json::object{};
}

std::string Text(const json::object& o, std::string_view key) {
  const json::value* v = o.if_contains(key);
  return v && v->is_string() ? std::string(v->as_string()) : std::string("<absent>");
}

// "code" or "code:fix" for each finding, in order.
std::vector<std::string> Findings(const json::object& report) {
  std::vector<std::string> out;
  const json::value* list = report.if_contains("findings");
  if (list == nullptr || !list->is_array()) return {"<no findings member>"};
  for (const json::value& f : list->as_array()) {
    const json::object& o = f.as_object();
    std::string item = Text(o, "code");
    if (o.contains("fix")) item += ":" + Text(o, "fix");
    out.push_back(std::move(item));
  }
  return out;
}

// An RFC 3339 time with an offset ("2026-12-17T10:45:52+01:00") as Tokyo's wall
// clock reads that instant: "2026-12-17 18:45:52".
std::string TokyoWallClock(const std::string& rfc3339) {
  int y = 0, mo = 0, d = 0, h = 0, mi = 0, s = 0, oh = 0, om = 0;
  char sign = '+';
  if (std::sscanf(rfc3339.c_str(), "%d-%d-%dT%d:%d:%d%c%d:%d", &y, &mo, &d, &h, &mi, &s, &sign, &oh,
                  &om) != 9) {
    return "<unreadable " + rfc3339 + ">";
  }
  namespace chr = std::chrono;
  const chr::seconds offset = (sign == '-' ? -1 : 1) * (chr::hours(oh) + chr::minutes(om));
  const chr::sys_seconds instant = chr::sys_days(chr::year(y) / mo / d) + chr::hours(h) +
                                   chr::minutes(mi) + chr::seconds(s) - offset;
  const ZoneRules tokyo = *ZoneRules::Load("Asia/Tokyo");
  const chr::sys_seconds wall = instant + tokyo.UtcOffsetAt(instant);
  const chr::sys_days day = chr::floor<chr::days>(wall);
  const chr::year_month_day ymd(day);
  const chr::hh_mm_ss<chr::seconds> t(wall - day);
  char buf[64];
  std::snprintf(buf, sizeof buf, "%04d-%02u-%02u %02d:%02d:%02d", static_cast<int>(ymd.year()),
                static_cast<unsigned>(ymd.month()), static_cast<unsigned>(ymd.day()),
                static_cast<int>(t.hours().count()), static_cast<int>(t.minutes().count()),
                static_cast<int>(t.seconds().count()));
  return buf;
}

class RouterCheckTest : public RouterApiTest {
 protected:
  // Each test starts its own pair: this machine's zone is the executable's TZ.
  void SetUp() override {}

  void Start(const std::string& local_zone, const routersim::ClockSettings& clock,
             RunOptions run = {}) {
    run.env["TZ"] = local_zone;
    StartAll(run, [&clock](routersim::Options& o) { o.clock = clock; });
  }

  json::object Check() {
    Response r = Call("GET", "/api/router/check");
    EXPECT_EQ(r.status, 200) << r.body;
    return Parse(r);
  }
};

// Routers of each kind beside a machine in Africa/Lagos (+01:00 all year).
TEST_F(RouterCheckTest, FindingsForEachKindOfRouter) {
  Start("Africa/Lagos", {.ros_version = "7.16", .zone = "Africa/Lagos"});
  ConnectRouter();

  // Berlin shares Lagos's offset in winter only: the same zone difference is
  // a warning about the coming change in winter and a mismatch in summer.
  const bool berlin_in_winter = ZoneRules::Load("Europe/Berlin")
                                    ->UtcOffsetAt(std::chrono::floor<std::chrono::seconds>(
                                        std::chrono::system_clock::now())) == std::chrono::hours(1);
  const std::string berlin = berlin_in_winter ? "zone-rules-differ:set-router-zone"
                                              : "utc-offset-mismatch:set-router-zone";
  struct Case {
    std::string name;
    routersim::ClockSettings clock;
    bool remove_scheduler = false;
    std::vector<std::string> findings;
  };
  const std::vector<Case> cases = {
      {"all well", {.ros_version = "7.16", .zone = "Africa/Lagos"}, false, {}},
      // Before 7.10 the router prints "jan/02/2006" dates.
      {"old date format", {.ros_version = "7.9", .zone = "Africa/Lagos"}, false, {}},
      {"RouterOS 6",
       {.ros_version = "6.49.10", .zone = "Africa/Lagos"},
       false,
       {"routeros-too-old"}},
      {"zone differs",
       {.ros_version = "7.16", .zone = "Asia/Tokyo"},
       false,
       {"utc-offset-mismatch:set-router-zone"}},
      {"zone rules differ", {.ros_version = "7.16", .zone = "Europe/Berlin"}, false, {berlin}},
      {"clock ahead",
       {.ros_version = "7.16", .zone = "Africa/Lagos", .skew = std::chrono::seconds(600)},
       false,
       {"clock-skew"}},
      {"scheduler gone",
       {.ros_version = "7.16", .zone = "Africa/Lagos"},
       true,
       {"expiry-scheduler-missing:install-expiry"}},
      // No fix where the script cannot run.
      {"scheduler gone on RouterOS 6",
       {.ros_version = "6.49.10", .zone = "Africa/Lagos"},
       true,
       {"routeros-too-old", "expiry-scheduler-missing"}},
      {"NTP off",
       {.ros_version = "7.16", .zone = "Africa/Lagos", .ntp_enabled = false},
       false,
       {"ntp-disabled"}},
  };
  for (const Case& c : cases) {
    ASSERT_TRUE(sim_->SetClock(c.clock)) << c.name;
    if (c.remove_scheduler) sim_->Clear("/system/scheduler");
    const json::object report = Check();
    EXPECT_EQ(Findings(report), c.findings) << c.name;
    const json::object router = report.at("router").as_object();
    EXPECT_EQ(Text(router, "time_zone_name"), c.clock.zone) << c.name;
    EXPECT_EQ(Text(router, "version"), c.clock.ros_version + " (stable)") << c.name;
    EXPECT_EQ(Text(report.at("local").as_object(), "time_zone_name"), "Africa/Lagos");
    // The router's zone is where expiry is written whenever its rules differ.
    const bool differs = c.clock.zone != "Africa/Lagos";
    EXPECT_EQ(Text(report, "expiry_time_zone"), differs ? c.clock.zone : "") << c.name;
    if (c.remove_scheduler) {
      ASSERT_EQ(Call("POST", "/api/scripts/scheduler/setup").status, 200);
    }
  }
}

// A router in Tokyo beside a machine in Berlin: eight hours apart. A voucher
// valid for two hours written in Berlin's wall clock would read as six hours
// past on the router and be removed at its next cleanup.
TEST_F(RouterCheckTest, ZoneMismatchExpiryAndItsFix) {
  Start("Europe/Berlin", {.ros_version = "7.16", .zone = "Asia/Tokyo"});
  ConnectRouter();

  Response made =
      Call("POST", "/api/vouchers/generate",
           R"({"profile":"default","count":1,"expiry_value":120,"expiry_unit":"minutes"})");
  ASSERT_EQ(made.status, 201) << made.body;
  Response gone =
      Call("POST", "/api/vouchers/generate",
           R"({"profile":"default","count":1,"expiry_value":-1,"expiry_unit":"minutes"})");
  ASSERT_EQ(gone.status, 201) << gone.body;
  const json::object kept = json::parse(made.body).as_array().at(0).as_object();
  const std::string code = Text(kept, "name");

  // The comment holds Tokyo's wall clock of the instant the generate answered
  // (in this machine's zone), and the listing reads it back as that instant.
  const std::string comment = Text(kept, "comment");
  EXPECT_EQ(comment.substr(0, 4 + 19), "exp:" + TokyoWallClock(Text(kept, "expires_at")))
      << comment;
  Response listed = Call("GET", "/api/vouchers");
  EXPECT_NE(listed.body.find(R"("name":")" + code +
                             R"(","profile":"default","validity":"120 minutes",)"
                             R"("expires_at":")" +
                             Text(kept, "expires_at") + "\""),
            std::string::npos)
      << listed.body;

  ASSERT_EQ(Call("POST", "/api/scripts/voucher-expiry-cleanup/run").status, 204);
  const std::vector<routersim::Entry> users = sim_->Table("/ip/hotspot/user");
  std::vector<std::string> names;
  for (const auto& u : users) names.push_back(u.Get("name"));
  EXPECT_EQ(names, std::vector<std::string>{code});

  // The finding, then its fix.
  json::object report = Check();
  EXPECT_EQ(Findings(report), std::vector<std::string>{"utc-offset-mismatch:set-router-zone"});
  EXPECT_EQ(Text(report, "expiry_time_zone"), "Asia/Tokyo");
  EXPECT_EQ(Text(report.at("local").as_object(), "utc_offset"),
            ZoneRules::Load("Europe/Berlin")
                        ->UtcOffsetAt(std::chrono::floor<std::chrono::seconds>(
                            std::chrono::system_clock::now())) == std::chrono::hours(1)
                ? "+01:00"
                : "+02:00");
  EXPECT_EQ(Text(report.at("router").as_object(), "utc_offset"), "+09:00");

  const struct {
    const char* body;
    const char* answer;
  } refused[] = {
      {R"({"fix":"reboot"})",
       R"({"message":"fix must be \"set-router-zone\" or \"install-expiry\""})"},
      {R"({"fix":"set-router-zone"})", R"({"message":"time_zone_name is required"})"},
      {R"({"fix":"set-router-zone","time_zone_name":"../../etc/passwd"})",
       R"({"message":"unknown time zone: ../../etc/passwd"})"},
      {R"({"fix":"set-router-zone","time_zone_name":"Mars/Olympus"})",
       R"({"message":"unknown time zone: Mars/Olympus"})"},
      {"{", R"({"message":"invalid request body"})"},
  };
  sim_->ClearCommands();
  for (const auto& c : refused) {
    Response r = Call("POST", "/api/router/check/fix", c.body);
    EXPECT_EQ(r.status, 400) << c.body;
    EXPECT_EQ(r.body, c.answer);
  }
  EXPECT_TRUE(sim_->Commands().empty());

  Response fixed = Call("POST", "/api/router/check/fix",
                        R"({"fix":"set-router-zone","time_zone_name":"Europe/Berlin"})");
  ASSERT_EQ(fixed.status, 200) << fixed.body;
  report = Parse(fixed);
  EXPECT_EQ(Findings(report), std::vector<std::string>{});
  EXPECT_EQ(Text(report, "expiry_time_zone"), "");
  EXPECT_EQ(sim_->Clock().zone, "Europe/Berlin");
  // Zone detection is off on this router, so it is left as it is.
  const std::vector<routersim::Command> sent = sim_->Commands();
  EXPECT_NE(std::find(sent.begin(), sent.end(),
                      routersim::Command{"/system/clock/set", "=time-zone-name=Europe/Berlin"}),
            sent.end());

  Response audit = Call("GET", "/api/audit?action=router-zone-set");
  EXPECT_NE(
      audit.body.find(R"x("action":"router-zone-set","detail":"Europe/Berlin (was Asia/Tokyo)")x"),
      std::string::npos)
      << audit.body;
}

// An edited script and a disabled scheduler entry are reported and put back
// by the fix; today's set-up at connect leaves both as they are.
TEST_F(RouterCheckTest, InstallExpiryReplacesEditedCopies) {
  Start("UTC", {.ros_version = "7.16", .zone = "UTC"});
  ConnectRouter();
  ASSERT_EQ(Call("DELETE", "/api/scripts/voucher-expiry-cleanup").status, 204);
  ASSERT_EQ(Call("POST", "/api/scripts",
                 R"({"name":"voucher-expiry-cleanup","source":":log info \"edited\""})")
                .status,
            201);
  const std::string id = sim_->Table("/system/scheduler").at(0).Get(".id");
  ASSERT_TRUE(sim_->Set("/system/scheduler", id, {{"disabled", "true"}}));
  ASSERT_EQ(Call("POST", "/api/auth/connect", ConnectBody()).status, 200);

  EXPECT_EQ(Findings(Check()),
            (std::vector<std::string>{"expiry-script-differs:install-expiry",
                                      "expiry-scheduler-differs:install-expiry"}));
  EXPECT_EQ(sim_->Table("/system/script").at(0).Get("source"), ":log info \"edited\"");

  Response fixed = Call("POST", "/api/router/check/fix", R"({"fix":"install-expiry"})");
  ASSERT_EQ(fixed.status, 200) << fixed.body;
  EXPECT_EQ(Findings(Parse(fixed)), std::vector<std::string>{});
  const auto scheduler = sim_->Table("/system/scheduler");
  ASSERT_EQ(scheduler.size(), 1u);
  EXPECT_EQ(scheduler[0].Get("disabled"), "false");
  EXPECT_EQ(scheduler[0].Get("on-event"), "voucher-expiry-cleanup");
  Response audit = Call("GET", "/api/audit?action=router-expiry-install");
  EXPECT_NE(audit.body.find(R"("detail":"script replaced, scheduler replaced")"), std::string::npos)
      << audit.body;
}

// Sellers see the findings, without fixes, and may not apply one.
TEST_F(RouterCheckTest, SellersSeeFindingsWithoutFixes) {
  AddAdminAndSeller();
  Start("UTC", {.ros_version = "7.16", .zone = "Asia/Tokyo"},
        RunOptions().Args({"-trust-local=false"}));
  const Headers admin = SignIn(kAdminName, kAdminPassword);
  const Headers seller = SignIn(kSellerName, kSellerPassword);
  auto call = [&](const Headers& who, const std::string& method, const std::string& target,
                  const std::string& body) { return CallAs(who, method, target, body); };
  // Each operator acts on their own current site: both on the one saved.
  const int site = SaveRouter(admin);
  ConnectAs(admin, site);
  ConnectAs(seller, site);

  EXPECT_EQ(Findings(Parse(call(admin, "GET", "/api/router/check", ""))),
            std::vector<std::string>{"utc-offset-mismatch:set-router-zone"});
  EXPECT_EQ(Findings(Parse(call(seller, "GET", "/api/router/check", ""))),
            std::vector<std::string>{"utc-offset-mismatch"});
  Response refused = call(seller, "POST", "/api/router/check/fix",
                          R"({"fix":"set-router-zone","time_zone_name":"UTC"})");
  EXPECT_EQ(refused.status, 403);
  EXPECT_EQ(sim_->Clock().zone, "Asia/Tokyo");
}

}  // namespace
}  // namespace corvane::itest
