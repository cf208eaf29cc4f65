// The router session against the simulator over loopback: logins, TLS, the
// session state table, dropped and silent routers, and serialisation.
#include "routeros/client.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <optional>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "co_test.h"
#include "routersim/self_signed.h"
#include "routersim/simulator.h"
#include "support/temp_dir.h"
#include "support/test_pki.h"

namespace corvane::routeros {
namespace {

namespace asio = boost::asio;
using testing::RunCo;

// Each StartRouter replaces sim_, destroying any earlier simulator. The helpers below therefore
// always talk to the latest one, while io_ is shared by every client a test makes.
class ClientTest : public ::testing::Test {
 protected:
  void StartRouter(routersim::Options o = {}) {
    // Traffic is switched off whatever the caller passed, so the command log and tables hold only
    // what the tests send.
    o.live_traffic = false;
    sim_ = std::make_unique<routersim::Simulator>(o);
    ASSERT_TRUE(sim_->Start());
  }

  // The username is always admin and the port is read from the current simulator, so StartRouter
  // must run first.
  Status Connect(Client& c, std::string password = "secret", bool tls = false,
                 std::string host = "127.0.0.1") {
    return RunCo(io_, c.Connect(std::move(host), sim_->port(), "admin", std::move(password), tls));
  }

  RunResult Run(Client& c, std::vector<std::string> words) {
    return RunCo(io_, c.Run(std::move(words)));
  }

  asio::io_context io_;
  std::unique_ptr<routersim::Simulator> sim_;
};

// A client that never connected fails locally: it returns the "not connected" error and an empty
// reply, and reports itself disconnected.
TEST_F(ClientTest, NewClientRunsNothing) {
  Client c(io_.get_executor());
  RunResult r = Run(c, {"/ip/address/print"});
  ASSERT_TRUE(r.error);
  EXPECT_EQ(r.error->message, "not connected");
  EXPECT_TRUE(r.reply.re.empty());
  EXPECT_FALSE(RunCo(io_, c.IsConnected()));
}

TEST_F(ClientTest, LogsInBothWaysAndRefusesAWrongPassword) {
  // Each pass starts a fresh simulator, so the legacy setting of one pass cannot leak into the
  // other.
  for (bool legacy : {false, true}) {
    SCOPED_TRACE(legacy ? "legacy challenge" : "plain login");
    routersim::Options o;
    o.legacy_login = legacy;
    StartRouter(o);
    Client c(io_.get_executor());
    Status ok = Connect(c);
    ASSERT_TRUE(ok) << ok.error().message;
    EXPECT_TRUE(RunCo(io_, c.IsConnected()));
    RunResult r = Run(c, {"/interface/print", "?name=ether1"});
    ASSERT_TRUE(r.ok()) << r.error->message;
    ASSERT_EQ(r.reply.re.size(), 1u);
    EXPECT_EQ(r.reply.re[0].Get("name"), "ether1");

    Client bad(io_.get_executor());
    Status refused = Connect(bad, "wrong");
    ASSERT_FALSE(refused);
    // The router's refusal text is nested under two prefixes: the login failure, then the device's
    // own words.
    EXPECT_EQ(refused.error().message,
              "could not login: from RouterOS device: invalid user name or password (6)");
    EXPECT_FALSE(RunCo(io_, bad.IsConnected()));
  }
}

TEST_F(ClientTest, TrapLeavesTheSessionConnected) {
  StartRouter();
  Client c(io_.get_executor());
  ASSERT_TRUE(Connect(c));
  // Removing an id that does not exist makes the router trap, which is a command error and not a
  // transport one.
  RunResult r = Run(c, {"/ip/pool/remove", "=.id=*99"});
  ASSERT_TRUE(r.error);
  // An rfind from position 0 that returns 0 is a prefix check: the message must start with the
  // device prefix.
  EXPECT_EQ(r.error->message.rfind("from RouterOS device: ", 0), 0u) << r.error->message;
  EXPECT_EQ(r.error->kind, ErrorKind::kRouterTrap);
  EXPECT_TRUE(RunCo(io_, c.IsConnected()));
  EXPECT_TRUE(Run(c, {"/ip/pool/print"}).ok());

  // The router's own words never count as a broken connection, whatever they say.
  for (const char* text : {"EOF", "read: i/o timeout", "connection reset by peer"}) {
    // These trap texts imitate transport failures. IsConnDropped must still say false, because
    // they arrived as a router reply over a live connection.
    sim_->TrapOnPath("/ip/pool/add", text);
    RunResult trapped = Run(c, {"/ip/pool/add", "=name=p", "=ranges=10.0.0.2-10.0.0.9"});
    ASSERT_TRUE(trapped.error);
    EXPECT_FALSE(IsConnDropped(trapped.error)) << trapped.error->message;
    EXPECT_TRUE(RunCo(io_, c.IsConnected())) << text;
  }
}

// "!fatal" ends the router's side of the connection: that command's error is
// the one report, and the session is not connected from then on.
TEST_F(ClientTest, FatalIsReportedOnceAndEndsTheSession) {
  StartRouter();
  Client c(io_.get_executor());
  ASSERT_TRUE(Connect(c));
  sim_->FatalOnPath("/system/reboot", "session terminated on request");
  RunResult r = Run(c, {"/system/reboot"});
  ASSERT_TRUE(r.error);
  EXPECT_EQ(r.error->message, "from RouterOS device: session terminated on request");
  EXPECT_FALSE(RunCo(io_, c.IsConnected()));

  // The log is cleared first, so an empty log afterwards proves the "not connected" error was
  // produced without writing to the socket.
  sim_->ClearCommands();
  RunResult after = Run(c, {"/ip/address/print"});
  ASSERT_TRUE(after.error);
  EXPECT_EQ(after.error->message, "not connected");
  EXPECT_TRUE(sim_->Commands().empty());
  // reconnect reuses the stored host and credentials, so a session ended by a fatal reply can be
  // restored without calling Connect again.
  ASSERT_TRUE(RunCo(io_, c.reconnect()));
  EXPECT_TRUE(Run(c, {"/ip/address/print"}).ok());
}

TEST_F(ClientTest, TlsTrustsTheConfiguredRootsAndChecksTheHostName) {
  testing::TempDir dir;
  testing::PkiOptions names;
  names.dns_names = {"localhost"};
  names.ip_addresses = {"127.0.0.1"};
  auto pki = testing::MakeTestPki(dir.path().string(), names);
  ASSERT_TRUE(pki) << pki.error().message;
  routersim::Options o;
  o.cert_file = pki->server_cert;
  o.key_file = pki->server_key;
  StartRouter(o);
  // getenv's pointer may not survive a later setenv, so the old value is copied into saved before
  // the variable is overwritten.
  const char* old = getenv("SSL_CERT_FILE");
  const std::string saved = old ? old : "";
  // The variable now names the test authority, whose certificate vouches for localhost and
  // 127.0.0.1. The old value is put back at the end of the test.
  setenv("SSL_CERT_FILE", pki->ca_cert.c_str(), 1);

  Client c(io_.get_executor());
  Status by_address = Connect(c, "secret", true, "127.0.0.1");
  EXPECT_TRUE(by_address) << by_address.error().message;
  // Connect on a client that is already connected replaces its session; this time the certificate
  // is checked against a DNS name.
  Status by_name = Connect(c, "secret", true, "localhost");
  EXPECT_TRUE(by_name) << by_name.error().message;
  EXPECT_TRUE(Run(c, {"/system/resource/print"}).ok());

  // The certificate names 127.0.0.1 and localhost only; ::1 reaches the same
  // router only if it listens there, so use the IPv4 form under another name.
  Status wrong_name = Connect(c, "secret", true, "127.0.0.1.invalid");
  ASSERT_FALSE(wrong_name);
  // Only the prefix is checked, as the rest comes from the TLS layer's verification text.
  EXPECT_EQ(wrong_name.error().message.rfind("could not connect to router os: ", 0), 0u);

  // A certificate that no trusted root vouches for (another authority's)
  // ends the connection before the login, as a conflict that pinning it
  // resolves. The system's roots are read once per process, so the router
  // changes its certificate rather than the process its roots.
  testing::TempDir other_dir;
  // A second authority issues a certificate for the same names. It is not the one SSL_CERT_FILE
  // points at, so name checks pass and only trust fails.
  auto other = testing::MakeTestPki(other_dir.path().string(), names);
  ASSERT_TRUE(other) << other.error().message;
  o.cert_file = other->server_cert;
  o.key_file = other->server_key;
  // The old session is closed before the simulator that served it is replaced.
  RunCo(io_, c.Disconnect());
  StartRouter(o);
  Status untrusted = Connect(c, "secret", true, "127.0.0.1");
  ASSERT_FALSE(untrusted);
  EXPECT_EQ(untrusted.error().kind, ErrorKind::kConflict);
  EXPECT_EQ(untrusted.error().message,
            "could not connect to router os: tls: certificate not trusted: unable to get local "
            "issuer certificate");
  // AllCommands stays empty, which shows that nothing, not even the login, reached the router.
  EXPECT_TRUE(sim_->AllCommands().empty());
  if (old) {
    setenv("SSL_CERT_FILE", saved.c_str(), 1);
  } else {
    unsetenv("SSL_CERT_FILE");
  }
}

// A router's self-signed certificate: refused before the login unless it is
// the pinned one, and after a change refused again, reconnects included.
TEST_F(ClientTest, TlsAcceptsAnUnverifiedCertificateOnlyByItsPin) {
  routersim::Options o;
  o.tls_self_signed = true;
  StartRouter(o);
  const std::string fingerprint = routersim::PemFingerprint(sim_->CertificatePem());
  ASSERT_FALSE(fingerprint.empty());
  // A fingerprint-shaped string that differs from the router's real one, so a wrong pin is refused
  // like no pin at all.
  const std::string other = "SHA256:" + std::string(42, 'A') + "E";
  Client c(io_.get_executor());
  // The outcome is filled in even when the connect fails, which is how the refused cases below can
  // still show what was presented.
  auto connect = [&](const std::string& pin, TlsOutcome& outcome) {
    return RunCo(io_, c.Connect("127.0.0.1", sim_->port(), "admin", "secret", true, pin, &outcome));
  };

  // Both with no pin and with a wrong pin, the certificate is refused as a conflict before the
  // login. The outcome still reports its fingerprint, subject and expiry, so a user could pin it.
  for (const std::string& pin : {std::string(), other}) {
    SCOPED_TRACE(pin.empty() ? "no pin" : "another pin");
    TlsOutcome outcome;
    Status refused = connect(pin, outcome);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().kind, ErrorKind::kConflict);
    EXPECT_EQ(refused.error().message,
              "could not connect to router os: tls: certificate not trusted: self-signed "
              "certificate");
    ASSERT_TRUE(outcome.presented);
    EXPECT_FALSE(outcome.trusted);
    EXPECT_EQ(outcome.presented->fingerprint, fingerprint);
    EXPECT_EQ(outcome.presented->subject, "CN=127.0.0.1");
    EXPECT_EQ(outcome.presented->unverified_because, "self-signed certificate");
    ASSERT_TRUE(outcome.presented->not_after);
    EXPECT_GT(*outcome.presented->not_after, std::chrono::system_clock::now());
    EXPECT_TRUE(sim_->AllCommands().empty()) << "the login reached the router";
    EXPECT_FALSE(RunCo(io_, c.IsConnected()));
  }

  TlsOutcome pinned;
  ASSERT_TRUE(connect(fingerprint, pinned));
  // A matching pin makes the certificate trusted, while unverified_because still records why
  // normal verification would have refused it.
  EXPECT_TRUE(pinned.trusted);
  EXPECT_EQ(pinned.presented->unverified_because, "self-signed certificate");
  EXPECT_TRUE(Run(c, {"/system/resource/print"}).ok());

  // Reconnects keep the pin: the same certificate passes, a new one does not.
  sim_->DropAllConnections();
  ASSERT_TRUE(RunCo(io_, c.reconnect()));
  EXPECT_TRUE(Run(c, {"/system/resource/print"}).ok());
  ASSERT_TRUE(sim_->RenewCertificate());
  sim_->ClearCommands();
  Status changed = RunCo(io_, c.reconnect());
  ASSERT_FALSE(changed);
  EXPECT_EQ(changed.error().kind, ErrorKind::kConflict);
  EXPECT_TRUE(sim_->AllCommands().empty());
}

// A router that serves TLS without a certificate fails the handshake: there
// is nothing to pin, and the error says what the router lacks.
TEST_F(ClientTest, TlsWithoutARouterCertificateSaysSo) {
  routersim::Options o;
  o.tls_without_certificate = true;
  StartRouter(o);
  Client c(io_.get_executor());
  TlsOutcome outcome;
  Status st =
      RunCo(io_, c.Connect("127.0.0.1", sim_->port(), "admin", "secret", true, "", &outcome));
  ASSERT_FALSE(st);
  // With no certificate the handshake itself fails, so this is reported as unreachable rather than
  // as a conflict, and nothing is presented for pinning.
  EXPECT_EQ(st.error().kind, ErrorKind::kRouterUnreachable);
  EXPECT_EQ(st.error().message.rfind("could not connect to router os: tls handshake: ", 0), 0u)
      << st.error().message;
  const std::string hint =
      ": the router's API-SSL service has no certificate: create one and assign it (see the "
      "README)";
  EXPECT_TRUE(st.error().message.ends_with(hint)) << st.error().message;
  EXPECT_FALSE(outcome.presented);
  EXPECT_TRUE(sim_->AllCommands().empty());
}

TEST_F(ClientTest, DroppedConnectionMarksTheSessionAndReconnectRestoresIt) {
  // Both a clean close and a reset must give kRouterDropped and leave the session marked not
  // connected; each pass uses a fresh simulator and client.
  for (auto how : {routersim::Drop::kClose, routersim::Drop::kReset}) {
    StartRouter();
    Client c(io_.get_executor());
    ASSERT_TRUE(Connect(c));
    sim_->DropOnPath("/interface/bridge/port/remove", how);
    RunResult r = Run(c, {"/interface/bridge/port/remove", "=.id=*1"});
    ASSERT_TRUE(r.error);
    EXPECT_TRUE(IsConnDropped(r.error)) << r.error->message;
    EXPECT_EQ(r.error->kind, ErrorKind::kRouterDropped);
    EXPECT_FALSE(RunCo(io_, c.IsConnected()));

    sim_->ClearCommands();
    RunResult after = Run(c, {"/ip/address/print"});
    ASSERT_TRUE(after.error);
    EXPECT_EQ(after.error->message, "not connected");
    EXPECT_TRUE(sim_->Commands().empty()) << "the router heard from a dropped session";
    // The dropped session keeps its host, which is what lets reconnect dial again below.
    EXPECT_EQ(RunCo(io_, c.Host()), "127.0.0.1");  // parameters are kept

    // The drop fault is cleared before the reconnect, so the following print can succeed.
    sim_->ClearFaults();
    Status again = RunCo(io_, c.reconnect());
    ASSERT_TRUE(again) << again.error().message;
    EXPECT_TRUE(RunCo(io_, c.IsConnected()));
    EXPECT_TRUE(Run(c, {"/ip/address/print"}).ok());
  }
}

// A failed connect to the same router closes the working connection. The stored password stays the
// previous one ("secret"), not the refused "wrong".
TEST_F(ClientTest, FailedConnectClosesThePreviousConnectionAndKeepsItsParameters) {
  StartRouter();
  Client c(io_.get_executor());
  ASSERT_TRUE(Connect(c));
  ASSERT_EQ(sim_->ActiveConnections(), 1);
  EXPECT_FALSE(Connect(c, "wrong"));
  EXPECT_FALSE(RunCo(io_, c.IsConnected()));
  EXPECT_EQ(RunCo(io_, c.Host()), "127.0.0.1");
  EXPECT_EQ(RunCo(io_, c.Password()), "secret");
  RunResult r = Run(c, {"/ip/address/print"});
  ASSERT_TRUE(r.error);
  EXPECT_EQ(r.error->message, "not connected");
}

TEST_F(ClientTest, DisconnectForgetsOnlyTheHost) {
  StartRouter();
  Client c(io_.get_executor());
  // Disconnect on a client that never connected returns without changing anything observable here.
  RunCo(io_, c.Disconnect());  // on a new session: harmless
  ASSERT_TRUE(Connect(c));
  RunCo(io_, c.Disconnect());
  EXPECT_FALSE(RunCo(io_, c.IsConnected()));
  // Only the host is cleared; with no host, reconnect cannot dial and fails with the connect
  // prefix.
  EXPECT_EQ(RunCo(io_, c.Host()), "");
  EXPECT_EQ(RunCo(io_, c.Username()), "admin");
  EXPECT_EQ(RunCo(io_, c.Password()), "secret");
  Status again = RunCo(io_, c.reconnect());
  ASSERT_FALSE(again);  // no host to dial
  EXPECT_EQ(again.error().message.rfind("could not connect to router os: ", 0), 0u);
}

// The login is read in one turn of the session's lock: a connect to another
// router queued behind the read cannot pair one router's host with the other
// router's password.
TEST_F(ClientTest, CurrentLoginIsReadInOneTurnOfTheLock) {
  StartRouter();
  routersim::Options other_options;
  // A second router on another loopback address with a different password, so a mixed login would
  // show up as host and password from different routers.
  other_options.address = "127.0.0.2";
  other_options.password = "other-secret";
  other_options.live_traffic = false;
  routersim::Simulator other(other_options);
  ASSERT_TRUE(other.Start());

  // Client::New gives a shared client, which the detached coroutines below use through c.
  auto c = Client::New(io_.get_executor());
  ASSERT_TRUE(Connect(*c));
  // A slow command holds the lock while the read and then the connect queue up.
  sim_->SetReplyDelay(std::chrono::milliseconds(300));
  std::optional<Login> read;
  Status switched;
  int done = 0;
  asio::co_spawn(
      io_,
      [&]() -> asio::awaitable<void> {
        std::vector<std::string> words{"/ip/address/print"};
        co_await c->Run(std::move(words));
        ++done;
      },
      asio::detached);
  asio::co_spawn(
      io_,
      [&]() -> asio::awaitable<void> {
        read = co_await c->CurrentLogin();
        ++done;
      },
      asio::detached);
  asio::co_spawn(
      io_,
      [&]() -> asio::awaitable<void> {
        switched = co_await c->Connect("127.0.0.2", other.port(), "admin", "other-secret", false);
        ++done;
      },
      asio::detached);
  // io_.restart is needed after RunCo stopped the context, and run_one is repeated until all three
  // coroutines have counted themselves done.
  io_.restart();
  while (done < 3 && io_.run_one() > 0) {
  }
  ASSERT_EQ(done, 3);
  ASSERT_TRUE(switched) << switched.error().message;
  ASSERT_TRUE(read);
  // The read ran before the queued connect, so all three fields come from the first router, taken
  // in one turn of the lock.
  EXPECT_EQ(read->host, "127.0.0.1");
  EXPECT_EQ(read->username, "admin");
  EXPECT_EQ(read->password, "secret");

  const Login now = RunCo(io_, c->CurrentLogin());
  EXPECT_EQ(now.host, "127.0.0.2");
  EXPECT_EQ(now.password, "other-secret");
}

TEST_F(ClientTest, SilentRouterSurfacesAsTimeout) {
  StartRouter();
  TransportOptions quick;
  // A short command timeout keeps the silent-router case quick.
  quick.command_timeout = std::chrono::milliseconds(300);
  Client c(io_.get_executor(), quick);
  ASSERT_TRUE(Connect(c));
  sim_->SetSilent(true);
  RunResult r = Run(c, {"/ip/address/print"});
  ASSERT_TRUE(r.error);
  EXPECT_NE(r.error->message.find("i/o timeout"), std::string::npos) << r.error->message;
  // Unlike a trap, a timeout ends the session: the client is no longer connected.
  EXPECT_FALSE(RunCo(io_, c.IsConnected()));
}

// 8 callers each run 5 add-then-print pairs concurrently. A print whose single row does not match
// its own name, or whose .id differs from the id its add returned, means replies were mixed
// between callers.
TEST_F(ClientTest, ConcurrentCallersNeverInterleave) {
  StartRouter();
  sim_->SetReplyDelay(std::chrono::milliseconds(2));
  auto c = Client::New(io_.get_executor());
  ASSERT_TRUE(Connect(*c));
  sim_->ClearCommands();

  constexpr int kCallers = 8;
  constexpr int kEach = 5;
  std::vector<std::string> failures;
  int done = 0;
  for (int i = 0; i < kCallers; ++i) {
    asio::co_spawn(
        io_,
        [&, i]() -> asio::awaitable<void> {
          for (int k = 0; k < kEach; ++k) {
            const std::string name = "pool-" + std::to_string(i) + "-" + std::to_string(k);
            std::vector<std::string> add_words{"/ip/pool/add", "=name=" + name, "=ranges=10.0.0.1"};
            RunResult add = co_await c->Run(std::move(add_words));
            if (!add.ok()) failures.push_back(add.error->message);
            std::vector<std::string> print_words{"/ip/pool/print", "?name=" + name};
            RunResult got = co_await c->Run(std::move(print_words));
            if (got.reply.re.size() != 1 || got.reply.re[0].Get("name") != name ||
                got.reply.re[0].Get(".id") != add.reply.done.Get("ret")) {
              failures.push_back("reply mixed up for " + name);
            }
          }
          ++done;
        },
        asio::detached);
  }
  io_.restart();
  while (done < kCallers && io_.run_one() > 0) {
  }
  EXPECT_EQ(done, kCallers);
  // gtest builds the streamed message only when the check fails, so front() is only reached when
  // failures is non-empty.
  EXPECT_TRUE(failures.empty()) << failures.front();
  // Whole commands arrived one after another, each add followed by its print.
  const auto log = sim_->Commands();
  // 8 callers times 5 pairs times 2 commands gives 80 logged commands and 40 pools in the table.
  ASSERT_EQ(log.size(), static_cast<std::size_t>(2 * kCallers * kEach));
  EXPECT_EQ(sim_->Table("/ip/pool").size(), static_cast<std::size_t>(kCallers * kEach));
}

}  // namespace
}  // namespace corvane::routeros
