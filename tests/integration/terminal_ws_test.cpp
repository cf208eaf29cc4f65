// The router terminal of the real executable: a real WebSocket client over
// loopback, and the simulator router serving its API and its SSH console on
// port 22 of a loopback address of its own, which is where the terminal dials.
//
// Port 22 needs root (tests run as root). Each test takes its own address, so
// that test cases running side by side never compete for one port 22.
//
// No host key is trusted before an admin confirms it: a test that wants a
// shell first meets the router's key, as the page does, and confirms it
// (ConfirmHostKey).
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <fstream>
#include <functional>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <boost/json.hpp>

#include "common/crypto.h"
#include "corvane_process.h"
#include "http_client.h"
#include "routersim/simulator.h"
#include "ssh/known_hosts.h"
#include "ws_client.h"

namespace corvane::itest {
namespace {

namespace json = boost::json;

constexpr std::string_view kPath = "/ws/terminal";
constexpr std::string_view kPassword = "pw-5517";
constexpr std::string_view kPrompt = "[admin@MikroTik] > ";

struct Frame {
  std::string type;
  std::string data;
  bool has_data = false;
  std::string fingerprint;  // of a "host-key" frame
};

Frame ParseFrame(const std::string& text) {
  EXPECT_FALSE(text.empty());
  EXPECT_EQ(text.back(), '\n') << text;
  boost::system::error_code ec;
  json::value v = json::parse(text, ec);
  if (ec || !v.is_object()) {
    ADD_FAILURE() << "not a JSON object: " << text;
    return {};
  }
  Frame f;
  const json::object& o = v.as_object();
  if (const auto* t = o.if_contains("type"); t && t->is_string()) f.type = t->as_string();
  if (const auto* d = o.if_contains("data"); d && d->is_string()) {
    f.data = d->as_string();
    f.has_data = true;
  }
  if (const auto* k = o.if_contains("fingerprint"); k && k->is_string()) {
    f.fingerprint = k->as_string();
  }
  return f;
}

std::string ReadFile(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

// The fingerprint of a key the simulator presents, as OpenSSH shows it.
std::string FingerprintOf(const routersim::ConsoleHostKey& key) {
  auto blob = Base64Decode(key.base64);
  EXPECT_TRUE(blob) << key.base64;
  return ssh::Fingerprint(ssh::HostKey{key.type, blob ? *blob : std::string()});
}

std::string InputFrame(std::string_view data) {
  json::object o;
  o["type"] = "input";
  o["data"] = data;
  return json::serialize(o);
}

// 127.22.x.y, fixed for each test by its name.
std::string AddressForThisTest() {
  const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
  const size_t h =
      std::hash<std::string>{}(std::string(info->test_suite_name()) + "." + info->name());
  return "127.22." + std::to_string((h >> 8) % 256) + "." + std::to_string(h % 254 + 1);
}

class TerminalTest : public ::testing::Test {
 protected:
  void SetUp() override {
    address_ = AddressForThisTest();
    StartSimulator(true);
    auto server = Server::Start(sandbox_);
    ASSERT_TRUE(server) << server.error().message;
    server_ = std::move(*server);
  }

  void StartSimulator(bool with_ssh) {
    routersim::Options o;
    o.address = address_;
    o.password = std::string(kPassword);
    o.live_traffic = false;
    if (with_ssh) o.ssh_port = 22;
    sim_ = std::make_unique<routersim::Simulator>(o);
    auto st = sim_->Start();
    ASSERT_TRUE(st) << "cannot serve the simulator router with its SSH console on " << address_
                    << ":22 (the terminal tests need root and a free port 22): "
                    << st.error().message;
  }

  void ConnectRouter() {
    const std::string body = R"({"host":")" + address_ + R"(","port":)" +
                             std::to_string(sim_->port()) + R"(,"username":"admin","password":")" +
                             std::string(kPassword) + R"("})";
    auto r = Exchange(server_->port(), Request("POST", "/api/auth/connect", {}, body));
    ASSERT_TRUE(r) << r.error().message;
    ASSERT_EQ(r->status, 200) << r->body;
  }

  void Open(WebSocketClient& ws) {
    auto hs = ws.Connect(server_->port(), kPath);
    ASSERT_TRUE(hs) << hs.error().message;
    ASSERT_EQ(hs->status, 101) << hs->body;
  }

  // Output frames until their text contains `needle`; every frame read is kept
  // in `frames`.
  std::string ReadOutputUntil(WebSocketClient& ws, std::string_view needle,
                              std::vector<Frame>* frames = nullptr) {
    std::string output;
    while (output.find(needle) == std::string::npos) {
      auto text = ws.Read();
      if (!text) {
        ADD_FAILURE() << "read: " << text.error().message << "; output so far: " << output;
        return output;
      }
      Frame f = ParseFrame(*text);
      if (frames) frames->push_back(f);
      if (f.type != "output") {
        ADD_FAILURE() << "expected output, got " << *text;
        return output;
      }
      output += f.data;
    }
    return output;
  }

  // The single error frame of a refused terminal, after which the server closes.
  std::string ReadErrorAndClose(WebSocketClient& ws) {
    auto text = ws.Read();
    if (!text) {
      ADD_FAILURE() << "read: " << text.error().message;
      return {};
    }
    Frame f = ParseFrame(*text);
    EXPECT_EQ(f.type, "error") << *text;
    std::vector<std::string> more;
    EXPECT_TRUE(ws.WaitForClose(kWsWait, &more));
    EXPECT_TRUE(more.empty());
    return f.data;
  }

  // The "host-key" frame of a terminal to a router whose key is not pinned,
  // after which the server closes; its fingerprint.
  std::string ReadHostKeyAndClose(WebSocketClient& ws) {
    auto text = ws.Read();
    if (!text) {
      ADD_FAILURE() << "read: " << text.error().message;
      return {};
    }
    const Frame f = ParseFrame(*text);
    EXPECT_EQ(*text, "{\"fingerprint\":\"" + f.fingerprint + "\",\"type\":\"host-key\"}\n");
    std::vector<std::string> more;
    EXPECT_TRUE(ws.WaitForClose(kWsWait, &more));
    EXPECT_TRUE(more.empty());
    return f.fingerprint;
  }

  Response PinHostKey(std::string_view fingerprint) {
    const std::string body = R"({"host":")" + address_ + R"(","port":22,"fingerprint":")" +
                             std::string(fingerprint) + R"("})";
    auto r = Exchange(server_->port(), Request("POST", "/api/ssh-host-keys", {}, body));
    if (!r) {
      ADD_FAILURE() << r.error().message;
      return {};
    }
    return *r;
  }

  // What an admin does on the first terminal to the router: reads the key it
  // presented and confirms it. The fingerprint confirmed.
  std::string ConfirmHostKey() {
    WebSocketClient ws;
    Open(ws);
    const std::string fingerprint = ReadHostKeyAndClose(ws);
    const Response pinned = PinHostKey(fingerprint);
    EXPECT_EQ(pinned.status, 204) << pinned.body;
    return fingerprint;
  }

  std::filesystem::path KnownHosts() const { return sandbox_.DataDir() / "known_hosts"; }

  std::string address_;
  Sandbox sandbox_;
  std::unique_ptr<routersim::Simulator> sim_;
  std::unique_ptr<Server> server_;
};

TEST_F(TerminalTest, WithoutRouterSendsOneErrorAndCloses) {
  WebSocketClient ws;
  Open(ws);
  auto text = ws.Read();
  ASSERT_TRUE(text) << text.error().message;
  EXPECT_EQ(*text, "{\"data\":\"not connected to router\",\"type\":\"error\"}\n");
  std::vector<std::string> more;
  EXPECT_TRUE(ws.WaitForClose(kWsWait, &more));
  EXPECT_TRUE(more.empty());
  EXPECT_TRUE(sim_->Console()->Sessions().empty());
}

TEST_F(TerminalTest, ForeignOriginIsRefusedBeforeAnySsh) {
  ConnectRouter();
  WebSocketClient ws;
  auto hs = ws.Connect(server_->port(), kPath, {{"Origin", "http://evil.example"}});
  ASSERT_TRUE(hs) << hs.error().message;
  EXPECT_EQ(hs->status, 403);
  EXPECT_TRUE(sim_->Console()->Sessions().empty());
  EXPECT_FALSE(std::filesystem::exists(KnownHosts()));
}

TEST_F(TerminalTest, ShellSessionFromPromptToExit) {
  ConnectRouter();
  ConfirmHostKey();
  WebSocketClient ws;
  Open(ws);
  ReadOutputUntil(ws, kPrompt);

  const auto sessions = sim_->Console()->Sessions();
  ASSERT_EQ(sessions.size(), 2u);
  EXPECT_EQ(sessions[1].user, "admin");
  EXPECT_EQ(sessions[1].term, "vt100");
  EXPECT_EQ(sessions[1].columns, 220);
  EXPECT_EQ(sessions[1].rows, 50);
  EXPECT_EQ(sessions[1].width_pixels, 1760);
  EXPECT_EQ(sessions[1].height_pixels, 400);
  EXPECT_TRUE(sessions[1].shell);

  // Only "input" frames reach the shell, byte for byte.
  ASSERT_TRUE(ws.WriteText(R"({"type":"resize","data":"80x24"})"));
  ASSERT_TRUE(ws.WriteText("not json"));
  ASSERT_TRUE(ws.WriteText(R"({"type":"input","data":7})"));
  ASSERT_TRUE(ws.WriteText(InputFrame("/system resource print\r\n")));
  const std::string output = ReadOutputUntil(ws, kPrompt);
  EXPECT_NE(output.find("uptime: "), std::string::npos) << output;
  EXPECT_EQ(sim_->Console()->Received(), "/system resource print\r\n");

  // A script run from the console runs on the router.
  sim_->Add("/system/script", {{"name", "hello"}, {"source", ":log info hi"}});
  ASSERT_TRUE(ws.WriteText(InputFrame("/system script run name=hello\r\n")));
  ReadOutputUntil(ws, kPrompt);
  int runs = -1;
  for (const auto& script : sim_->Table("/system/script")) {
    if (script.Get("name") == "hello") runs = std::stoi(script.Get("run-count"));
  }
  EXPECT_EQ(runs, 1);

  // The shell ends: one "disconnect", and the socket stays open for the browser
  // to close.
  ASSERT_TRUE(ws.WriteText(InputFrame("/quit\r\n")));
  std::vector<Frame> frames;
  for (;;) {
    auto text = ws.Read();
    ASSERT_TRUE(text) << text.error().message;
    frames.push_back(ParseFrame(*text));
    if (frames.back().type != "output") break;
  }
  EXPECT_EQ(frames.back().type, "disconnect");
  EXPECT_FALSE(frames.back().has_data);
  ASSERT_TRUE(ws.WriteText(InputFrame("/system resource print\r\n")));
  EXPECT_TRUE(ws.Close());
}

// An admin made a seller keeps no shell: the role change ends the admin's
// sessions, and the open terminal closes with them.
TEST_F(TerminalTest, ADemotedAdminsTerminalCloses) {
  server_.reset();
  for (const char* name : {"root", "ann"}) {
    RunOptions add;
    add.args = {"-action", "add-operator", "-name", name, "-role", "admin"};
    add.stdin_text = "admin-pass-3141\n";
    auto added = RunToExit(sandbox_, add);
    ASSERT_TRUE(added) << added.error().message;
    ASSERT_EQ(added->Wait(std::chrono::seconds(10)), 0) << added->Stderr();
  }
  RunOptions run;
  run.args = {"-trust-local=false"};
  auto server = Server::Start(sandbox_, run);
  ASSERT_TRUE(server) << server.error().message;
  server_ = std::move(*server);
  const auto sign_in = [&](const char* name) {
    auto r = Exchange(server_->port(), Request("POST", "/api/session", {},
                                               std::string(R"({"name":")") + name +
                                                   R"(","password":"admin-pass-3141"})"));
    EXPECT_TRUE(r && r->status == 200);
    const std::string set = r ? r->Header("Set-Cookie").value_or("") : "";
    return Headers{{"Cookie", set.substr(0, set.find(';'))}};
  };
  const Headers root = sign_in("root");
  const Headers ann = sign_in("ann");
  const std::string body = R"({"host":")" + address_ + R"(","port":)" +
                           std::to_string(sim_->port()) + R"(,"username":"admin","password":")" +
                           std::string(kPassword) + R"("})";
  auto connected = Exchange(server_->port(), Request("POST", "/api/auth/connect", ann, body));
  ASSERT_TRUE(connected && connected->status == 200);
  {
    WebSocketClient first;
    auto hs = first.Connect(server_->port(), kPath, ann);
    ASSERT_TRUE(hs && hs->status == 101);
    const std::string fingerprint = ReadHostKeyAndClose(first);
    auto pinned = Exchange(server_->port(),
                           Request("POST", "/api/ssh-host-keys", ann,
                                   R"({"host":")" + address_ + R"(","port":22,"fingerprint":")" +
                                       fingerprint + R"("})"));
    ASSERT_TRUE(pinned && pinned->status == 204);
  }
  WebSocketClient ws;
  auto hs = ws.Connect(server_->port(), kPath, ann);
  ASSERT_TRUE(hs && hs->status == 101);
  ReadOutputUntil(ws, kPrompt);

  auto ops = Exchange(server_->port(), Request("GET", "/api/operators", root));
  ASSERT_TRUE(ops && ops->status == 200);
  const std::size_t at = ops->body.find(R"(,"name":"ann")");
  ASSERT_NE(at, std::string::npos) << ops->body;
  const std::size_t id_at = ops->body.rfind(R"("id":)", at);
  const std::string id = ops->body.substr(id_at + 5, at - id_at - 5);
  auto demoted = Exchange(server_->port(),
                          Request("PUT", "/api/operators/" + id, root, R"({"role":"seller"})"));
  ASSERT_TRUE(demoted && demoted->status == 200);
  EXPECT_TRUE(ws.WaitForClose(kWsWait));
}

TEST_F(TerminalTest, LongOutputArrivesInFramesOfAtMost4096Bytes) {
  ConnectRouter();
  ConfirmHostKey();
  WebSocketClient ws;
  Open(ws);
  ReadOutputUntil(ws, kPrompt);
  ASSERT_TRUE(ws.WriteText(InputFrame("/log print\r\n")));
  std::vector<Frame> frames;
  const std::string output = ReadOutputUntil(ws, "number 200\r\n" + std::string(kPrompt), &frames);
  EXPECT_GE(output.size(), 10000u);
  EXPECT_GE(frames.size(), 3u);
  for (const Frame& f : frames) EXPECT_LE(f.data.size(), 4096u);
}

// The first terminal to a router stops at its host key, before any password
// leaves, and so does every one after it until an admin confirms the key;
// then the shell opens, and keeps opening after a restart.
TEST_F(TerminalTest, HostKeyIsConfirmedBeforeAnyPasswordIsSent) {
  ConnectRouter();
  std::vector<std::string> presented;
  for (const auto& key : sim_->Console()->HostKeys()) presented.push_back(FingerprintOf(key));
  std::string fingerprint;
  for (int attempt = 0; attempt < 2; ++attempt) {
    WebSocketClient ws;
    Open(ws);
    fingerprint = ReadHostKeyAndClose(ws);
    EXPECT_NE(std::find(presented.begin(), presented.end(), fingerprint), presented.end())
        << fingerprint;
  }
  auto sessions = sim_->Console()->Sessions();
  ASSERT_EQ(sessions.size(), 2u);
  for (const auto& session : sessions) {
    EXPECT_EQ(session.password_attempts, 0);
    EXPECT_TRUE(session.user.empty());
  }

  EXPECT_EQ(PinHostKey(fingerprint).status, 204);
  for (int start = 0; start < 2; ++start) {
    if (start == 1) {
      server_.reset();
      auto server = Server::Start(sandbox_);
      ASSERT_TRUE(server) << server.error().message;
      server_ = std::move(*server);
      ConnectRouter();
    }
    WebSocketClient ws;
    Open(ws);
    ReadOutputUntil(ws, kPrompt);
    EXPECT_TRUE(ws.Close());
  }
  sessions = sim_->Console()->Sessions();
  ASSERT_EQ(sessions.size(), 4u);
  EXPECT_EQ(sessions[2].user, "admin");
  EXPECT_EQ(sessions[2].password_attempts, 1);
  // The keys live in the database: no file is written beside it.
  EXPECT_FALSE(std::filesystem::exists(KnownHosts()));
}

// A key other than the pinned one is refused naming both, and nothing of the
// login is sent; confirming the new key lets the terminal in again.
TEST_F(TerminalTest, ChangedHostKeyIsRefusedNamingBothKeys) {
  ConnectRouter();
  const std::string pinned = ConfirmHostKey();
  sim_->Console()->UseAlternateHostKeys(true);
  std::string error;
  {
    WebSocketClient ws;
    Open(ws);
    error = ReadErrorAndClose(ws);
  }
  std::string presented;
  for (const auto& key : sim_->Console()->HostKeys()) {
    const std::string fingerprint = FingerprintOf(key);
    if (error.find(fingerprint) != std::string::npos) presented = fingerprint;
  }
  ASSERT_FALSE(presented.empty()) << error;
  EXPECT_EQ(error, "SSH connection failed: the router's SSH host key changed: it presents " +
                       presented + ", but " + pinned + " is pinned for " + address_ +
                       ":22; confirm the new one only if the router's host key was replaced on "
                       "purpose");
  const auto sessions = sim_->Console()->Sessions();
  ASSERT_EQ(sessions.size(), 2u);
  EXPECT_EQ(sessions[1].password_attempts, 0) << "a password went to an unknown key";

  EXPECT_EQ(PinHostKey(presented).status, 204);
  WebSocketClient ws;
  Open(ws);
  ReadOutputUntil(ws, kPrompt);
  auto audit = Exchange(server_->port(), Request("GET", "/api/audit?action=ssh-host-key-repin"));
  ASSERT_TRUE(audit) << audit.error().message;
  EXPECT_NE(audit->body.find(address_ + ":22 " + presented + ", replacing " + pinned),
            std::string::npos)
      << audit->body;
}

// Routers whose keys an older version recorded in known_hosts stay trusted:
// the file is imported at start, whichever of the router's key types it
// holds, and renamed so that it is read only once.
TEST_F(TerminalTest, KnownHostsOfOlderVersionsStayTrusted) {
  server_.reset();
  const auto keys = sim_->Console()->HostKeys();
  ASSERT_GE(keys.size(), 2u);
  for (const auto& key : keys) {
    SCOPED_TRACE(key.type);
    testing::TempDir elsewhere("corvane-itest-data");
    const std::filesystem::path dir = elsewhere.path() / "state";
    std::filesystem::create_directories(dir);
    const std::string line = address_ + " " + key.type + " " + key.base64 + "\n";
    std::ofstream(dir / "known_hosts", std::ios::binary) << line;
    auto server = Server::Start(sandbox_, RunOptions().Args({"-data-dir", dir.string()}));
    ASSERT_TRUE(server) << server.error().message;
    server_ = std::move(*server);
    ConnectRouter();
    WebSocketClient ws;
    Open(ws);
    ReadOutputUntil(ws, kPrompt);
    EXPECT_TRUE(ws.Close());
    EXPECT_FALSE(std::filesystem::exists(dir / "known_hosts"));
    EXPECT_EQ(ReadFile(dir / "known_hosts.imported"), line);
    server_.reset();
  }
}

// The confirmation's input is checked like every host the API takes.
TEST_F(TerminalTest, HostKeyConfirmationRefusesBadInput) {
  const std::string fingerprint = "SHA256:47DEQpj8HBSa+/TImW+5JCeuQeRkm5NMpJWZG3hSuFU";
  const struct {
    std::string body;
    std::string message;
  } cases[] = {
      {"{", "invalid request body"},
      {R"({"host":5})", "invalid request body"},
      {R"({"fingerprint":")" + fingerprint + R"("})", "invalid host"},
      {R"({"host":"a b","fingerprint":")" + fingerprint + R"("})", "invalid host"},
      {R"({"host":"*.lan","fingerprint":")" + fingerprint + R"("})", "invalid host"},
      {R"({"host":"10.0.0.1","port":0,"fingerprint":")" + fingerprint + R"("})",
       "invalid port: want 1 to 65535"},
      {R"({"host":"10.0.0.1","port":65536,"fingerprint":")" + fingerprint + R"("})",
       "invalid port: want 1 to 65535"},
      {R"({"host":"10.0.0.1","port":"22","fingerprint":")" + fingerprint + R"("})",
       "invalid request body"},
      {R"({"host":"10.0.0.1"})", "invalid fingerprint: want SHA256: and 43 Base64 characters"},
      {R"({"host":"10.0.0.1","fingerprint":"SHA256:abc"})",
       "invalid fingerprint: want SHA256: and 43 Base64 characters"},
      {R"({"host":"10.0.0.1","fingerprint":"MD5:47DEQpj8HBSa+/TImW+5JCeuQeRkm5NMpJWZG3hSuFU"})",
       "invalid fingerprint: want SHA256: and 43 Base64 characters"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.body);
    auto r = Exchange(server_->port(), Request("POST", "/api/ssh-host-keys", {}, c.body));
    ASSERT_TRUE(r) << r.error().message;
    EXPECT_EQ(r->status, 400);
    EXPECT_EQ(r->body, R"({"message":")" + c.message + R"("})");
  }
  // No port is the terminal's, 22; an IPv6 address may come in brackets.
  const std::string hosts[] = {"router.lan", "[fe80::1]"};
  for (const std::string& host : hosts) {
    auto r = Exchange(server_->port(), Request("POST", "/api/ssh-host-keys", {},
                                               R"({"host":")" + host + R"(","fingerprint":")" +
                                                   fingerprint + R"("})"));
    ASSERT_TRUE(r) << r.error().message;
    EXPECT_EQ(r->status, 204) << r->body;
  }
  auto audit = Exchange(server_->port(), Request("GET", "/api/audit?action=ssh-host-key-pin"));
  ASSERT_TRUE(audit) << audit.error().message;
  EXPECT_NE(audit->body.find("router.lan:22 " + fingerprint), std::string::npos) << audit->body;
  EXPECT_NE(audit->body.find("[fe80::1]:22 " + fingerprint), std::string::npos) << audit->body;
}

TEST_F(TerminalTest, LoginFailuresAreConnectionErrorsAndLeaveTheSession) {
  ConnectRouter();
  ConfirmHostKey();
  // The API session stays logged in while the router's password changes.
  for (const auto& user : sim_->Table("/user")) {
    if (user.Get("name") == "admin") sim_->Set("/user", user.Get(".id"), {{"password", "changed"}});
  }
  {
    WebSocketClient ws;
    Open(ws);
    const std::string error = ReadErrorAndClose(ws);
    EXPECT_TRUE(error.starts_with("SSH connection failed: ")) << error;
  }
  auto status = Exchange(server_->port(), Request("GET", "/api/auth/status"));
  ASSERT_TRUE(status) << status.error().message;
  EXPECT_NE(status->body.find("\"connected\":true"), std::string::npos) << status->body;
}

// Past the cap the upgrade is refused with the API's error body, before any
// SSH; a terminal that closes makes room again.
TEST_F(TerminalTest, FifthTerminalIsRefusedUntilOneCloses) {
  ConnectRouter();
  ConfirmHostKey();
  std::vector<std::unique_ptr<WebSocketClient>> open;
  for (int i = 0; i < 4; ++i) {
    open.push_back(std::make_unique<WebSocketClient>());
    Open(*open.back());
    ReadOutputUntil(*open.back(), kPrompt);
  }
  WebSocketClient fifth;
  auto refused = fifth.Connect(server_->port(), kPath);
  ASSERT_TRUE(refused) << refused.error().message;
  EXPECT_EQ(refused->status, 503);
  EXPECT_EQ(refused->body, R"({"message":"too many terminals open"})");
  EXPECT_EQ(sim_->Console()->Sessions().size(), 5u);  // the four and the confirmation's

  EXPECT_TRUE(open.front()->Close());
  int status = 0;
  WebSocketClient again;
  for (int attempt = 0; attempt < 50 && status != 101; ++attempt) {
    if (attempt > 0) std::this_thread::sleep_for(std::chrono::milliseconds(100));
    auto hs = again.Connect(server_->port(), kPath);
    ASSERT_TRUE(hs) << hs.error().message;
    status = hs->status;
  }
  ASSERT_EQ(status, 101);
  ReadOutputUntil(again, kPrompt);
}

// Input that the router does not take piles up only to 1 MiB; past that the
// terminal closes with an error frame instead of holding more.
TEST_F(TerminalTest, InputBeyondOneMebibyteClosesTheTerminal) {
  ConnectRouter();
  ConfirmHostKey();
  WebSocketClient ws;
  Open(ws);
  ReadOutputUntil(ws, kPrompt);
  // The router stops reading: its flow-control window (about 1.2 MB) runs out
  // and the rest waits in the terminal's queue.
  sim_->Console()->HoldInput(true);
  const std::string frame = InputFrame(std::string(std::size_t{256} * 1024, 'x'));
  for (int i = 0; i < 12; ++i) {
    if (!ws.WriteText(frame)) break;  // the server may have closed already
  }
  const std::string error = ReadErrorAndClose(ws);
  EXPECT_EQ(error, "terminal closed: more than 1 MiB of input was waiting for the router");
}

// Anything that accepts on the router's port 22 and then says nothing: the
// terminal's SSH set-up waits on it only for a bounded time.
class SilentListener {
 public:
  explicit SilentListener(const std::string& address) {
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(22);
    ::inet_pton(AF_INET, address.c_str(), &addr.sin_addr);
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    const int one = 1;
    ::setsockopt(fd_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    if (::bind(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
        ::listen(fd_, 4) != 0) {
      ADD_FAILURE() << "listen on " << address << ":22: " << std::strerror(errno);
    }
  }
  ~SilentListener() {
    if (peer_ >= 0) ::close(peer_);
    if (fd_ >= 0) ::close(fd_);
  }
  SilentListener(const SilentListener&) = delete;
  SilentListener& operator=(const SilentListener&) = delete;

  // Takes the next connection and keeps it open, silent; false if none came.
  bool Accept(std::chrono::milliseconds timeout) {
    pollfd pfd{fd_, POLLIN, 0};
    if (::poll(&pfd, 1, static_cast<int>(timeout.count())) <= 0) return false;
    peer_ = ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
    return peer_ >= 0;
  }

  // True when the accepted connection's other end closes it in time; what it
  // sent meanwhile (its SSH greeting) is read and dropped.
  bool WaitForPeerClose(std::chrono::milliseconds timeout) {
    const auto end = std::chrono::steady_clock::now() + timeout;
    for (;;) {
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
          end - std::chrono::steady_clock::now());
      if (left.count() <= 0) return false;
      pollfd pfd{peer_, POLLIN, 0};
      if (::poll(&pfd, 1, static_cast<int>(left.count())) <= 0) return false;
      char buf[4096];
      if (::recv(peer_, buf, sizeof buf, 0) <= 0) return true;
    }
  }

 private:
  int fd_ = -1;
  int peer_ = -1;
};

TEST_F(TerminalTest, SilentSshPortIsLeftAsSoonAsTheBrowserLeaves) {
  sim_.reset();
  StartSimulator(false);
  SilentListener port22(address_);
  ConnectRouter();
  WebSocketClient ws;
  Open(ws);
  ASSERT_TRUE(port22.Accept(std::chrono::seconds(10)));
  EXPECT_TRUE(ws.Close());
  // Well inside the 15 s the set-up would otherwise be given.
  EXPECT_TRUE(port22.WaitForPeerClose(std::chrono::seconds(8)));
}

TEST_F(TerminalTest, SilentSshPortFailsTheTerminalAtTheSetUpTimeout) {
  // Again with the set-up's allowance shortened from its default 15 s.
  server_.reset();
  auto server = Server::Start(sandbox_, RunOptions().Args({"-ssh-setup-timeout", "2s"}));
  ASSERT_TRUE(server) << server.error().message;
  server_ = std::move(*server);
  sim_.reset();
  StartSimulator(false);
  SilentListener port22(address_);
  ConnectRouter();
  WebSocketClient ws;
  Open(ws);
  ASSERT_TRUE(port22.Accept(std::chrono::seconds(10)));
  const auto opened = std::chrono::steady_clock::now();
  auto text = ws.Read(std::chrono::seconds(20));
  ASSERT_TRUE(text) << text.error().message;
  const Frame f = ParseFrame(*text);
  EXPECT_EQ(f.type, "error");
  EXPECT_EQ(f.data, "SSH connection failed: ssh: handshake failed: i/o timeout");
  EXPECT_LT(std::chrono::steady_clock::now() - opened, std::chrono::seconds(12))
      << "the 2 s set-up allowance was not the one applied";
  EXPECT_TRUE(ws.WaitForClose());
  EXPECT_TRUE(port22.WaitForPeerClose(std::chrono::seconds(5)));
}

TEST_F(TerminalTest, RouterWithoutSshIsAConnectionError) {
  sim_.reset();
  StartSimulator(false);
  ConnectRouter();
  WebSocketClient ws;
  Open(ws);
  const std::string error = ReadErrorAndClose(ws);
  EXPECT_EQ(error, "SSH connection failed: dial tcp " + address_ +
                       ":22: connect: " + std::strerror(ECONNREFUSED));
  EXPECT_FALSE(std::filesystem::exists(KnownHosts()));
}

}  // namespace
}  // namespace corvane::itest
