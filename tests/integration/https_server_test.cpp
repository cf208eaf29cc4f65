// The HTTP server in this process over loopback, with TLS and without: one
// session loop serves both; the TLS handshake has a deadline, so a client that
// sends nothing or stalls halfway is dropped; so has a request's head, which
// counts the handshake; and old protocol versions are refused.
#include <openssl/ssl.h>

#include <chrono>
#include <exception>
#include <memory>
#include <thread>

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ssl/context.hpp>

#include "api/http_types.h"
#include "app/http_server.h"
#include "app/self_signed_certificate.h"
#include "app/tls_setup.h"
#include "http_client.h"

namespace corvane::itest {
namespace {

namespace asio = boost::asio;
using namespace std::chrono_literals;
using ::testing::HasSubstr;

// A server on 127.0.0.1 at a free port, on an event loop of its own thread,
// that answers every request with "hello <path>".
class InProcessServer {
 public:
  explicit InProcessServer(app::ServerOptions options) {
    auto acceptor = app::ListenOn(io_, asio::ip::make_address("127.0.0.1"), 0);
    if (!acceptor) {
      ADD_FAILURE() << acceptor.error().message;
      return;
    }
    acceptor_.emplace(std::move(*acceptor));
    port_ = acceptor_->local_endpoint().port();
    app::RequestHandler handler = [](api::HttpRequest& req) -> asio::awaitable<api::HttpResponse> {
      co_return api::PlainText(200, "hello " + req.path);
    };
    asio::co_spawn(io_, app::Serve(*acceptor_, std::move(handler), std::move(options)),
                   [](const std::exception_ptr&, const Status&) {});
    thread_ = std::thread([this] { io_.run(); });
  }
  ~InProcessServer() {
    io_.stop();
    if (thread_.joinable()) thread_.join();
  }
  InProcessServer(const InProcessServer&) = delete;
  InProcessServer& operator=(const InProcessServer&) = delete;

  int port() const { return port_; }

 private:
  asio::io_context io_{1};
  std::optional<asio::ip::tcp::acceptor> acceptor_;
  int port_ = 0;
  std::thread thread_;
};

std::shared_ptr<asio::ssl::context> SelfSignedContext() {
  auto pair = app::MakeSelfSigned(app::SelfSignedNames("corvane-test"));
  if (!pair) {
    ADD_FAILURE() << pair.error().message;
    return nullptr;
  }
  auto identity = app::TlsIdentity::FromPem(pair->cert, pair->key, "cert", "key");
  if (!identity) {
    ADD_FAILURE() << identity.error().message;
    return nullptr;
  }
  auto context = app::MakeServerContext(*identity);
  if (!context) {
    ADD_FAILURE() << context.error().message;
    return nullptr;
  }
  return *context;
}

app::ServerOptions TlsOptions() {
  app::ServerOptions options;
  options.tls = SelfSignedContext();
  // Short, so that the tests of stalled handshakes end soon; the waits below
  // are generous and bound only a failing test.
  options.handshake_timeout = std::chrono::seconds(1);
  return options;
}

TEST(HttpsServer, OneSessionLoopServesPlainAndTls) {
  for (const bool tls : {false, true}) {
    SCOPED_TRACE(tls ? "TLS" : "plain");
    InProcessServer server(tls ? TlsOptions() : app::ServerOptions{});
    auto conn = tls ? Connection::OpenTls("127.0.0.1", server.port())
                    : Connection::Open("127.0.0.1", server.port());
    ASSERT_TRUE(conn) << conn.error().message;
    // Keep-alive: several requests on one connection.
    for (const char* path : {"/one", "/two", "/three"}) {
      auto res = Exchange(*conn, {"GET", path});
      ASSERT_TRUE(res) << res.error().message;
      EXPECT_EQ(res->status, 200);
      EXPECT_EQ(res->body, std::string("hello ") + path);
    }
    auto last = Exchange(*conn, {"GET", "/last", {{"Connection", "close"}}});
    ASSERT_TRUE(last) << last.error().message;
    EXPECT_EQ(last->body, "hello /last");
    EXPECT_TRUE(conn->WaitForClose(20s));
  }
}

// A client that never completes its handshake holds its connection only until
// the handshake deadline.
TEST(HttpsServer, StalledHandshakesAreDropped) {
  InProcessServer server(TlsOptions());
  const struct {
    const char* what;
    std::string bytes;
  } cases[] = {
      {"nothing sent", ""},
      {"half a record header", std::string("\x16\x03", 2)},
      // A handshake record that announces 512 bytes and sends 4 of them.
      {"a truncated ClientHello", std::string("\x16\x03\x01\x02\x00\x01\x00\x01", 8)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    auto conn = Connection::Open("127.0.0.1", server.port());
    ASSERT_TRUE(conn) << conn.error().message;
    if (!c.bytes.empty()) {
      ASSERT_TRUE(conn->Send(c.bytes));
    }
    EXPECT_TRUE(conn->WaitForClose(30s));
  }
  // The server goes on serving.
  auto conn = Connection::OpenTls("127.0.0.1", server.port());
  ASSERT_TRUE(conn) << conn.error().message;
  auto res = Exchange(*conn, {"GET", "/after"});
  ASSERT_TRUE(res) << res.error().message;
  EXPECT_EQ(res->body, "hello /after");
}

TEST(HttpsServer, ProtocolVersionsFromTls12) {
  InProcessServer server(TlsOptions());
  const struct {
    int max_version;
    bool accepted;
    const char* protocol;
  } cases[] = {
      {TLS1_VERSION, false, ""},
      {TLS1_1_VERSION, false, ""},
      {TLS1_2_VERSION, true, "TLSv1.2"},
      {TLS1_3_VERSION, true, "TLSv1.3"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.max_version);
    auto conn = Connection::OpenTls("127.0.0.1", server.port(), {.max_version = c.max_version});
    ASSERT_EQ(static_cast<bool>(conn), c.accepted) << (conn ? "" : conn.error().message);
    if (!conn) continue;
    EXPECT_EQ(conn->Protocol(), c.protocol);
    auto res = Exchange(*conn, {"GET", "/v"});
    ASSERT_TRUE(res) << res.error().message;
    EXPECT_EQ(res->body, "hello /v");
  }
}

TEST(HttpsServer, PlainHttpIsAnsweredWithA400AndClosed) {
  app::ServerOptions options = TlsOptions();
  // The server's own answers carry the development headers too.
  options.decorate = [](api::HttpResponse& res) { res.SetHeader("X-Decorated", "yes"); };
  InProcessServer server(std::move(options));
  auto conn = Connection::Open("127.0.0.1", server.port());
  ASSERT_TRUE(conn) << conn.error().message;
  auto res = Exchange(*conn, {"GET", "/secret"});
  ASSERT_TRUE(res) << res.error().message;
  EXPECT_EQ(res->status, 400);
  EXPECT_THAT(res->body, HasSubstr("HTTPS only"));
  EXPECT_EQ(res->Header("X-Decorated"), "yes");
  EXPECT_EQ(res->Header("Connection"), "close");
  EXPECT_TRUE(conn->WaitForClose(20s));
}

// Sends one byte of a header every 300 ms; true once the server has closed
// the connection, false if it is still open after `limit`.
bool TrickleUntilClosed(Connection& conn, std::chrono::seconds limit) {
  const auto end = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < end) {
    if (!conn.Send("a")) return true;
    if (conn.WaitForClose(300ms)) return true;
  }
  return false;
}

// A request's head has a deadline of its own: counted from the accept for the
// first request (a TLS handshake included), from the first byte for later
// ones. A client that sends its head a byte at a time, or nothing at all, is
// dropped when it runs out, long before the other allowances would end; a
// kept-alive connection may still idle past it between requests.
TEST(HttpsServer, RequestHeadsHaveADeadlineThatCountsTheHandshake) {
  const auto options = [](bool tls) {
    app::ServerOptions o = tls ? TlsOptions() : app::ServerOptions{};
    o.header_timeout = 2s;
    // Far beyond the waits below: only the header deadline can end them.
    o.handshake_timeout = 120s;
    o.read_timeout = 120s;
    o.idle_timeout = 120s;
    return o;
  };
  enum class Step { kNothing, kSlowHead, kSlowSecondHead, kIdleThenRequest, kHeadInTwoParts };
  const struct {
    const char* what;
    bool tls;
    Step step;
    bool closed;  // else the request is answered
  } cases[] = {
      {"plain: first head a byte at a time", false, Step::kSlowHead, true},
      {"plain: second head a byte at a time", false, Step::kSlowSecondHead, true},
      {"plain: idle past the allowance, then a request", false, Step::kIdleThenRequest, false},
      {"plain: a head in two parts within the allowance", false, Step::kHeadInTwoParts, false},
      {"TLS: no handshake at all", true, Step::kNothing, true},
      {"TLS: first head a byte at a time", true, Step::kSlowHead, true},
      {"TLS: second head a byte at a time", true, Step::kSlowSecondHead, true},
      {"TLS: idle past the allowance, then a request", true, Step::kIdleThenRequest, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    InProcessServer server(options(c.tls));
    auto conn = c.tls && c.step != Step::kNothing ? Connection::OpenTls("127.0.0.1", server.port())
                                                  : Connection::Open("127.0.0.1", server.port());
    ASSERT_TRUE(conn) << conn.error().message;
    if (c.step == Step::kSlowSecondHead || c.step == Step::kIdleThenRequest) {
      auto first = Exchange(*conn, {"GET", "/first"});
      ASSERT_TRUE(first) << first.error().message;
      EXPECT_EQ(first->body, "hello /first");
    }
    switch (c.step) {
      case Step::kNothing:
        break;
      case Step::kSlowHead:
      case Step::kSlowSecondHead:
        ASSERT_TRUE(conn->Send("GET /slow HTTP/1.1\r\nHost: a\r\nX-Slow: "));
        break;
      case Step::kIdleThenRequest:
        std::this_thread::sleep_for(2500ms);
        break;
      case Step::kHeadInTwoParts: {
        const std::string head = Serialize({"GET", "/parts"}, server.port());
        ASSERT_TRUE(conn->Send(head.substr(0, 10)));
        std::this_thread::sleep_for(500ms);
        ASSERT_TRUE(conn->Send(head.substr(10)));
        auto res = conn->Read();
        ASSERT_TRUE(res) << res.error().message;
        EXPECT_EQ(res->body, "hello /parts");
        continue;
      }
    }
    if (c.closed) {
      EXPECT_TRUE(c.step == Step::kNothing ? conn->WaitForClose(30s)
                                           : TrickleUntilClosed(*conn, 30s));
      continue;
    }
    auto res = Exchange(*conn, {"GET", "/later"});
    ASSERT_TRUE(res) << res.error().message;
    EXPECT_EQ(res->body, "hello /later");
  }
}

}  // namespace
}  // namespace corvane::itest
