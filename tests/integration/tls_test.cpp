// HTTPS serving and the listen address, against the real executable: the
// generated certificate (served, logged, kept, private), the operator's own
// certificate from the command line, the WebSockets over TLS, plain HTTP sent
// to the HTTPS port, and -listen.
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <regex>
#include <sstream>
#include <thread>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "corvane_process.h"
#include "http_client.h"
#include "support/files.h"
#include "support/temp_dir.h"
#include "support/test_pki.h"
#include "ws_client.h"

namespace corvane::itest {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;
using ::testing::StartsWith;
using namespace std::chrono_literals;
using corvane::testing::FileMode;
using corvane::testing::ReadBytes;
using corvane::testing::Eventually;

namespace fs = std::filesystem;

// The fingerprint the server logged in the line straight after its start line.
std::string LoggedFingerprint(Server& server) {
  static const std::regex kFingerprintLine(
      R"(^\d{4}/\d\d/\d\d \d\d:\d\d:\d\d TLS certificate SHA-256 fingerprint: )"
      R"(((?:[0-9A-F]{2}:){31}[0-9A-F]{2})\n)");
  const std::string start = server.start_line() + "\n";
  std::string next;
  const bool logged = server.process().WaitForStderr(
      [&](const std::string& text) {
        const std::size_t at = text.find(start);
        if (at == std::string::npos) return false;
        next = text.substr(at + start.size());
        return next.find('\n') != std::string::npos;
      },
      kStartLimit);
  std::smatch match;
  if (!logged || !std::regex_search(next, match, kFingerprintLine)) {
    ADD_FAILURE() << "no fingerprint line after the start line [" << start
                  << "]; stderr: " << server.process().Stderr();
    return {};
  }
  return match[1].str();
}

// SHA-256 of the first certificate of a PEM file, computed here rather than
// by the code under test.
std::string FileFingerprint(const std::string& pem_file) {
  FILE* file = std::fopen(pem_file.c_str(), "r");
  if (file == nullptr) return {};
  X509* cert = PEM_read_X509(file, nullptr, nullptr, nullptr);
  std::fclose(file);
  std::string out = testing::CertificateSha256(cert);
  X509_free(cert);
  return out;
}

void ExpectHealthy(Connection& conn) {
  auto res = Exchange(conn, {"GET", "/api/health"});
  ASSERT_TRUE(res) << res.error().message;
  EXPECT_EQ(res->status, 200);
  EXPECT_EQ(res->body, R"({"status":"ok"})");
}

std::string ThisHost() {
  char name[256] = {};
  ::gethostname(name, sizeof name - 1);
  return name;
}

TEST(Tls, GeneratedCertificateIsServedLoggedAndKeptPrivate) {
  Sandbox sandbox;
  const fs::path cert = sandbox.DataDir() / "tls-cert.pem";
  const fs::path key = sandbox.DataDir() / "tls-key.pem";
  std::string first_fingerprint;
  std::string first_cert;
  std::string first_key;
  std::string expected_urls;
  for (int run = 0; run < 2; ++run) {
    SCOPED_TRACE(run == 0 ? "first start" : "second start");
    auto server = Server::Start(sandbox, RunOptions().Args({"-tls"}));
    ASSERT_TRUE(server) << server.error().message;
    const int port = (*server)->port();
    EXPECT_EQ((*server)->url(), "https://localhost:" + std::to_string(port));
    const std::string fingerprint = LoggedFingerprint(**server);
    ASSERT_FALSE(fingerprint.empty());

    EXPECT_EQ(FileMode(cert), 0600u);
    EXPECT_EQ(FileMode(key), 0600u);
    EXPECT_EQ(FileFingerprint(cert.string()), fingerprint);

    // Trusting exactly the kept certificate, a client that checks the name
    // accepts the server: what it serves is that certificate.
    auto conn = Connection::OpenTls("127.0.0.1", port,
                                    {.ca_file = cert.string(), .verify_name = "localhost"});
    ASSERT_TRUE(conn) << conn.error().message;
    EXPECT_EQ(conn->PeerFingerprint(), fingerprint);
    ExpectHealthy(*conn);

    expected_urls += (*server)->url() + "\n";
    ASSERT_TRUE(Eventually([&] { return sandbox.OpenedUrls() == expected_urls; }))
        << sandbox.OpenedUrls();

    (*server)->process().Drain();
    const std::string& err = (*server)->process().Stderr();
    if (run == 0) {
      first_fingerprint = fingerprint;
      first_cert = ReadBytes(cert);
      first_key = ReadBytes(key);
      EXPECT_THAT(err, HasSubstr("Created self-signed TLS certificate " + cert.string() +
                                 " (no certificate yet)"));
    } else {
      EXPECT_EQ(fingerprint, first_fingerprint);
      EXPECT_EQ(ReadBytes(cert), first_cert);
      EXPECT_EQ(ReadBytes(key), first_key);
      EXPECT_THAT(err, Not(HasSubstr("Created self-signed")));
    }
  }
  EXPECT_THAT(first_key, StartsWith("-----BEGIN PRIVATE KEY-----\n"));
}

// The generated certificate is valid for every name this machine answers to
// on its own; a browser elsewhere still warns until the operator trusts it.
TEST(Tls, GeneratedCertificateNamesThisMachine) {
  Sandbox sandbox;
  auto server = Server::Start(sandbox, RunOptions().Args({"-tls"}));
  ASSERT_TRUE(server) << server.error().message;
  const std::string cert = (sandbox.DataDir() / "tls-cert.pem").string();
  const std::string host = ThisHost();
  struct Case {
    std::string name;
    bool valid;
  };
  std::vector<Case> cases = {
      {"localhost", true},        {"127.0.0.1", true}, {"::1", true},
      {"corvane.example", false}, {"10.0.0.1", false},
  };
  if (!host.empty() && host.find('_') == std::string::npos) {
    cases.push_back({host, true});
    cases.push_back({host.substr(0, host.find('.')) + ".local", true});
  }
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto conn = Connection::OpenTls("127.0.0.1", (*server)->port(),
                                    {.ca_file = cert, .verify_name = c.name});
    EXPECT_EQ(static_cast<bool>(conn), c.valid) << (conn ? "" : conn.error().message);
  }
}

TEST(Tls, OwnCertificateChainAndKeyFromFlags) {
  for (const testing::KeyType type : {testing::KeyType::kP256, testing::KeyType::kRsa2048}) {
    SCOPED_TRACE(type == testing::KeyType::kP256 ? "P-256" : "RSA");
    testing::TempDir pki_dir("corvane-itest-pki");
    auto pki = testing::MakeTestPki(pki_dir.path().string(), {.key_type = type});
    ASSERT_TRUE(pki) << pki.error().message;
    // The server certificate followed by its issuer, as a CA hands them out.
    const std::string chain = pki_dir.File("chain.pem");
    std::ofstream(chain) << ReadBytes(pki->server_cert) << ReadBytes(pki->ca_cert);

    Sandbox sandbox;
    auto server = Server::Start(
        sandbox, RunOptions().Args({"-tls", "-tls-cert", chain, "-tls-key=" + pki->server_key}));
    ASSERT_TRUE(server) << server.error().message;
    const std::string fingerprint = LoggedFingerprint(**server);
    EXPECT_EQ(fingerprint, FileFingerprint(pki->server_cert));

    auto conn = Connection::OpenTls("127.0.0.1", (*server)->port(),
                                    {.ca_file = pki->ca_cert, .verify_name = "localhost"});
    ASSERT_TRUE(conn) << conn.error().message;
    EXPECT_EQ(conn->PeerFingerprint(), fingerprint);
    ExpectHealthy(*conn);

    EXPECT_FALSE(fs::exists(sandbox.DataDir() / "tls-cert.pem"));
    EXPECT_FALSE(fs::exists(sandbox.DataDir() / "tls-key.pem"));
    (*server)->process().Drain();
    EXPECT_THAT((*server)->process().Stderr(), Not(HasSubstr("Created self-signed")));
  }
}

TEST(Tls, UnusableCertificateFlagsStopTheStart) {
  testing::TempDir pki_dir("corvane-itest-pki");
  auto pki = testing::MakeTestPki(pki_dir.path().string());
  ASSERT_TRUE(pki) << pki.error().message;
  testing::TempDir other_dir("corvane-itest-pki");
  auto other = testing::MakeTestPki(other_dir.path().string());
  ASSERT_TRUE(other) << other.error().message;
  const std::string cert = pki->server_cert;
  const std::string key = pki->server_key;
  const std::string missing = pki_dir.File("missing.pem");

  const struct {
    std::vector<std::string> args;
    std::string message;
  } cases[] = {
      {{"-tls", "-tls-cert", cert}, "-tls-cert needs -tls-key (the certificate's private key)"},
      {{"-tls", "-tls-key", key}, "-tls-key needs -tls-cert (the key's certificate)"},
      {{"-tls-cert", cert, "-tls-key", key}, "-tls-cert needs -tls"},
      {{"-tls", "-tls-cert", missing, "-tls-key", key},
       "certificate: open " + missing + ": no such file or directory"},
      {{"-tls", "-tls-cert", cert, "-tls-key", missing},
       "private key: open " + missing + ": no such file or directory"},
      {{"-tls", "-tls-cert", cert, "-tls-key", other->server_key},
       "private key " + other->server_key + " does not match certificate " + cert},
      {{"-tls", "-tls-cert", key, "-tls-key", key},
       "certificate " + key + ": no PEM certificate found"},
      {{"-tls", "-tls-cert", cert, "-tls-key", cert},
       "private key " + cert + ": no PEM private key found"},
  };
  for (const auto& c : cases) {
    std::string shown;
    for (const auto& a : c.args) shown += a + " ";
    SCOPED_TRACE(shown);
    Sandbox sandbox;
    auto p = RunToExit(sandbox, RunOptions().Args(c.args));
    ASSERT_TRUE(p) << p.error().message;
    EXPECT_EQ(p->Wait(0ms), 1) << p->Stderr();
    EXPECT_THAT(p->Stderr(), HasSubstr("failed to set up TLS: " + c.message + "\n"));
    EXPECT_THAT(p->Stderr(), Not(HasSubstr("Server starting")));
    EXPECT_FALSE(fs::exists(sandbox.DataDir() / "tls-cert.pem"));
  }
}

TEST(Tls, WebSocketsUpgradeOverTls) {
  Sandbox sandbox;
  auto server = Server::Start(sandbox, RunOptions().Args({"-tls"}));
  ASSERT_TRUE(server) << server.error().message;
  const int port = (*server)->port();
  const std::string origin = "https://127.0.0.1:" + std::to_string(port);
  // Without a router each stream sends its one error frame and closes.
  const struct {
    std::string path;
    Headers headers;
    std::string first;
  } cases[] = {
      {"/ws/voucher-stats", {}, "{\"type\":\"error\",\"data\":\"not connected to router\"}\n"},
      {"/ws/voucher-stats",
       {{"Origin", origin}},
       "{\"type\":\"error\",\"data\":\"not connected to router\"}\n"},
      {"/ws/terminal",
       {{"Origin", origin}},
       "{\"data\":\"not connected to router\",\"type\":\"error\"}\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path + (c.headers.empty() ? "" : " with Origin"));
    WebSocketClient ws(WebSocketClient::Transport::kTls);
    auto hs = ws.Connect(port, c.path, c.headers);
    ASSERT_TRUE(hs) << hs.error().message;
    ASSERT_EQ(hs->status, 101) << hs->body;
    auto frame = ws.Read();
    ASSERT_TRUE(frame) << frame.error().message;
    EXPECT_EQ(*frame, c.first);
    EXPECT_TRUE(ws.WaitForClose());
  }
  // A page of another origin is refused over TLS as over plain HTTP.
  WebSocketClient foreign(WebSocketClient::Transport::kTls);
  auto hs = foreign.Connect(port, "/ws/voucher-stats", {{"Origin", "https://evil.example"}});
  ASSERT_TRUE(hs) << hs.error().message;
  EXPECT_EQ(hs->status, 403);
}

// Plain HTTP on the HTTPS port is answered with one 400 that says why, never
// served: no API answer, no change made, and the connection ends.
TEST(Tls, PlainHttpToTheTlsPortIsRefused) {
  Sandbox sandbox;
  auto server = Server::Start(sandbox, RunOptions().Args({"-tls"}));
  ASSERT_TRUE(server) << server.error().message;
  const int port = (*server)->port();
  const Request requests[] = {
      {"GET", "/api/health"},
      {"GET", "/"},
      {"POST",
       "/api/router-profiles",
       {},
       R"({"name":"Shop","host":"127.0.0.1","username":"admin","password":"pw"})"},
  };
  for (const Request& r : requests) {
    SCOPED_TRACE(r.method + " " + r.target);
    auto conn = Connection::Open(port);
    ASSERT_TRUE(conn) << conn.error().message;
    ASSERT_TRUE(conn->Send(Serialize(r, port)));
    auto res = conn->Read();
    ASSERT_TRUE(res) << res.error().message;
    EXPECT_EQ(res->status, 400);
    EXPECT_EQ(res->body,
              "400 Bad Request: this server speaks HTTPS only; use an https:// address\n");
    EXPECT_TRUE(conn->WaitForClose(20s));
  }
  auto tls = Connection::OpenTls("127.0.0.1", port);
  ASSERT_TRUE(tls) << tls.error().message;
  auto listed = Exchange(*tls, {"GET", "/api/router-profiles"});
  ASSERT_TRUE(listed) << listed.error().message;
  EXPECT_EQ(listed->body, "[]\n");
}

bool CanConnect(const std::string& address, int port) {
  return static_cast<bool>(Connection::Open(address, port));
}

TEST(Tls, ListenAddressServesOnThatAddressOnly) {
  const struct {
    std::string address;
    bool tls;
    std::string url_host;
    std::string elsewhere;
  } cases[] = {
      {"127.0.0.3", false, "127.0.0.3", "127.0.0.1"},
      {"127.0.0.3", true, "127.0.0.3", "127.0.0.1"},
      {"::1", true, "[::1]", "127.0.0.1"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.address + (c.tls ? " with -tls" : ""));
    Sandbox sandbox;
    std::vector<std::string> args = {"-listen", c.address};
    if (c.tls) args.emplace_back("-tls");
    auto server = Server::Start(sandbox, RunOptions().Args(args));
    ASSERT_TRUE(server) << server.error().message;
    const int port = (*server)->port();
    EXPECT_GE(port, 8000);
    EXPECT_EQ((*server)->url(), std::string(c.tls ? "https://" : "http://") + c.url_host + ":" +
                                    std::to_string(port));

    auto conn = c.tls ? Connection::OpenTls(c.address, port) : Connection::Open(c.address, port);
    ASSERT_TRUE(conn) << conn.error().message;
    ExpectHealthy(*conn);
    EXPECT_FALSE(CanConnect(c.elsewhere, port));
    ASSERT_TRUE(Eventually([&] { return sandbox.OpenedUrls() == (*server)->url() + "\n"; }))
        << sandbox.OpenedUrls();
  }
}

TEST(Tls, UnusableListenAddressStopsTheStart) {
  const struct {
    std::string address;
    std::string message;
  } cases[] = {
      {"localhost",
       "invalid -listen address \"localhost\": not an IPv4 or IPv6 address (such as "
       "192.168.88.2 or ::1)"},
      {"127.0.0.1:8000", "invalid -listen address \"127.0.0.1:8000\": not an IPv4 or IPv6"},
      {"300.1.1.1", "invalid -listen address \"300.1.1.1\": not an IPv4 or IPv6"},
      {"[::1]", "invalid -listen address \"[::1]\": not an IPv4 or IPv6"},
      // A documentation address no interface of this machine has.
      {"192.0.2.1", "listen tcp 192.0.2.1:8000: "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.address);
    Sandbox sandbox;
    auto p = RunToExit(sandbox, RunOptions().Args({"-listen", c.address}));
    ASSERT_TRUE(p) << p.error().message;
    EXPECT_EQ(p->Wait(0ms), 1) << p->Stderr();
    EXPECT_THAT(p->Stderr(), HasSubstr(c.message));
    EXPECT_THAT(p->Stderr(), Not(HasSubstr("Server starting")));
  }
}

}  // namespace
}  // namespace corvane::itest
