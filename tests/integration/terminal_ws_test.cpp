// The router terminal of the real executable: a real WebSocket client over
// loopback, and the simulator router serving its API and its SSH console on
// port 22 of a loopback address of its own, which is where the terminal dials.
//
// Port 22 needs root (tests run as root). Each test takes its own address, so
// that test cases running side by side never compete for one port 22.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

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

#include "corvane_process.h"
#include "http_client.h"
#include "routersim/simulator.h"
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
  return f;
}

std::string ReadFile(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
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

  std::filesystem::path KnownHosts() const { return sandbox_.DataDir() / "known_hosts"; }

  std::string KnownHostsLine(const routersim::ConsoleHostKey& key) const {
    return address_ + " " + key.type + " " + key.base64 + "\n";
  }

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
  WebSocketClient ws;
  Open(ws);
  ReadOutputUntil(ws, kPrompt);

  const auto sessions = sim_->Console()->Sessions();
  ASSERT_EQ(sessions.size(), 1u);
  EXPECT_EQ(sessions[0].user, "admin");
  EXPECT_EQ(sessions[0].term, "vt100");
  EXPECT_EQ(sessions[0].columns, 220);
  EXPECT_EQ(sessions[0].rows, 50);
  EXPECT_EQ(sessions[0].width_pixels, 1760);
  EXPECT_EQ(sessions[0].height_pixels, 400);
  EXPECT_TRUE(sessions[0].shell);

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

TEST_F(TerminalTest, LongOutputArrivesInFramesOfAtMost4096Bytes) {
  ConnectRouter();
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

TEST_F(TerminalTest, FirstKeyIsRecordedAndThenTrusted) {
  ConnectRouter();
  {
    WebSocketClient ws;
    Open(ws);
    ReadOutputUntil(ws, kPrompt);
    EXPECT_TRUE(ws.Close());
  }
  const std::string recorded = ReadFile(KnownHosts());
  bool presented = false;
  for (const auto& key : sim_->Console()->HostKeys()) presented |= recorded == KnownHostsLine(key);
  EXPECT_TRUE(presented) << recorded;
  struct stat st {};
  ASSERT_EQ(::stat(KnownHosts().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0600u);

  WebSocketClient again;
  Open(again);
  ReadOutputUntil(again, kPrompt);
  EXPECT_EQ(ReadFile(KnownHosts()), recorded);
}

// The host keys are kept in the data directory the server was started with.
TEST_F(TerminalTest, KeysAreRecordedInTheDataDirectoryGiven) {
  server_.reset();
  testing::TempDir elsewhere("corvane-itest-data");
  const std::filesystem::path dir = elsewhere.path() / "state";
  auto server = Server::Start(sandbox_, RunOptions().Args({"-data-dir", dir.string()}));
  ASSERT_TRUE(server) << server.error().message;
  server_ = std::move(*server);
  ConnectRouter();
  WebSocketClient ws;
  Open(ws);
  ReadOutputUntil(ws, kPrompt);
  EXPECT_TRUE(ws.Close());

  const std::string recorded = ReadFile(dir / "known_hosts");
  bool presented = false;
  for (const auto& key : sim_->Console()->HostKeys()) presented |= recorded == KnownHostsLine(key);
  EXPECT_TRUE(presented) << recorded;
  EXPECT_FALSE(std::filesystem::exists(KnownHosts()));
}

TEST_F(TerminalTest, ChangedHostKeyIsRefusedAndFileKept) {
  ConnectRouter();
  {
    WebSocketClient ws;
    Open(ws);
    ReadOutputUntil(ws, kPrompt);
    EXPECT_TRUE(ws.Close());
  }
  const std::string recorded = ReadFile(KnownHosts());
  ASSERT_FALSE(recorded.empty());

  sim_->Console()->UseAlternateHostKeys(true);
  WebSocketClient ws;
  Open(ws);
  const std::string error = ReadErrorAndClose(ws);
  EXPECT_TRUE(error.starts_with("SSH connection failed: ")) << error;
  EXPECT_NE(error.find("does not match"), std::string::npos) << error;
  EXPECT_EQ(ReadFile(KnownHosts()), recorded);
  EXPECT_EQ(sim_->Console()->Sessions().size(), 2u);
  EXPECT_TRUE(sim_->Console()->Sessions()[1].user.empty()) << "logged in despite the key";
}

// A router offering keys of several types is trusted by whichever type was
// recorded, whatever the negotiation would pick by itself.
TEST_F(TerminalTest, RecordedKeyTypeIsAskedForFirst) {
  ConnectRouter();
  std::filesystem::create_directories(sandbox_.DataDir());
  const auto keys = sim_->Console()->HostKeys();
  ASSERT_GE(keys.size(), 2u);
  for (const auto& key : keys) {
    SCOPED_TRACE(key.type);
    const std::string line = KnownHostsLine(key);
    std::ofstream(KnownHosts(), std::ios::binary | std::ios::trunc) << line;
    WebSocketClient ws;
    Open(ws);
    ReadOutputUntil(ws, kPrompt);
    EXPECT_TRUE(ws.Close());
    EXPECT_EQ(ReadFile(KnownHosts()), line);
  }
}

TEST_F(TerminalTest, LoginFailuresAreConnectionErrorsAndLeaveTheSession) {
  ConnectRouter();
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
  EXPECT_EQ(sim_->Console()->Sessions().size(), 4u);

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

TEST_F(TerminalTest, SilentSshPortFailsTheTerminalWithinFifteenSeconds) {
  sim_.reset();
  StartSimulator(false);
  SilentListener port22(address_);
  ConnectRouter();
  WebSocketClient ws;
  Open(ws);
  ASSERT_TRUE(port22.Accept(std::chrono::seconds(10)));
  auto text = ws.Read(std::chrono::seconds(25));
  ASSERT_TRUE(text) << text.error().message;
  const Frame f = ParseFrame(*text);
  EXPECT_EQ(f.type, "error");
  EXPECT_EQ(f.data, "SSH connection failed: ssh: handshake failed: i/o timeout");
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
