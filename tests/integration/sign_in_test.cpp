// Sign-in, roles and the request trust rules against the real executable: who
// may call what, the allowed host names and origins, throttling, the session
// cookie and when sessions end, the first-admin set-up, the command-line
// operator and the audit trail.
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <regex>
#include <string>
#include <thread>

#include "corvane_process.h"
#include "http_client.h"
#include "routersim/simulator.h"
#include "ws_client.h"

namespace corvane::itest {
namespace {

constexpr char kAdminPassword[] = "admin-pass-4411";
constexpr char kSellerPassword[] = "seller-pass-2290";

// Adds an operator through the command line, as an operator would on the box.
void AddOperator(const Sandbox& sandbox, const std::string& name, const std::string& role,
                 const std::string& password) {
  RunOptions run;
  run.args = {"-action", "add-operator", "-name", name, "-role", role};
  run.stdin_text = password + "\n";
  auto p = RunToExit(sandbox, run);
  ASSERT_TRUE(p) << p.error().message;
  ASSERT_EQ(p->Wait(std::chrono::seconds(1)), 0) << p->Stderr();
  EXPECT_NE(p->Stdout().find("Operator " + name + " added as " + role + "."), std::string::npos);
}

std::string CookieOf(const Response& r) {
  const auto set = r.Header("Set-Cookie");
  if (!set) return {};
  return set->substr(0, set->find(';'));
}

class SignInTest : public ::testing::Test {
 protected:
  void StartServer(std::vector<std::string> args = {"-trust-local=false"}) {
    RunOptions run;
    run.args = std::move(args);
    auto server = Server::Start(sandbox_, run);
    ASSERT_TRUE(server) << server.error().message;
    server_ = std::move(*server);
  }

  Response Call(const std::string& method, const std::string& target, Headers headers = {},
                std::string body = {}) {
    auto r =
        Exchange(server_->port(), Request(method, target, std::move(headers), std::move(body)));
    EXPECT_TRUE(r) << r.error().message;
    return r ? *r : Response{};
  }

  // Signs in and returns the "name=value" of the session cookie.
  std::string SignIn(const std::string& name, const std::string& password) {
    const Response r = Call("POST", "/api/session", {},
                            R"({"name":")" + name + R"(","password":")" + password + R"("})");
    EXPECT_EQ(r.status, 200) << r.body;
    return CookieOf(r);
  }

  // Connects `cookie`'s operator to the simulator `sim` (password "router-pw").
  void ConnectRouter(const std::string& cookie, const routersim::Simulator& sim) {
    const Response connected = Call("POST", "/api/auth/connect", {{"Cookie", cookie}},
                                    R"({"host":"127.0.0.1","port":)" + std::to_string(sim.port()) +
                                        R"(,"username":"admin","password":"router-pw"})");
    ASSERT_EQ(connected.status, 200) << connected.body;
  }

  // Opens the statistics stream as `cookie`'s operator and reads its first
  // snapshot: the stream runs.
  void OpenStatsStream(WebSocketClient& ws, const std::string& cookie) {
    auto open = ws.Connect(server_->port(), "/ws/voucher-stats", {{"Cookie", cookie}});
    ASSERT_TRUE(open);
    ASSERT_EQ(open->status, 101);
    ASSERT_TRUE(ws.Read());
  }

  Sandbox sandbox_;
  std::unique_ptr<Server> server_;
};

// Who may call what: nobody signed in gets 401 everywhere but the few open
// routes, a seller 403 on every admin route, an admin never 401 or 403.
TEST_F(SignInTest, EachRouteAnswersByRole) {
  AddOperator(sandbox_, "root", "admin", kAdminPassword);
  AddOperator(sandbox_, "sam", "seller", kSellerPassword);
  StartServer();
  const std::string admin = SignIn("root", kAdminPassword);
  const std::string seller = SignIn("sam", kSellerPassword);
  ASSERT_FALSE(admin.empty());
  ASSERT_FALSE(seller.empty());

  // What a seller may do: without a router connection, routes that need one
  // answer 503 after the role check, the others their normal answer.
  struct Case {
    const char* method;
    const char* target;
    int seller;  // the status a seller gets; an admin gets it too unless 403
    const char* body = "";
  };
  const Case cases[] = {
      {"GET", "/api/auth/status", 200},
      {"GET", "/api/version", 200},
      {"GET", "/api/router-profiles", 200},
      {"POST", "/api/auth/disconnect", 204},
      {"POST", "/api/auth/connect", 404, R"({"profile_id":99})"},
      {"GET", "/api/profiles", 503},
      {"GET", "/api/vouchers", 503},
      {"POST", "/api/vouchers/generate", 503, R"({"count":1})"},
      {"GET", "/api/hotspot/server", 503},
      {"GET", "/api/scripts/scheduler", 503},
      {"GET", "/api/router/check", 503},
      {"GET", "/api/hotspot/active", 503},
      {"GET", "/api/settings/currency", 200},
      {"GET", "/api/settings/print", 200},
      {"GET", "/api/hotspot/login-link", 503},
      {"GET", "/api/sales", 200},
      {"GET", "/api/sales/rows", 200},
      {"POST", "/api/auth/connect", 403, R"({"host":"127.0.0.1","username":"a","password":"b"})"},
      {"POST", "/api/router-profiles", 403, R"({"name":"x","host":"h"})"},
      {"DELETE", "/api/router-profiles/1", 403},
      {"GET", "/api/interfaces", 403},
      {"GET", "/api/scripts", 403},
      {"POST", "/api/scripts", 403, R"({"name":"x","source":":log info x"})"},
      {"DELETE", "/api/scripts/x", 403},
      {"POST", "/api/scripts/x/run", 403},
      {"POST", "/api/scripts/scheduler/setup", 403},
      {"POST", "/api/router/check/fix", 403, R"({"fix":"install-expiry"})"},
      {"PUT", "/api/settings/currency", 403, R"({"code":"USD"})"},
      {"PUT", "/api/settings/print", 403, R"({"header":"x"})"},
      {"DELETE", "/api/hotspot/active/*1", 403},
      {"GET", "/api/hotspot/admin", 403},
      {"POST", "/api/hotspot/admin", 403, R"({"password":"p"})"},
      {"POST", "/api/hotspot/setup", 403, "{}"},
      {"PUT", "/api/hotspot/server", 403, "{}"},
      {"GET", "/api/hotspot/ssid", 403},
      {"PUT", "/api/hotspot/ssid", 403, R"({"ssid":"x"})"},
      {"GET", "/api/hotspot/diag", 403},
      {"POST", "/api/profiles", 403, R"({"name":"x"})"},
      {"PUT", "/api/profiles/x", 403, "{}"},
      {"DELETE", "/api/profiles/x", 403},
      {"DELETE", "/api/vouchers/x", 403},
      {"DELETE", "/api/vouchers/bulk", 403, R"({"names":["x"]})"},
      {"POST", "/api/settings/password", 403, R"({"username":"a","new_password":"b"})"},
      {"POST", "/api/update/install", 403, R"({"download_url":"https://x"})"},
      {"GET", "/api/operators", 403},
      {"POST", "/api/operators", 403, R"({"name":"x","password":"12345678","role":"seller"})"},
      {"PUT", "/api/operators/1", 403, "{}"},
      {"DELETE", "/api/operators/1", 403},
      {"GET", "/api/audit", 403},
      {"GET", "/api/backup", 403},
      {"POST", "/api/ssh-host-keys", 403,
       R"({"host":"127.0.0.1","fingerprint":"SHA256:47DEQpj8HBSa+/TImW+5JCeuQeRkm5NMpJWZG3hSuFU"})"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.method) + " " + c.target);
    EXPECT_EQ(Call(c.method, c.target, {}, c.body).status, 401);
    const Response as_seller = Call(c.method, c.target, {{"Cookie", seller}}, c.body);
    EXPECT_EQ(as_seller.status, c.seller) << as_seller.body;
    if (c.seller == 401 || c.seller == 403) {
      EXPECT_EQ(as_seller.body, c.seller == 403 ? "{\"message\":\"forbidden\"}" : "");
    }
    const int as_admin = Call(c.method, c.target, {{"Cookie", admin}}, c.body).status;
    EXPECT_NE(as_admin, 401);
    EXPECT_NE(as_admin, 403);
  }
  EXPECT_EQ(Call("GET", "/api/version").body, "{\"message\":\"sign-in required\"}");

  // Open to all: health, the session and set-up routes, and the UI's files.
  EXPECT_EQ(Call("GET", "/api/health").status, 200);
  EXPECT_EQ(Call("GET", "/api/setup").status, 200);
  EXPECT_EQ(Call("GET", "/api/session").status, 401);
  EXPECT_EQ(Call("DELETE", "/api/session").status, 204);
  EXPECT_EQ(Call("GET", "/").status, 200);

  // The terminal is for admins; the statistics stream for both.
  WebSocketClient ws;
  auto refused = ws.Connect(server_->port(), "/ws/terminal", {{"Cookie", seller}});
  ASSERT_TRUE(refused);
  EXPECT_EQ(refused->status, 403);
  WebSocketClient anonymous;
  auto unsigned_ws = anonymous.Connect(server_->port(), "/ws/voucher-stats");
  ASSERT_TRUE(unsigned_ws);
  EXPECT_EQ(unsigned_ws->status, 401);
  WebSocketClient stats;
  auto open = stats.Connect(server_->port(), "/ws/voucher-stats", {{"Cookie", seller}});
  ASSERT_TRUE(open);
  EXPECT_EQ(open->status, 101);
}

// The local admin: a request from this machine to a loopback name needs no
// sign-in unless local trust is off; another name, even of this machine,
// does.
TEST_F(SignInTest, LocalTrustNeedsLoopbackPeerAndName) {
  StartServer({});
  const std::string port = std::to_string(server_->port());
  struct Case {
    std::string host;
    int status;
  };
  const Case cases[] = {
      {"localhost:" + port, 200}, {"127.0.0.1:" + port, 200}, {"[::1]:" + port, 200},
      {"LocalHost", 200},         {"127.0.0.2:" + port, 401}, {"192.0.2.10:" + port, 401},
  };
  for (const Case& c : cases) {
    const Response r = Call("GET", "/api/session", {{"Host", c.host}});
    EXPECT_EQ(r.status, c.status) << c.host;
    if (c.status == 200) {
      EXPECT_EQ(r.body, "{\"name\":\"local\",\"role\":\"admin\",\"local\":true}\n");
    }
  }
  server_.reset();
  StartServer({"-trust-local=false"});
  EXPECT_EQ(Call("GET", "/api/session", {{"Host", "localhost"}}).status, 401);
}

// Only names of this machine are answered, so a page whose own name was
// pointed at the box (DNS rebinding) gets nothing; origins must be exactly
// this server's own or an allowed origin.
TEST_F(SignInTest, HostAllowlistAndOriginRule) {
  StartServer({"-allowed-hosts", "corvane.lan, Shop.Example", "-allowed-origins",
               "https://shop.example:8443"});
  const std::string port = std::to_string(server_->port());
  struct HostCase {
    std::string host;
    int status;
  };
  const HostCase hosts[] = {
      {"evil.example:" + port, 421},
      {"evil.example", 421},
      {"", 421},
      {"localhost.", 200},
      {"corvane.lan:" + port, 200},
      {"shop.example", 200},
      {"10.1.2.3", 200},
      {"[fe80::1]:80", 200},
      {"corvane.lan.evil.example", 421},
  };
  for (const HostCase& c : hosts) {
    const Response r = Call("GET", "/api/health", {{"Host", c.host}});
    EXPECT_EQ(r.status, c.status) << c.host;
    if (c.status == 421) {
      EXPECT_EQ(r.Header("Content-Type"), "application/json") << c.host;
    }
  }
  // The UI's files are not guarded by the name: they hold nothing of the box.
  EXPECT_EQ(Call("GET", "/", {{"Host", "evil.example"}}).status, 200);
  // WebSockets too.
  WebSocketClient ws;
  auto rebound = ws.Connect(server_->port(), "/ws/voucher-stats", {{"Host", "evil.example"}});
  ASSERT_TRUE(rebound);
  EXPECT_EQ(rebound->status, 421);

  const std::string host = "127.0.0.1:" + port;
  struct OriginCase {
    std::string origin;
    int status;
  };
  const OriginCase origins[] = {
      {"http://127.0.0.1:" + port, 204},   // this server's own page
      {"https://shop.example:8443", 204},  // an allowed origin
      {"http://corvane.lan", 403},         // a name of ours is no origin of ours
      {"https://shop.example", 403},
      {"https://127.0.0.1:" + port, 403},  // not the scheme it
                                           // serves
      {"http://192.168.88.7", 403},        // any other page on the network
      {"http://127.0.0.1:9999", 403},
      {"http://evil.example", 403},
      {"null", 403},
  };
  for (const OriginCase& c : origins) {
    const Response r = Call("POST", "/api/auth/disconnect", {{"Host", host}, {"Origin", c.origin}});
    EXPECT_EQ(r.status, c.status) << c.origin;
  }
}

// A page of another service on this machine, served under one of its names
// on another port, acts on nothing: not as the local admin, not with an
// operator's cookie, not over either WebSocket.
TEST_F(SignInTest, PagesOnOtherPortsOfThisMachineAreRefused) {
  AddOperator(sandbox_, "root", "admin", kAdminPassword);
  for (const bool trust_local : {true, false}) {
    SCOPED_TRACE(trust_local ? "local trust" : "cookie");
    server_.reset();
    StartServer({"-allowed-hosts", "corvane.lan",
                 trust_local ? "-trust-local=true" : "-trust-local=false"});
    const std::string port = std::to_string(server_->port());
    Headers own{{"Host", "localhost:" + port}, {"Origin", "http://localhost:" + port}};
    Headers foreign{{"Host", "localhost:" + port}, {"Origin", "http://corvane.lan:3000"}};
    if (!trust_local) {
      const std::string cookie = SignIn("root", kAdminPassword);
      own.emplace_back("Cookie", cookie);
      foreign.emplace_back("Cookie", cookie);
    }
    EXPECT_EQ(Call("GET", "/api/session", own).status, 200);
    EXPECT_EQ(Call("POST", "/api/auth/disconnect", own).status, 204);
    EXPECT_EQ(Call("POST", "/api/auth/disconnect", foreign).status, 403);
    // A read with a foreign origin is the local admin's no more.
    EXPECT_EQ(Call("GET", "/api/session", foreign).status, trust_local ? 401 : 200);
    for (const char* path : {"/ws/terminal", "/ws/voucher-stats"}) {
      WebSocketClient ws;
      auto refused = ws.Connect(server_->port(), path, foreign);
      ASSERT_TRUE(refused) << path;
      EXPECT_EQ(refused->status, 403) << path;
      WebSocketClient mine;
      auto passed = mine.Connect(server_->port(), path, own);
      ASSERT_TRUE(passed) << path;
      // Past the origin rule: what answers now is that no router is connected.
      EXPECT_NE(passed->status, 403) << path;
    }
  }
}

TEST_F(SignInTest, FailedSignInsBackOffPerNameAndAddress) {
  AddOperator(sandbox_, "root", "admin", kAdminPassword);
  StartServer();
  const auto attempt = [&](const std::string& name, const std::string& password) {
    return Call("POST", "/api/session", {},
                R"({"name":")" + name + R"(","password":")" + password + R"("})");
  };
  // Unknown names and wrong passwords read the same.
  const Response unknown = attempt("nobody", "whatever-1");
  EXPECT_EQ(unknown.status, 401);
  EXPECT_EQ(unknown.body, "{\"message\":\"invalid name or password\"}");
  for (int i = 0; i < 4; ++i) {
    const Response wrong = attempt("root", "wrong-password");
    EXPECT_EQ(wrong.status, 401);
    EXPECT_EQ(wrong.body, unknown.body);
  }
  // Five failures from this address: the sixth attempt waits, even with the
  // right password.
  Response held = attempt("root", kAdminPassword);
  EXPECT_EQ(held.status, 429);
  EXPECT_EQ(held.Header("Retry-After"), "1");
  EXPECT_EQ(held.body, "{\"message\":\"too many failed sign-ins, try again later\"}");
  std::this_thread::sleep_for(std::chrono::milliseconds(1100));
  EXPECT_EQ(attempt("root", "wrong-again").status, 401);
  held = attempt("root", kAdminPassword);
  EXPECT_EQ(held.status, 429);
  EXPECT_EQ(held.Header("Retry-After"), "2");
  std::this_thread::sleep_for(std::chrono::milliseconds(2100));
  // A success clears the count.
  EXPECT_EQ(attempt("root", kAdminPassword).status, 200);
  EXPECT_EQ(attempt("root", "wrong-password").status, 401);
}

TEST_F(SignInTest, CookieAndSessionLifetime) {
  AddOperator(sandbox_, "root", "admin", kAdminPassword);
  AddOperator(sandbox_, "sam", "seller", kSellerPassword);
  StartServer();

  const Response signed_in =
      Call("POST", "/api/session", {},
           R"({"name":"ROOT","password":")" + std::string(kAdminPassword) + R"("})");
  ASSERT_EQ(signed_in.status, 200);
  EXPECT_EQ(signed_in.body, "{\"name\":\"root\",\"role\":\"admin\"}\n");
  const std::string set = signed_in.Header("Set-Cookie").value_or("");
  EXPECT_TRUE(std::regex_match(set, std::regex("corvane_session=[A-Za-z0-9_-]{43}; Path=/; "
                                               "HttpOnly; SameSite=Strict")))
      << set;
  const std::string admin = CookieOf(signed_in);
  EXPECT_EQ(Call("GET", "/api/session", {{"Cookie", admin}}).body,
            "{\"name\":\"root\",\"role\":\"admin\"}\n");

  // Signing out ends it for good; a made-up cookie is nobody.
  std::string again = SignIn("root", kAdminPassword);
  const Response out = Call("DELETE", "/api/session", {{"Cookie", again}});
  EXPECT_EQ(out.status, 204);
  EXPECT_NE(out.Header("Set-Cookie").value_or("").find("Max-Age=0"), std::string::npos);
  EXPECT_EQ(Call("GET", "/api/session", {{"Cookie", again}}).status, 401);
  EXPECT_EQ(Call("GET", "/api/session",
                 {{"Cookie", "corvane_session=AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA"}})
                .status,
            401);

  // A new password or a disabled account ends the operator's sessions.
  again = SignIn("root", kAdminPassword);
  std::string seller = SignIn("sam", kSellerPassword);
  const Response ops = Call("GET", "/api/operators", {{"Cookie", again}});
  ASSERT_EQ(ops.status, 200);
  const std::smatch id = [&] {
    std::smatch m;
    std::regex_search(ops.body, m, std::regex(R"("id":(\d+),"name":"sam")"));
    return m;
  }();
  ASSERT_FALSE(id.empty()) << ops.body;
  const std::string sam = "/api/operators/" + id[1].str();
  EXPECT_EQ(Call("PUT", sam, {{"Cookie", again}}, R"({"password":"another-pass-1"})").status, 200);
  EXPECT_EQ(Call("GET", "/api/session", {{"Cookie", seller}}).status, 401);
  seller = SignIn("sam", "another-pass-1");
  EXPECT_EQ(Call("PUT", sam, {{"Cookie", again}}, R"({"disabled":true})").status, 200);
  EXPECT_EQ(Call("GET", "/api/session", {{"Cookie", seller}}).status, 401);
  EXPECT_EQ(
      Call("POST", "/api/session", {}, R"({"name":"sam","password":"another-pass-1"})").status,
      401);
  // The admin's own session went on.
  EXPECT_EQ(Call("GET", "/api/session", {{"Cookie", again}}).status, 200);
}

// Unused for longer than -session-idle, a session ends (the store counts whole
// seconds; that each use pushes the end back is the store's own unit test).
TEST_F(SignInTest, UnusedSessionEnds) {
  AddOperator(sandbox_, "root", "admin", kAdminPassword);
  StartServer({"-trust-local=false", "-session-idle", "2s"});
  const std::string admin = SignIn("root", kAdminPassword);
  EXPECT_EQ(Call("GET", "/api/session", {{"Cookie", admin}}).status, 200);
  std::this_thread::sleep_for(std::chrono::milliseconds(2100));
  EXPECT_EQ(Call("GET", "/api/session", {{"Cookie", admin}}).status, 401);
}

TEST_F(SignInTest, LastAdminStaysAndOperatorInputIsChecked) {
  AddOperator(sandbox_, "root", "admin", kAdminPassword);
  StartServer();
  const std::string admin = SignIn("root", kAdminPassword);
  const Headers as_admin{{"Cookie", admin}};
  const Response ops = Call("GET", "/api/operators", as_admin);
  ASSERT_EQ(ops.status, 200);
  EXPECT_TRUE(std::regex_search(
      ops.body, std::regex(R"(^\[\{"id":1,"name":"root","role":"admin","created":"[^"]+",)"
                           R"("disabled":false,"sites":\[\]\}\]\n$)")))
      << ops.body;

  struct Case {
    const char* method;
    const char* target;
    const char* body;
    int status;
    const char* message;
  };
  const Case cases[] = {
      {"PUT", "/api/operators/1", R"({"disabled":true})", 409, "cannot remove the last admin"},
      {"PUT", "/api/operators/1", R"({"role":"seller"})", 409, "cannot remove the last admin"},
      {"DELETE", "/api/operators/1", "", 409, "cannot remove the last admin"},
      {"PUT", "/api/operators/1", R"({"role":"owner"})", 400, "invalid role"},
      {"PUT", "/api/operators/1", R"({"password":"short"})", 400,
       "password must be at least 8 characters"},
      {"PUT", "/api/operators/9", "{}", 404, "operator not found"},
      {"PUT", "/api/operators/x", "{}", 400, "invalid id"},
      {"POST", "/api/operators", R"({"name":"Root","password":"12345678","role":"seller"})", 409,
       "operator name already taken"},
      {"POST", "/api/operators", R"({"name":" pad","password":"12345678","role":"seller"})", 400,
       "invalid name"},
      {"POST", "/api/operators", R"({"name":"local","password":"12345678","role":"seller"})", 400,
       "invalid name"},
      {"POST", "/api/operators", R"({"name":"ann","password":"12345678"})", 400, "invalid role"},
  };
  for (const Case& c : cases) {
    const Response r = Call(c.method, c.target, as_admin, c.body);
    EXPECT_EQ(r.status, c.status) << c.method << " " << c.target << " " << c.body;
    EXPECT_EQ(r.body, std::string("{\"message\":\"") + c.message + "\"}") << c.body;
  }
  const Response added = Call("POST", "/api/operators", as_admin,
                              R"({"name":"ann","password":"12345678","role":"admin"})");
  EXPECT_EQ(added.status, 201) << added.body;
  // With a second admin the first may step down; that ends the session, and
  // the next one is a seller's.
  EXPECT_EQ(Call("PUT", "/api/operators/1", as_admin, R"({"role":"seller"})").status, 200);
  EXPECT_EQ(Call("GET", "/api/session", as_admin).status, 401);
  const Headers as_seller{{"Cookie", SignIn("root", kAdminPassword)}};
  EXPECT_EQ(Call("GET", "/api/session", as_seller).body,
            "{\"name\":\"root\",\"role\":\"seller\"}\n");
  EXPECT_EQ(Call("GET", "/api/operators", as_seller).status, 403);
}

// No operator yet: the log names a one-time set-up address whose token makes
// the first admin once.
TEST_F(SignInTest, SetupTokenWorksOnce) {
  StartServer();
  ASSERT_TRUE(server_->process().WaitForStderr("/#/setup/", std::chrono::seconds(10)));
  std::smatch m;
  const std::string log = server_->process().Stderr();
  ASSERT_TRUE(std::regex_search(log, m, std::regex("/#/setup/([0-9a-f]{32})"))) << log;
  const std::string token = m[1];
  EXPECT_NE(log.find("corvane -action add-operator -name NAME"), std::string::npos);

  EXPECT_EQ(Call("GET", "/api/setup").body, "{\"needed\":true}\n");
  const auto setup = [&](const std::string& t, const std::string& name) {
    return Call("POST", "/api/setup", {},
                R"({"token":")" + t + R"(","name":")" + name + R"(","password":"first-admin-1"})");
  };
  EXPECT_EQ(setup("0123456789abcdef0123456789abcdef", "boss").status, 403);
  // A bad name does not spend the token.
  EXPECT_EQ(setup(token, "").status, 400);
  const Response done = setup(token, "boss");
  EXPECT_EQ(done.status, 200) << done.body;
  EXPECT_EQ(done.body, "{\"name\":\"boss\",\"role\":\"admin\"}\n");
  EXPECT_EQ(Call("GET", "/api/session", {{"Cookie", CookieOf(done)}}).status, 200);
  EXPECT_EQ(setup(token, "boss2").status, 409);
  EXPECT_EQ(Call("GET", "/api/setup").body, "{\"needed\":false}\n");
}

TEST_F(SignInTest, AddOperatorBesideARunningServer) {
  StartServer();
  AddOperator(sandbox_, "late", "seller", kSellerPassword);
  EXPECT_FALSE(SignIn("late", kSellerPassword).empty());

  RunOptions bad;
  bad.args = {"-action", "add-operator", "-name", "x", "-role", "boss"};
  bad.stdin_text = "12345678\n";
  auto p = RunToExit(sandbox_, bad);
  ASSERT_TRUE(p);
  EXPECT_EQ(p->Wait(std::chrono::seconds(1)), 1);
  EXPECT_NE(p->Stderr().find("-role must be admin or seller"), std::string::npos);
  bad.args = {"-action", "add-operator", "-name", "late"};
  auto again = RunToExit(sandbox_, bad);
  ASSERT_TRUE(again);
  EXPECT_EQ(again->Wait(std::chrono::seconds(1)), 1);
  EXPECT_NE(again->Stderr().find("operator name already taken"), std::string::npos);
}

// The audit trail records who did what from where, newest first, and pages.
TEST_F(SignInTest, AuditTrailRecordsActions) {
  AddOperator(sandbox_, "root", "admin", kAdminPassword);
  StartServer();
  EXPECT_EQ(Call("POST", "/api/session", {}, R"({"name":"root","password":"nope-nope"})").status,
            401);
  const std::string admin = SignIn("root", kAdminPassword);
  const Headers as_admin{{"Cookie", admin}};
  ASSERT_EQ(Call("POST", "/api/router-profiles", as_admin,
                 R"({"name":"shop","host":"10.0.0.1","username":"a","password":"secret-router"})")
                .status,
            201);
  ASSERT_EQ(Call("POST", "/api/operators", as_admin,
                 R"({"name":"sam","password":"sam-pass-77","role":"seller"})")
                .status,
            201);

  const Response all = Call("GET", "/api/audit", as_admin);
  ASSERT_EQ(all.status, 200);
  const std::regex row(
      R"re(\{"id":(\d+),"time":"[^"]+","operator":"([^"]*)","address":"127.0.0.1","action":"([^"]+)","detail":"([^"]*)","site":""\})re");
  std::vector<std::string> seen;
  for (auto it = std::sregex_iterator(all.body.begin(), all.body.end(), row);
       it != std::sregex_iterator(); ++it) {
    seen.push_back((*it)[2].str() + " " + (*it)[3].str() + " " + (*it)[4].str());
  }
  const std::vector<std::string> expected = {
      "root operator-create sam as seller",
      "root router-profile-create shop, 10.0.0.1",
      "root sign-in ",
      "anonymous sign-in-failed name root",
  };
  EXPECT_EQ(seen, expected) << all.body;
  EXPECT_EQ(all.body.find("secret-router"), std::string::npos);
  EXPECT_EQ(all.body.find("sam-pass-77"), std::string::npos);

  const Response page = Call("GET", "/api/audit?limit=1&action=sign-in", as_admin);
  EXPECT_NE(page.body.find("\"action\":\"sign-in\""), std::string::npos);
  EXPECT_EQ(page.body.find("sign-in-failed"), std::string::npos);
  EXPECT_EQ(Call("GET", "/api/audit?limit=0", as_admin).status, 400);
  EXPECT_EQ(Call("GET", "/api/audit?before=x", as_admin).status, 400);
}

// An open socket of a session closes when the session ends.
TEST_F(SignInTest, SessionEndClosesItsSockets) {
  routersim::Options o;
  o.password = "router-pw";
  routersim::Simulator sim(o);
  ASSERT_TRUE(sim.Start());
  AddOperator(sandbox_, "root", "admin", kAdminPassword);
  AddOperator(sandbox_, "sam", "seller", kSellerPassword);
  StartServer();
  const std::string admin = SignIn("root", kAdminPassword);
  const std::string seller = SignIn("sam", kSellerPassword);
  ASSERT_NO_FATAL_FAILURE(ConnectRouter(admin, sim));
  WebSocketClient stats;
  ASSERT_NO_FATAL_FAILURE(OpenStatsStream(stats, seller));
  ASSERT_EQ(Call("DELETE", "/api/session", {{"Cookie", seller}}).status, 204);
  EXPECT_TRUE(stats.WaitForClose(std::chrono::seconds(10)));
}

// What an operator may reach changes (role, sites): every session of the
// operator ends, and a socket opened under the old rights closes with it.
TEST_F(SignInTest, AChangeOfRoleOrSitesEndsTheOperatorsSessions) {
  routersim::Options o;
  o.password = "router-pw";
  routersim::Simulator sim(o);
  ASSERT_TRUE(sim.Start());
  AddOperator(sandbox_, "root", "admin", kAdminPassword);
  AddOperator(sandbox_, "ann", "admin", kAdminPassword);
  AddOperator(sandbox_, "sam", "seller", kSellerPassword);
  StartServer();
  const std::string root = SignIn("root", kAdminPassword);
  const std::string ann = SignIn("ann", kAdminPassword);
  const std::string sam = SignIn("sam", kSellerPassword);
  ASSERT_NO_FATAL_FAILURE(ConnectRouter(ann, sim));
  WebSocketClient stream;
  ASSERT_NO_FATAL_FAILURE(OpenStatsStream(stream, ann));

  const Response ops = Call("GET", "/api/operators", {{"Cookie", root}});
  std::smatch id;
  ASSERT_TRUE(std::regex_search(ops.body, id, std::regex(R"re("id":(\d+),"name":"ann")re")));
  const std::string ann_id = id[1].str();
  ASSERT_TRUE(std::regex_search(ops.body, id, std::regex(R"re("id":(\d+),"name":"sam")re")));
  const std::string sam_id = id[1].str();

  // Demoted: the admin's open stream closes and the cookie signs in no more.
  ASSERT_EQ(
      Call("PUT", "/api/operators/" + ann_id, {{"Cookie", root}}, R"({"role":"seller"})").status,
      200);
  EXPECT_TRUE(stream.WaitForClose(std::chrono::seconds(10)));
  EXPECT_EQ(Call("GET", "/api/session", {{"Cookie", ann}}).status, 401);

  // A seller bound to other sites starts again too; the one who changed it
  // does not.
  const Response saved =
      Call("POST", "/api/router-profiles", {{"Cookie", root}},
           R"({"name":"Shop","host":"127.0.0.1","port":)" + std::to_string(sim.port()) +
               R"(,"username":"admin","password":"router-pw"})");
  ASSERT_EQ(saved.status, 201) << saved.body;
  ASSERT_TRUE(std::regex_search(saved.body, id, std::regex(R"re("id":(\d+))re")));
  ASSERT_EQ(Call("PUT", "/api/operators/" + sam_id, {{"Cookie", root}},
                 R"({"sites":[)" + id[1].str() + "]}")
                .status,
            200);
  EXPECT_EQ(Call("GET", "/api/session", {{"Cookie", sam}}).status, 401);
  EXPECT_EQ(Call("GET", "/api/session", {{"Cookie", root}}).status, 200);
}

}  // namespace
}  // namespace corvane::itest
