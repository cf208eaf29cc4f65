// The connection caps and the header deadline of the real executable, over
// plain HTTP and HTTPS: small caps set with its flags, clients at several
// loopback addresses (each socket bound to its own source address, so that
// the server sees 127.0.0.2, 127.0.0.3, ...), and a client that sends its
// request head a byte at a time.
#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "corvane_process.h"
#include "http_client.h"

namespace corvane::itest {
namespace {

using namespace std::chrono_literals;

constexpr std::string_view kRefusalLine = "http: refused ";

class ConnectionLimitsTest : public ::testing::TestWithParam<bool> {
 protected:
  bool tls() const { return GetParam(); }

  // Nobody is the local admin here, so that only a signed-in operator's
  // requests count as an operator's. Guests' kept-alive connections wait two
  // minutes, as an operator's do, unless a test says otherwise.
  void Start(int total, int per_address,
             std::vector<std::string> more = {"-anonymous-idle", "2m"}) {
    std::vector<std::string> args = {"-max-connections", std::to_string(total),
                                     "-max-connections-per-address", std::to_string(per_address),
                                     "-trust-local=false"};
    args.insert(args.end(), more.begin(), more.end());
    if (tls()) args.emplace_back("-tls");
    auto server = Server::Start(sandbox_, RunOptions().Args(args));
    ASSERT_TRUE(server) << server.error().message;
    server_ = std::move(*server);
  }

  // A connection from `source` that has not sent a request: over TLS, its
  // handshake is done.
  std::unique_ptr<Connection> Fresh(const std::string& source = "127.0.0.1") {
    auto conn = tls() ? Connection::OpenTls("127.0.0.1", server_->port(), {.source = source})
                      : Connection::Open("127.0.0.1", server_->port(), source);
    if (!conn) {
      ADD_FAILURE() << conn.error().message;
      return nullptr;
    }
    return std::make_unique<Connection>(std::move(*conn));
  }

  // A connection from `source` that has served one request and is kept alive.
  std::unique_ptr<Connection> KeptAlive(const std::string& source = "127.0.0.1") {
    auto conn = Fresh(source);
    if (conn) ExpectServes(*conn);
    return conn;
  }

  // A connection from `source` with a request in flight: its head is in, its
  // body not yet (Finish sends it).
  std::unique_ptr<Connection> Busy(const std::string& source = "127.0.0.1") {
    auto conn = Fresh(source);
    if (!conn) return nullptr;
    EXPECT_TRUE(
        conn->Send("POST /api/health HTTP/1.1\r\nHost: 127.0.0.1\r\n"
                   "Content-Type: application/json\r\nContent-Length: 2\r\n\r\n"));
    // The head is read before anything else happens on the server.
    std::this_thread::sleep_for(200ms);
    return conn;
  }

  static void Finish(Connection& conn) {
    ASSERT_TRUE(conn.Send("{}"));
    auto res = conn.Read();
    ASSERT_TRUE(res) << res.error().message;
    EXPECT_EQ(res->status, 405);
  }

  static void ExpectServes(Connection& conn, Headers headers = {}) {
    auto res = Exchange(conn, {"GET", "/api/health", std::move(headers)});
    ASSERT_TRUE(res) << res.error().message;
    EXPECT_EQ(res->status, 200);
  }

  // A connection that the server closes at once, before any handshake or
  // answer: it reads the end of the stream and nothing else.
  void ExpectRefused(const std::string& source = "127.0.0.1") {
    auto conn = Connection::Open("127.0.0.1", server_->port(), source);
    ASSERT_TRUE(conn) << conn.error().message;
    EXPECT_TRUE(conn->WaitForClose(10s)) << "from " << source;
  }

  // How many refusal lines the log holds so far.
  int RefusalLines() {
    server_->process().Drain();
    const std::string& err = server_->process().Stderr();
    int n = 0;
    for (auto at = err.find(kRefusalLine); at != std::string::npos;
         at = err.find(kRefusalLine, at + 1)) {
      ++n;
    }
    return n;
  }

  Sandbox sandbox_;
  std::unique_ptr<Server> server_;
};

// At the cap the connection idle the longest makes room, one per newcomer,
// whether it never sent a request or is kept alive between requests; once
// every connection has a request in flight, newcomers are closed at once and
// the log says so, once.
TEST_P(ConnectionLimitsTest, LongestIdleConnectionMakesRoomThenNewOnesAreRefused) {
  Start(5, 10);
  auto kept = KeptAlive();
  auto fresh = Fresh();
  auto b1 = Busy();
  auto b2 = Busy();
  auto b3 = Busy();
  ASSERT_TRUE(kept && fresh && b1 && b2 && b3);

  auto n1 = Fresh();
  ASSERT_TRUE(n1);
  EXPECT_TRUE(kept->WaitForClose(10s)) << "the kept-alive connection stayed";
  ExpectServes(*n1);
  auto n2 = Fresh();
  ASSERT_TRUE(n2);
  EXPECT_TRUE(fresh->WaitForClose(10s)) << "the connection without a request stayed";
  ExpectServes(*n2);

  auto n3 = Busy();
  ASSERT_TRUE(n3);
  EXPECT_TRUE(n1->WaitForClose(10s)) << "n1, idle the longest, stayed";
  auto n4 = Busy();
  ASSERT_TRUE(n4);
  EXPECT_TRUE(n2->WaitForClose(10s)) << "n2 stayed";

  EXPECT_EQ(RefusalLines(), 0);
  ExpectRefused();
  ASSERT_TRUE(server_->process().WaitForStderr(kRefusalLine, 10s)) << server_->process().Stderr();
  EXPECT_NE(server_->process().Stderr().find("-max-connections)"), std::string::npos)
      << server_->process().Stderr();
  ExpectRefused();
  EXPECT_EQ(RefusalLines(), 1) << "more than one line a minute";

  // The requests in flight were never cut off.
  for (Connection* c : {b1.get(), b2.get(), b3.get(), n3.get(), n4.get()}) Finish(*c);
}

// Guests filling every place with kept-alive connections do not lock out the
// operator, and the operator's own kept-alive connection outlasts theirs.
TEST_P(ConnectionLimitsTest, AnOperatorGetsInPastGuestsKeptAliveConnections) {
  Start(6, 2);
  // An operator made on the command line signs in.
  RunOptions add;
  add.args = {"-action", "add-operator", "-name", "root", "-role", "admin"};
  add.stdin_text = "root-pass-0042\n";
  auto added = RunToExit(sandbox_, add);
  ASSERT_TRUE(added) << added.error().message;
  ASSERT_EQ(added->Wait(10s), 0) << added->Stderr();
  auto op = KeptAlive("127.0.0.9");
  ASSERT_TRUE(op);
  auto session =
      Exchange(*op, {"POST", "/api/session", {}, R"({"name":"root","password":"root-pass-0042"})"});
  ASSERT_TRUE(session) << session.error().message;
  ASSERT_EQ(session->status, 200) << session->body;
  const std::string set_cookie = session->Header("Set-Cookie").value_or("");
  const std::string cookie = set_cookie.substr(0, set_cookie.find(';'));
  auto check = Exchange(*op, {"GET", "/api/session", {{"Cookie", cookie}}});
  ASSERT_TRUE(check);
  ASSERT_EQ(check->status, 200);

  std::vector<std::unique_ptr<Connection>> guests;
  for (const char* source : {"127.0.0.2", "127.0.0.3", "127.0.0.4", "127.0.0.5", "127.0.0.6"}) {
    guests.push_back(KeptAlive(source));
    ASSERT_TRUE(guests.back());
  }
  // Full. The operator's second connection gets in; a guest's gives way, not
  // the operator's older one.
  auto op2 = Fresh("127.0.0.9");
  ASSERT_TRUE(op2);
  EXPECT_TRUE(guests.front()->WaitForClose(10s)) << "the oldest guest connection stayed";
  ExpectServes(*op2, {{"Cookie", cookie}});
  ExpectServes(*op, {{"Cookie", cookie}});
}

// A guest's kept-alive connection is closed after -anonymous-idle.
TEST_P(ConnectionLimitsTest, GuestsKeptAliveConnectionsCloseSooner) {
  Start(16, 16, {"-anonymous-idle", "1s"});
  auto guest = KeptAlive();
  ASSERT_TRUE(guest);
  EXPECT_TRUE(guest->WaitForClose(10s));
}

// The per-address cap counts each loopback address as a client of its own:
// one address at its cap displaces only its own idle connections and is then
// refused, while the others are served as before.
TEST_P(ConnectionLimitsTest, PerAddressCapCountsEachAddressOnItsOwn) {
  Start(16, 2);
  auto other_idle = Fresh("127.0.0.5");  // the oldest idle connection of all
  auto a1 = Busy("127.0.0.2");
  auto a_idle = KeptAlive("127.0.0.2");
  ASSERT_TRUE(other_idle && a1 && a_idle);

  auto a2 = Busy("127.0.0.2");
  ASSERT_TRUE(a2);
  EXPECT_TRUE(a_idle->WaitForClose(10s)) << "127.0.0.2's idle connection stayed";
  ExpectRefused("127.0.0.2");
  ASSERT_TRUE(server_->process().WaitForStderr("http: refused a connection from 127.0.0.2", 10s))
      << server_->process().Stderr();

  auto b1 = Busy("127.0.0.3");
  auto b2 = Busy("127.0.0.3");
  ASSERT_TRUE(b1 && b2);
  ExpectRefused("127.0.0.3");
  auto c1 = KeptAlive("127.0.0.4");
  ASSERT_TRUE(c1);

  for (Connection* c : {a1.get(), a2.get(), b1.get(), b2.get()}) Finish(*c);
  for (Connection* c : {c1.get(), other_idle.get()}) ExpectServes(*c);
}

INSTANTIATE_TEST_SUITE_P(PlainAndTls, ConnectionLimitsTest, ::testing::Bool(),
                         [](const ::testing::TestParamInfo<bool>& param) {
                           return param.param ? "Tls" : "Plain";
                         });

// A request head sent a byte at a time is cut off -header-timeout (10 s unless
// set) after the connection was accepted, however steadily its bytes come.
TEST(HeaderDeadline, SlowHeadIsClosedAtTheHeaderTimeout) {
  Sandbox sandbox;
  auto server = Server::Start(sandbox, RunOptions().Args({"-header-timeout", "2s"}));
  ASSERT_TRUE(server) << server.error().message;
  auto conn = Connection::Open((*server)->port());
  ASSERT_TRUE(conn) << conn.error().message;
  const auto opened = std::chrono::steady_clock::now();
  ASSERT_TRUE(conn->Send("GET /api/health HTTP/1.1\r\nHost: 127.0.0.1\r\nX-Slow: "));
  bool closed = false;
  while (!closed && std::chrono::steady_clock::now() - opened < 60s) {
    closed = !conn->Send("a") || conn->WaitForClose(500ms);
  }
  EXPECT_TRUE(closed);
  EXPECT_GE(std::chrono::steady_clock::now() - opened, 1800ms) << "cut off before its deadline";
}

}  // namespace
}  // namespace corvane::itest
