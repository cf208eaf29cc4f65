// The profile and voucher endpoints of the real executable against the
// simulator, over HTTP on loopback.
#include <gtest/gtest.h>

#include <chrono>
#include <ctime>
#include <regex>
#include <thread>

#include "corvane_process.h"
#include "http_client.h"
#include "router_api_fixture.h"
#include "routersim/simulator.h"

namespace corvane::itest {
namespace {

class ProfilesVouchersTest : public RouterApiTest {
 protected:
  // Replaces the base SetUp, which would call StartAll() with default options, so one simulator
  // and one server are started, and the server's environment carries TZ.
  void SetUp() override {
    // A fixed zone three hours east of UTC (POSIX writes the sign the other way
    // round), so that the offset of `expires_at` shows the local zone is used.
    RunOptions run;
    run.env["TZ"] = "EAT-3";
    StartAll(run);
  }

  // Posts the simulator's credentials, waits for the background expiry install to finish and
  // clears the command log, so a later Commands() holds only what the test itself sends.
  void Connect() { ConnectRouter(); }

  // Reads the simulator's hotspot user table directly, not through the API, and answers true on
  // the first entry whose name matches.
  bool HasUser(const std::string& name) const {
    for (const auto& u : sim_->Table("/ip/hotspot/user")) {
      if (u.Get("name") == name) return true;
    }
    return false;
  }
};

// The list includes malformed bodies and out-of-range counts, all expected to answer 503. This
// shows the not-connected check comes before any body parsing or validation.
TEST_F(ProfilesVouchersTest, EveryEndpointRefusesWithoutRouter) {
  const Probe cases[] = {
      {"GET", "/api/profiles", ""},
      {"POST", "/api/profiles", R"({"name":"p"})"},
      {"POST", "/api/profiles", "not json"},
      {"PUT", "/api/profiles/default", R"({"rate_limit":"1M/1M"})"},
      {"PUT", "/api/profiles/default", ""},
      {"DELETE", "/api/profiles/default", ""},
      {"GET", "/api/vouchers", ""},
      {"POST", "/api/vouchers/generate", R"({"count":1})"},
      {"POST", "/api/vouchers/generate", R"({"count":0})"},
      {"POST", "/api/vouchers/generate", R"({"count":"x"})"},
      {"DELETE", "/api/vouchers/bulk", R"({"names":["ABCDEFGH"]})"},
      {"DELETE", "/api/vouchers/bulk", "["},
      {"DELETE", "/api/vouchers/ABCDEFGH", ""},
  };
  ExpectRefusedWithoutRouter(cases);
}

TEST_F(ProfilesVouchersTest, EmptyListsAreArrays) {
  Connect();
  // Emptying the profile table makes the profile listing empty.
  sim_->Clear("/ip/hotspot/user/profile");
  // A hotspot user without a voucher comment is not a voucher.
  sim_->Add("/ip/hotspot/user", {{"name", "admin1"}, {"password", "x"}});
  for (const char* target : {"/api/profiles", "/api/vouchers"}) {
    Response r = Call("GET", target);
    EXPECT_EQ(r.status, 200) << target;
    EXPECT_EQ(r.Header("Content-Type"), "application/json") << target;
    // An empty list must serialize as a JSON array followed by a newline, "[]\n".
    EXPECT_EQ(r.body, "[]\n") << target;
  }
}

TEST_F(ProfilesVouchersTest, CountBounds) {
  Connect();
  // An absent or null count gets the same range message as 0. A count or expiry_value outside a
  // 32-bit signed int, a string, a fraction or an empty body is rejected as an invalid body
  // instead.
  const struct {
    const char* body;
    int status;
    const char* answer;
  } cases[] = {
      {R"({"count":0})", 400, R"({"message":"count must be between 1 and 500"})"},
      {R"({"profile":"default"})", 400, R"({"message":"count must be between 1 and 500"})"},
      {R"({"count":null})", 400, R"({"message":"count must be between 1 and 500"})"},
      {R"({"count":-1})", 400, R"({"message":"count must be between 1 and 500"})"},
      {R"({"count":501})", 400, R"({"message":"count must be between 1 and 500"})"},
      {R"({"count":2147483648})", 400, R"({"message":"invalid request body"})"},
      {R"({"count":1,"expiry_value":-2147483649})", 400, R"({"message":"invalid request body"})"},
      {R"({"count":"1"})", 400, R"({"message":"invalid request body"})"},
      {R"({"count":1.5})", 400, R"({"message":"invalid request body"})"},
      {"", 400, R"({"message":"invalid request body"})"},
      {R"({"count":1,"profile":"default"})", 201, nullptr},
      {R"({"count":500,"profile":"default"})", 201, nullptr},
  };
  for (const auto& c : cases) {
    // Clearing the log before each call lets a rejection be checked to have sent nothing to the
    // router.
    sim_->ClearCommands();
    Response r = Call("POST", "/api/vouchers/generate", c.body);
    EXPECT_EQ(r.status, c.status) << c.body;
    // A null answer marks a successful case; those cases do send commands, so the empty-log check
    // applies only to rejections.
    if (c.answer != nullptr) {
      EXPECT_EQ(r.body, c.answer) << c.body;
      EXPECT_TRUE(sim_->Commands().empty()) << c.body;
    }
  }
  // The two accepted cases add 1 + 500 = 501 users to the simulator's hotspot user table.
  EXPECT_EQ(sim_->Table("/ip/hotspot/user").size(), 501u);
}

// Seconds since the epoch of "YYYY-MM-DD hh:mm:ss" read as a wall clock three
// hours east of UTC.
std::int64_t EastThreeSeconds(const std::string& text) {
  std::tm tm{};
  EXPECT_NE(strptime(text.c_str(), "%Y-%m-%d %H:%M:%S", &tm), nullptr) << text;
  // timegm reads the fields as UTC, so subtracting 10800 seconds turns a wall clock three hours
  // east into epoch seconds. For example, 03:00:00 local maps to 00:00:00 UTC of the same day.
  return static_cast<std::int64_t>(timegm(&tm)) - 3 * 3600;
}

TEST_F(ProfilesVouchersTest, GenerateThenList) {
  Connect();
  // No expiry_unit: the value counts days.
  Response made = Call("POST", "/api/vouchers/generate",
                       R"({"profile":"default","count":2,"expiry_value":3,"extra":[1]})");
  ASSERT_EQ(made.status, 201) << made.body;
  EXPECT_EQ(made.Header("Content-Type"), "application/json");

  // Capture groups of one voucher: 1 is the name, 2 the expiry date, 3 its time and 4 the
  // comment's wall-clock text. The name alphabet leaves out I, O, 0 and 1.
  const std::string voucher =
      R"re(\{"name":"([A-HJ-NP-Z2-9]{8})","profile":"default","validity":"3 days",)re"
      R"re("expires_at":"(\d{4}-\d\d-\d\d)T(\d\d:\d\d:\d\d)\+03:00","expired":false,)re"
      R"re("comment":"exp:(\d{4}-\d\d-\d\d \d\d:\d\d:\d\d)\|validity:3 days\|profile:default",)re"
      R"re("bytes_up":0,"bytes_down":0,"up_rate":0,"down_rate":0,"online":false\})re";
  std::smatch m;
  // Two copies of the voucher pattern are joined, so the second voucher's groups are 5 to 8.
  ASSERT_TRUE(std::regex_match(made.body, m, std::regex("\\[" + voucher + "," + voucher + "\\]\n")))
      << made.body;
  const std::int64_t now = std::chrono::duration_cast<std::chrono::seconds>(
                               std::chrono::system_clock::now().time_since_epoch())
                               .count();
  // When i is 0 the checks use groups 1 to 4; when i is 4 they use groups 5 to 8.
  for (int i : {0, 4}) {
    // The instant and the comment's wall-clock text are the same local time.
    EXPECT_EQ(m[i + 2].str() + " " + m[i + 3].str(), m[i + 4].str());
    // Three days is 259200 seconds; the 600-second tolerance absorbs the time between generation
    // and this read.
    EXPECT_NEAR(static_cast<double>(EastThreeSeconds(m[i + 4].str()) - now), 3 * 86400.0, 600.0);
    EXPECT_TRUE(HasUser(m[i + 1].str())) << m[i + 1].str();
  }
  // Two vouchers from one request must get distinct names.
  EXPECT_NE(m[1].str(), m[5].str());
  for (const auto& u : sim_->Table("/ip/hotspot/user")) {
    // At this point the table holds only the generated vouchers, and each voucher's password is
    // its name.
    EXPECT_EQ(u.Get("password"), u.Get("name"));
  }

  // The listing reads the same vouchers back from the router, in router order.
  Response listed = Call("GET", "/api/vouchers");
  EXPECT_EQ(listed.status, 200);
  EXPECT_EQ(listed.body, made.body);

  // A voucher comment without a readable expiry lists with the zero instant, and
  // markup in it is escaped.
  sim_->Add("/ip/hotspot/user",
            {{"name", "ODD"}, {"profile", "default"}, {"comment", "exp:<soon>&|validity:x"}});
  listed = Call("GET", "/api/vouchers");
  EXPECT_NE(listed.body.find(R"({"name":"ODD","profile":"default","validity":"x",)"
                             R"("expires_at":"0001-01-01T00:00:00Z","expired":false,)"
                             R"("comment":"exp:\u003csoon\u003e\u0026|validity:x",)"),
            std::string::npos)
      << listed.body;
}

TEST_F(ProfilesVouchersTest, ProfileCreateEchoesAndUpdateFollowsPath) {
  Connect();
  // The response echoes the client-given id, drops the unknown "other" field and fills the absent
  // session_timeout and shared_users with empty strings.
  Response made = Call("POST", "/api/profiles",
                       R"({"id":"*77","name":"gold plus","rate_limit":"2M/4M","other":true})");
  EXPECT_EQ(made.status, 201) << made.body;
  EXPECT_EQ(made.body,
            "{\"id\":\"*77\",\"name\":\"gold plus\",\"rate_limit\":\"2M/4M\","
            "\"session_timeout\":\"\",\"shared_users\":\"\"}\n");
  // A second profile named like the update body's name; it would change if the body's name steered
  // the update.
  sim_->Add("/ip/hotspot/user/profile", {{"name", "silver"}, {"rate-limit", "1M/1M"}});

  // The body's name does not redirect the update: the path picks the profile.
  Response updated = Call("PUT", "/api/profiles/gold%20plus",
                          R"({"name":"silver","rate_limit":"9M/9M","shared_users":"3"})");
  EXPECT_EQ(updated.status, 204) << updated.body;
  EXPECT_EQ(updated.body, "");
  // A 204 carries neither a body nor a Content-Type header.
  EXPECT_FALSE(updated.Header("Content-Type"));

  Response listed = Call("GET", "/api/profiles");
  EXPECT_EQ(listed.status, 200);
  std::string gold, silver;
  // Each router profile must appear in the listing with id, name and rate_limit in that order, the
  // router's dashed keys becoming underscored ones.
  for (const auto& p : sim_->Table("/ip/hotspot/user/profile")) {
    if (p.Get("name") == "gold plus") gold = p.Get("rate-limit") + " " + p.Get("shared-users");
    if (p.Get("name") == "silver") silver = p.Get("rate-limit");
    EXPECT_NE(listed.body.find("{\"id\":\"" + p.Get(".id") + "\",\"name\":\"" + p.Get("name") +
                               "\",\"rate_limit\":\"" + p.Get("rate-limit") + "\""),
              std::string::npos)
        << listed.body;
  }
  EXPECT_EQ(gold, "9M/9M 3");
  EXPECT_EQ(silver, "1M/1M");

  // The percent-encoded path is decoded to "gold plus" for deletion too.
  EXPECT_EQ(Call("DELETE", "/api/profiles/gold%20plus").status, 204);
  EXPECT_EQ(Call("GET", "/api/profiles").body.find("gold plus"), std::string::npos);
}

TEST_F(ProfilesVouchersTest, MissingNamesAreRouterErrors) {
  Connect();
  const struct {
    const char* method;
    const char* target;
    const char* body;
    int status;
    const char* message;
  } cases[] = {
      {"PUT", "/api/profiles/nope", "{}", 500, R"({"message":"profile nope not found"})"},
      {"DELETE", "/api/profiles/nope", "", 500, R"({"message":"profile nope not found"})"},
      {"DELETE", "/api/vouchers/NOPE2345", "", 500, R"({"message":"voucher NOPE2345 not found"})"},
      {"PUT", "/api/profiles/default", R"({"rate_limit":5})", 400,
       R"({"message":"invalid request body"})"},
  };
  for (const auto& c : cases) {
    Response r = Call(c.method, c.target, c.body);
    EXPECT_EQ(r.status, c.status) << c.target;
    EXPECT_EQ(r.body, c.message) << c.target;
  }
}

TEST_F(ProfilesVouchersTest, DeleteSingleAndBulk) {
  Connect();
  // A user named "bulk" checks that the bulk route never falls through to deleting a single
  // voucher by that name.
  for (const char* name : {"AAAA2222", "BBBB3333", "CCCC4444", "DDDD5555", "bulk"}) {
    sim_->Add("/ip/hotspot/user", {{"name", name}, {"password", name}});
  }
  sim_->ClearCommands();

  // No names: nothing reaches the router, and "bulk" is never read as a code.
  for (const char* body : {R"({"names":[]})", "{}", R"({"names":null})", "null"}) {
    Response r = Call("DELETE", "/api/vouchers/bulk", body);
    EXPECT_EQ(r.status, 204) << body;
    EXPECT_TRUE(sim_->Commands().empty()) << body;
  }
  EXPECT_TRUE(HasUser("bulk"));
  // A single string where an array is expected is an invalid body.
  EXPECT_EQ(Call("DELETE", "/api/vouchers/bulk", R"({"names":"AAAA2222"})").body,
            R"({"message":"invalid request body"})");

  EXPECT_EQ(Call("DELETE", "/api/vouchers/bulk", R"({"names":["AAAA2222","BBBB3333"]})").status,
            204);
  EXPECT_FALSE(HasUser("AAAA2222"));
  EXPECT_FALSE(HasUser("BBBB3333"));

  // The first failure ends the batch; what came before it stays deleted.
  Response partial =
      Call("DELETE", "/api/vouchers/bulk", R"({"names":["CCCC4444","GONE6666","DDDD5555"]})");
  EXPECT_EQ(partial.status, 500);
  // The error wraps the router's message with the name that failed.
  EXPECT_EQ(partial.body, R"({"message":"failed to delete GONE6666: voucher GONE6666 not found"})");
  EXPECT_FALSE(HasUser("CCCC4444"));
  // DDDD5555 comes after the failure in the batch, so it is never tried and remains.
  EXPECT_TRUE(HasUser("DDDD5555"));

  EXPECT_EQ(Call("DELETE", "/api/vouchers/DDDD5555").status, 204);
  EXPECT_FALSE(HasUser("DDDD5555"));
  EXPECT_TRUE(HasUser("bulk"));
}

}  // namespace
}  // namespace corvane::itest
