// Conventions every API route shares, seen from a client on the wire: method
// dispatch, the cross-site guard, the body size cap, and a server that keeps
// serving whatever one connection sends or fails to send.
#include <thread>

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <boost/json.hpp>

#include "corvane_process.h"
#include "http_client.h"
#include "shared_server_fixture.h"

namespace corvane::itest {
namespace {

using ::testing::HasSubstr;
using ::testing::StartsWith;
using namespace std::chrono_literals;

class Api : public SharedServerTest<Api> {
 protected:
  static int port() { return shared_server->port(); }

  // EXPECT_TRUE is non-fatal, so when the exchange fails the test goes on with a default Response.
  // Its status then fails the caller's own check too, and the method and target name the failing
  // request.
  static Response Call(const Request& request) {
    auto res = Exchange(port(), request);
    EXPECT_TRUE(res) << request.method << " " << request.target << ": " << res.error().message;
    return res ? *res : Response{};
  }

  // Called after hostile or unusual traffic to show the server still answers a plain request with
  // the exact health body.
  static void ExpectHealthy() {
    const Response res = Call({"GET", "/api/health"});
    EXPECT_EQ(res.status, 200);
    EXPECT_EQ(res.body, R"({"status":"ok"})");
  }
};

// The error body: application/json, exactly one string member "message", no
// line feed after it.
void ExpectErrorBody(const Response& res) {
  EXPECT_EQ(res.Header("Content-Type"), "application/json");
  EXPECT_FALSE(res.body.ends_with("\n")) << res.body;
  boost::system::error_code ec;
  // The error_code overload reports bad JSON through ec instead of throwing. The ASSERTs below
  // then return from this helper only, not from the calling test.
  const boost::json::value v = boost::json::parse(res.body, ec);
  ASSERT_FALSE(ec) << res.body;
  ASSERT_TRUE(v.is_object()) << res.body;
  // A size of exactly 1 rules out extra members beside "message".
  EXPECT_EQ(v.as_object().size(), 1u) << res.body;
  EXPECT_TRUE(v.as_object().contains("message") && v.at("message").is_string()) << res.body;
}

TEST_F(Api, MethodDispatch) {
  struct Case {
    std::string method;
    std::string target;
    int status;
    std::vector<std::string> allow;  // for 405: methods "Allow" must name
  };
  const std::vector<Case> cases = {
      {"GET", "/api/auth/connect", 405, {"POST"}},
      {"PUT", "/api/health", 405, {"GET"}},
      {"GET", "/api/hotspot/setup", 405, {"POST"}},
      {"POST", "/api/hotspot/server", 405, {"GET", "PUT"}},
      {"GET", "/api/vouchers/bulk", 405, {"DELETE"}},
      {"GET", "/api/router-profiles/7", 405, {"DELETE"}},
      {"DELETE", "/api/router-profiles", 405, {"GET", "POST"}},
      {"GET", "/api/scripts/x/run", 405, {"POST"}},
      {"GET", "/api/nothing-here", 404, {}},
      {"GET", "/api/router-profiles/7/extra", 404, {}},
      {"DELETE", "/api/vouchers/", 404, {}},
      {"GET", "/api", 404, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.method + " " + c.target);
    const Response res = Call({c.method, c.target});
    EXPECT_EQ(res.status, c.status) << res.body;
    // Neither answer is the JSON error body.
    EXPECT_THAT(res.Header("Content-Type").value_or(""), StartsWith("text/plain"));
    // HasSubstr checks only that each method appears somewhere in Allow, so the order and
    // separators of the list are left open.
    for (const auto& m : c.allow) {
      EXPECT_THAT(res.Header("Allow").value_or(""), HasSubstr(m));
    }
    // A 404 must not carry Allow at all, which tells it apart from a 405 with an empty list.
    if (c.allow.empty()) {
      EXPECT_FALSE(res.Header("Allow").has_value());
    }
  }
}

TEST_F(Api, HeadFollowsGetRoutes) {
  const Response res = Call({"HEAD", "/api/health"});
  EXPECT_EQ(res.status, 200);
  // 15 is the byte length of {"status":"ok"}, the GET body. So HEAD reports the GET length while
  // sending no body.
  EXPECT_EQ(res.Header("Content-Length"), "15");
}

TEST_F(Api, EndpointsAnswerWithTheErrorBody) {
  // These routes exist; until a router is connected they answer with the
  // error body, never a route-table text.
  const std::vector<Request> requests = {
      {"DELETE", "/api/vouchers/bulk"},     {"DELETE", "/api/vouchers/abc123"},
      {"GET", "/api/interfaces"},           {"GET", "/api/vouchers"},
      {"POST", "/api/scripts/cleanup/run"}, {"PUT", "/api/hotspot/ssid", {}, R"({"ssid":"x"})"},
  };
  for (const auto& r : requests) {
    SCOPED_TRACE(r.method + " " + r.target);
    const Response res = Call(r);
    // Each request here is routed and accepted by method dispatch. The 503 therefore comes from
    // the handler, not from the route table.
    EXPECT_EQ(res.status, 503) << res.body;
    ExpectErrorBody(res);
    EXPECT_EQ(res.body, R"({"message":"not connected to router"})");
  }
}

TEST_F(Api, CrossSiteStateChangesAreRefused) {
  const std::string self = "127.0.0.1:" + std::to_string(port());
  struct Case {
    std::string method;
    std::string host;
    std::optional<std::string> origin;
    bool refused;
  };
  const std::vector<Case> cases = {
      {"POST", self, "https://evil.example", true},
      {"POST", self, "http://localhost:5173", true},  // only development trusts it
      {"POST", self, "http://127.0.0.1:1", true},     // same host, other port
      {"POST", self, "null", true},
      {"DELETE", self, "http://evil.example", true},
      {"PUT", self, "http://evil.example", true},
      {"POST", self, "http://" + self, false},
      {"POST", "LOCALHOST:" + std::to_string(port()), "http://localhost:" + std::to_string(port()),
       false},
      {"POST", self, std::nullopt, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.method + " Host: " + c.host + " Origin: " + c.origin.value_or("(none)"));
    Request r{c.method, "/api/auth/disconnect", {{"Host", c.host}}};
    // DELETE and PUT are sent to routes that accept those methods. A 403 then comes from the
    // cross-site guard, not from method dispatch.
    if (c.method == "DELETE") r.target = "/api/vouchers/bulk";
    if (c.method == "PUT") r.target = "/api/hotspot/ssid";
    if (c.origin) r.headers.emplace_back("Origin", *c.origin);
    const Response res = Call(r);
    // Comparing only status == 403 lets the allowed cases end in any status, such as 503 without a
    // router, as long as it is not a refusal.
    EXPECT_EQ(res.status == 403, c.refused) << res.status << " " << res.body;
    if (c.refused) {
      ExpectErrorBody(res);
    }
  }
  // Reading is not guarded.
  const Response read = Call({"GET", "/api/health", {{"Origin", "https://evil.example"}}});
  EXPECT_EQ(read.status, 200);
}

TEST_F(Api, BodySizeCap) {
  // 1 << 20 is 1048576 bytes. The case at exactly this size must pass, and one byte more must be
  // refused.
  constexpr std::size_t kLimit = 1 << 20;
  for (const std::size_t size : {kLimit, kLimit + 1}) {
    SCOPED_TRACE(size);
    auto conn = Connection::Open(port());
    ASSERT_TRUE(conn) << conn.error().message;
    const Request r{
        "POST", "/api/auth/connect", {}, "{\"host\":\"" + std::string(size - 11, 'a') + "\"}"};
    ASSERT_EQ(r.body.size(), size);
    // The server may answer before the body is all sent; sending goes on
    // beside the read so neither side waits for the other.
    const std::string bytes = Serialize(r, port());
    // The thread captures conn and bytes by reference and is joined before both leave scope.
    // Send's result is dropped because the server may close early after a 413.
    std::thread sender([&conn, &bytes] { (void)conn->Send(bytes); });
    auto res = conn->Read();
    sender.join();
    ASSERT_TRUE(res) << res.error().message;
    if (size > kLimit) {
      EXPECT_EQ(res->status, 413);
      ExpectErrorBody(*res);
    } else {
      EXPECT_NE(res->status, 413);
    }
  }
  ExpectHealthy();
}

TEST_F(Api, MalformedRequestsAreRefusedAndServingGoesOn) {
  // The entries are an unknown method line, a request line without an HTTP version, a header with
  // no colon, and a non-numeric Content-Length.
  const std::vector<std::string> garbage = {
      "HELLO\r\n\r\n",
      "GET /api/health\r\n\r\n",
      "GET /api/health HTTP/1.1\r\nno colon in this header\r\n\r\n",
      "GET /api/health HTTP/1.1\r\nHost: x\r\nContent-Length: nope\r\n\r\n",
  };
  for (const auto& bytes : garbage) {
    SCOPED_TRACE(bytes);
    auto conn = Connection::Open(port());
    ASSERT_TRUE(conn) << conn.error().message;
    ASSERT_TRUE(conn->Send(bytes));
    auto res = conn->Read();
    ASSERT_TRUE(res) << res.error().message;
    EXPECT_EQ(res->status, 400);
    // After a 400 the server must close the connection. The test waits up to 20 seconds for that.
    EXPECT_TRUE(conn->WaitForClose(20s));
    ExpectHealthy();
  }
  EXPECT_TRUE(shared_server->process().Running());
}

TEST_F(Api, SilentAndSlowClientsDoNotBlockOthers) {
  // One connection sends nothing, and the other sends headers without the blank line that ends
  // them. Both stay open while other requests are served.
  auto silent = Connection::Open(port());
  ASSERT_TRUE(silent) << silent.error().message;
  auto slow = Connection::Open(port());
  ASSERT_TRUE(slow) << slow.error().message;
  ASSERT_TRUE(slow->Send("GET /api/health HTTP/1.1\r\nHost: 127.0.0.1\r\n"));

  // Each health check opens its own connection, so these pass only if neither held connection
  // blocks new ones.
  for (int i = 0; i < 3; ++i) ExpectHealthy();

  // The half-sent request is still waited for and answered once complete.
  ASSERT_TRUE(slow->Send("\r\n"));
  auto res = slow->Read();
  ASSERT_TRUE(res) << res.error().message;
  EXPECT_EQ(res->status, 200);
  EXPECT_EQ(res->body, R"({"status":"ok"})");
}

TEST_F(Api, KeepAliveServesSeveralRequestsOnOneConnection) {
  auto conn = Connection::Open(port());
  ASSERT_TRUE(conn) << conn.error().message;
  // All three requests reuse one connection, so keep-alive must hold it open between responses.
  for (int i = 0; i < 3; ++i) {
    ASSERT_TRUE(conn->Send("GET /api/health HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n"));
    auto res = conn->Read();
    ASSERT_TRUE(res) << res.error().message;
    EXPECT_EQ(res->body, R"({"status":"ok"})");
  }
  ASSERT_TRUE(
      conn->Send("GET /api/health HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n"));
  auto last = conn->Read();
  ASSERT_TRUE(last) << last.error().message;
  EXPECT_EQ(last->status, 200);
  EXPECT_TRUE(conn->WaitForClose(20s));
}

}  // namespace
}  // namespace corvane::itest
