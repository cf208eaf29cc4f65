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

  void Start(int total, int per_address) {
    std::vector<std::string> args = {"-max-connections", std::to_string(total),
                                     "-max-connections-per-address", std::to_string(per_address)};
    if (tls()) args.emplace_back("-tls");
    auto server = Server::Start(sandbox_, RunOptions().Args(args));
    ASSERT_TRUE(server) << server.error().message;
    server_ = std::move(*server);
  }

  // A connection from `source` that has not sent a request: over TLS, its
  // handshake is done.
  std::unique_ptr<Connection> Idle(const std::string& source = "127.0.0.1") {
    auto conn = tls() ? Connection::OpenTls("127.0.0.1", server_->port(), {.source = source})
                      : Connection::Open("127.0.0.1", server_->port(), source);
    if (!conn) {
      ADD_FAILURE() << conn.error().message;
      return nullptr;
    }
    return std::make_unique<Connection>(std::move(*conn));
  }

  // A connection from `source` that has served one request and stays open.
  std::unique_ptr<Connection> Served(const std::string& source = "127.0.0.1") {
    auto conn = Idle(source);
    if (conn) ExpectServes(*conn);
    return conn;
  }

  static void ExpectServes(Connection& conn) {
    auto res = Exchange(conn, {"GET", "/api/health"});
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

// At the cap the oldest connection that never sent a request makes room, one
// per newcomer; once every connection has served a request, newcomers are
// closed at once and the log says so, once.
TEST_P(ConnectionLimitsTest, OldestIdleConnectionMakesRoomThenNewOnesAreRefused) {
  Start(5, 10);
  auto s1 = Served();
  auto s2 = Served();
  auto s3 = Served();
  auto idle1 = Idle();
  auto idle2 = Idle();
  ASSERT_TRUE(s1 && s2 && s3 && idle1 && idle2);

  auto n1 = Idle();
  ASSERT_TRUE(n1);
  EXPECT_TRUE(idle1->WaitForClose(10s)) << "the oldest idle connection stayed";
  ExpectServes(*n1);
  auto n2 = Idle();
  ASSERT_TRUE(n2);
  EXPECT_TRUE(idle2->WaitForClose(10s)) << "the next idle connection stayed";
  ExpectServes(*n2);

  EXPECT_EQ(RefusalLines(), 0);
  ExpectRefused();
  ASSERT_TRUE(server_->process().WaitForStderr(kRefusalLine, 10s)) << server_->process().Stderr();
  EXPECT_NE(server_->process().Stderr().find("-max-connections)"), std::string::npos)
      << server_->process().Stderr();
  ExpectRefused();
  EXPECT_EQ(RefusalLines(), 1) << "more than one line a minute";

  // Everyone who was in stays served; a place given back is taken again.
  for (Connection* c : {s1.get(), s2.get(), s3.get(), n1.get(), n2.get()}) ExpectServes(*c);
  s1.reset();
  bool admitted = false;
  for (int attempt = 0; attempt < 50 && !admitted; ++attempt) {
    if (attempt > 0) std::this_thread::sleep_for(100ms);
    auto again = tls() ? Connection::OpenTls("127.0.0.1", server_->port())
                       : Connection::Open("127.0.0.1", server_->port());
    if (!again) continue;
    auto res = Exchange(*again, {"GET", "/api/health"});
    admitted = res && res->status == 200;
  }
  EXPECT_TRUE(admitted) << "the closed connection's place was not given back";
}

// The per-address cap counts each loopback address as a client of its own:
// one address at its cap displaces only its own idle connections and is then
// refused, while the others are served as before.
TEST_P(ConnectionLimitsTest, PerAddressCapCountsEachAddressOnItsOwn) {
  Start(16, 2);
  auto other_idle = Idle("127.0.0.5");  // the oldest idle connection of all
  auto a1 = Served("127.0.0.2");
  auto a_idle = Idle("127.0.0.2");
  ASSERT_TRUE(other_idle && a1 && a_idle);

  auto a2 = Idle("127.0.0.2");
  ASSERT_TRUE(a2);
  EXPECT_TRUE(a_idle->WaitForClose(10s)) << "127.0.0.2's idle connection stayed";
  ExpectServes(*a2);
  ExpectRefused("127.0.0.2");
  ASSERT_TRUE(server_->process().WaitForStderr("http: refused a connection from 127.0.0.2", 10s))
      << server_->process().Stderr();

  auto b1 = Served("127.0.0.3");
  auto b2 = Served("127.0.0.3");
  ASSERT_TRUE(b1 && b2);
  ExpectRefused("127.0.0.3");
  auto c1 = Served("127.0.0.4");
  ASSERT_TRUE(c1);

  for (Connection* c : {a1.get(), a2.get(), b1.get(), b2.get(), c1.get(), other_idle.get()}) {
    ExpectServes(*c);
  }
}

INSTANTIATE_TEST_SUITE_P(PlainAndTls, ConnectionLimitsTest, ::testing::Bool(),
                         [](const ::testing::TestParamInfo<bool>& param) {
                           return param.param ? "Tls" : "Plain";
                         });

// A request head sent a byte at a time is cut off ten seconds after the
// connection was accepted, however steadily its bytes come.
TEST(HeaderDeadline, SlowHeadIsClosedAfterTenSeconds) {
  Sandbox sandbox;
  auto server = Server::Start(sandbox);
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
  EXPECT_GE(std::chrono::steady_clock::now() - opened, 9s) << "cut off before its deadline";
}

}  // namespace
}  // namespace corvane::itest
