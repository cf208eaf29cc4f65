// The options of POST /api/vouchers/generate against the simulator: the exact
// words each one puts on the router's user add, what the answer and the
// listing read back, and the refusals that come before the router is touched.
#include <gtest/gtest.h>

#include <regex>
#include <string>
#include <utility>
#include <vector>

#include "http_client.h"
#include "router_api_fixture.h"
#include "routersim/simulator.h"

namespace corvane::itest {
namespace {

using routersim::Command;

class VoucherOptionsApiTest : public RouterApiTest {
 protected:
  std::vector<Command> UserAdds() const {
    std::vector<Command> adds;
    for (const Command& c : sim_->Commands()) {
      if (c.empty() || c.front() != "/ip/hotspot/user/add") continue;
      // The adds of a batch go out tagged; the tag is their last word, and
      // the words before it are the add itself.
      Command add = c;
      if (add.back().starts_with(".tag=")) add.pop_back();
      adds.push_back(std::move(add));
    }
    return adds;
  }
};

TEST_F(VoucherOptionsApiTest, OptionsReachTheRouterAsWordsAndReadBack) {
  ConnectRouter();
  const struct {
    const char* options;   // members added to the request
    const char* code;      // the user's name, as a regular expression
    bool separate;         // password: another text of the code's alphabet and length
    const char* password;  // the random part's pattern (separate passwords only)
    std::vector<std::string> limit_words;  // after the comment
    const char* listed;                    // the answer's members after "online"
  } cases[] = {
      {"", "[A-HJ-NP-Z2-9]{8}", false, "", {}, ""},
      {R"("length":6,"charset":"digits")", "[0-9]{6}", false, "", {}, ""},
      {R"("length":16,"charset":"upper","prefix":"Cafe9")", "Cafe9[A-Z0-9]{16}", false, "", {}, ""},
      {R"("charset":"readable","password":"separate")",
       "[a-km-np-z2-9]{8}",
       true,
       "[a-km-np-z2-9]{8}",
       {},
       ""},
      {R"("charset":"default","password":"same","prefix":"x")",
       "x[A-HJ-NP-Z2-9]{8}",
       false,
       "",
       {},
       ""},
      {R"("limit_bytes_total":1073741824,"limit_uptime":5400)",
       "[A-HJ-NP-Z2-9]{8}",
       false,
       "",
       {"=limit-bytes-total=1073741824", "=limit-uptime=1h30m"},
       R"(,"limit_bytes_total":1073741824,"limit_uptime":5400)"},
      {R"("length":7,"password":"separate","limit_uptime":93784,"prefix":null)",
       "[A-HJ-NP-Z2-9]{7}",
       true,
       "[A-HJ-NP-Z2-9]{7}",
       {"=limit-uptime=1d2h3m4s"},
       R"(,"limit_uptime":93784)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.options);
    sim_->Clear("/ip/hotspot/user");
    sim_->ClearCommands();
    std::string body = R"({"profile":"default","count":3,"expiry_value":1)";
    if (*c.options != '\0') body += std::string(",") + c.options;
    body += "}";
    Response made = Call("POST", "/api/vouchers/generate", body);
    ASSERT_EQ(made.status, 201) << made.body;

    const std::vector<Command> adds = UserAdds();
    ASSERT_EQ(adds.size(), 3u);
    const std::regex code_word(std::string("=name=(") + c.code + ")");
    const std::regex password_word(std::string("=password=(") + c.password + ")");
    std::string listed_members;
    for (const Command& add : adds) {
      ASSERT_EQ(add.size(), 5 + c.limit_words.size());
      std::smatch name;
      ASSERT_TRUE(std::regex_match(add[1], name, code_word)) << add[1];
      const std::string code = name[1];
      std::string password = code;
      if (c.separate) {
        std::smatch m;
        ASSERT_TRUE(std::regex_match(add[2], m, password_word)) << add[2];
        password = m[1];
        EXPECT_NE(password, code);
      } else {
        EXPECT_EQ(add[2], "=password=" + code);
      }
      EXPECT_EQ(add[3], "=profile=default");
      EXPECT_TRUE(add[4].starts_with("=comment=exp:")) << add[4];
      EXPECT_EQ(std::vector<std::string>(add.begin() + 5, add.end()), c.limit_words);

      // The answer and the listing: the password only when it is not the code.
      std::string members = R"("online":false)";
      if (c.separate) members += R"(,"password":")" + password + "\"";
      members += c.listed;
      members += "}";
      EXPECT_NE(made.body.find(R"({"name":")" + code + "\""), std::string::npos);
      listed_members += members;
    }
    std::string answered;
    for (std::size_t at = made.body.find(R"("online":)"); at != std::string::npos;
         at = made.body.find(R"("online":)", at + 1)) {
      answered += made.body.substr(at, made.body.find('}', at) + 1 - at);
    }
    EXPECT_EQ(answered, listed_members) << made.body;
    Response listed = Call("GET", "/api/vouchers");
    ASSERT_EQ(listed.status, 200);
    EXPECT_EQ(listed.body, made.body);
  }
}

TEST_F(VoucherOptionsApiTest, LimitsReadBackInEitherVersionsForm) {
  ConnectRouter();
  const std::string comment = "exp:2099-01-01 00:00:00|validity:1 day|profile:default";
  sim_->Add("/ip/hotspot/user", {{"name", "V6"},
                                 {"password", "V6"},
                                 {"comment", comment},
                                 {"limit-bytes-total", "0"},
                                 {"limit-uptime", "1d02:00:00"}});
  sim_->Add("/ip/hotspot/user", {{"name", "V7"},
                                 {"password", "other"},
                                 {"comment", comment},
                                 {"limit-bytes-total", "5000000"},
                                 {"limit-uptime", "0s"}});
  Response listed = Call("GET", "/api/vouchers");
  ASSERT_EQ(listed.status, 200);
  EXPECT_NE(listed.body.find(R"("online":false,"limit_uptime":93600})"), std::string::npos)
      << listed.body;
  EXPECT_NE(listed.body.find(R"("online":false,"password":"other","limit_bytes_total":5000000})"),
            std::string::npos)
      << listed.body;
}

TEST_F(VoucherOptionsApiTest, InvalidOptionsAreRefusedBeforeTheRouter) {
  ConnectRouter();
  const struct {
    const char* options;
    const char* answer;
  } cases[] = {
      {R"("length":5)", R"({"message":"length must be between 6 and 16"})"},
      {R"("length":17)", R"({"message":"length must be between 6 and 16"})"},
      {R"("charset":"lower")",
       R"({"message":"charset must be one of default, digits, upper, readable"})"},
      {R"("prefix":"ABCDEFG")", R"({"message":"prefix must be at most 6 letters or digits"})"},
      {R"("prefix":"a-b")", R"({"message":"prefix must be at most 6 letters or digits"})"},
      {R"("password":"random")", R"({"message":"password must be same or separate"})"},
      {R"("limit_bytes_total":0)",
       R"({"message":"limit_bytes_total must be a whole number above 0"})"},
      {R"("limit_uptime":-1)",
       R"({"message":"limit_uptime must be a whole number of seconds above 0"})"},
      // Types that do not fit fail the body, as anywhere else.
      {R"("length":"8")", R"({"message":"invalid request body"})"},
      {R"("length":8.5)", R"({"message":"invalid request body"})"},
      {R"("charset":1)", R"({"message":"invalid request body"})"},
      {R"("prefix":["A"])", R"({"message":"invalid request body"})"},
      {R"("password":true)", R"({"message":"invalid request body"})"},
      {R"("limit_bytes_total":1.5)", R"({"message":"invalid request body"})"},
      {R"("limit_uptime":"1h")", R"({"message":"invalid request body"})"},
      {R"("limit_bytes_total":9223372036854775808)", R"({"message":"invalid request body"})"},
  };
  for (const auto& c : cases) {
    sim_->ClearCommands();
    Response r = Call("POST", "/api/vouchers/generate",
                      std::string(R"({"profile":"default","count":2,)") + c.options + "}");
    EXPECT_EQ(r.status, 400) << c.options;
    EXPECT_EQ(r.body, c.answer) << c.options;
    EXPECT_TRUE(sim_->Commands().empty()) << c.options;
  }
  EXPECT_TRUE(sim_->Table("/ip/hotspot/user").empty());
}

}  // namespace
}  // namespace corvane::itest
