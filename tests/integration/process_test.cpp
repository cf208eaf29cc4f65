// The executable as a process: command line, exit statuses, the data
// directory it creates, the port it picks and the browser it opens.
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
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

namespace corvane::itest {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;
using namespace std::chrono_literals;
using corvane::testing::FileMode;
using corvane::testing::ReadBytes;
using corvane::testing::Eventually;

const std::regex kLogPrefix(R"(^\d{4}/\d\d/\d\d \d\d:\d\d:\d\d )");

// Lines of `text` that contain `needle`.
std::vector<std::string> LinesWith(const std::string& text, std::string_view needle) {
  std::vector<std::string> out;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) {
    if (line.find(needle) != std::string::npos) out.push_back(line);
  }
  return out;
}

void ExpectHealthy(int port) {
  auto res = Exchange(port, {"GET", "/api/health"});
  ASSERT_TRUE(res) << res.error().message;
  EXPECT_EQ(res->status, 200);
  EXPECT_EQ(res->body, R"({"status":"ok"})");
}

TEST(Process, RefreshTwiceSucceedsWithoutServing) {
  Sandbox sandbox;
  for (int run = 0; run < 2; ++run) {
    SCOPED_TRACE(run);
    auto p = RunToExit(sandbox, RunOptions().Args({"-action", "refresh"}));
    ASSERT_TRUE(p) << p.error().message;
    EXPECT_EQ(p->Wait(0ms), 0) << p->Stderr();
    EXPECT_EQ(p->Stdout(), "Database refreshed successfully.\n");
    EXPECT_THAT(p->Stderr(), Not(HasSubstr("Server starting")));
    EXPECT_EQ(FileMode(sandbox.DataDir()), 0700u);
    EXPECT_EQ(FileMode(sandbox.DataDir() / "corvane.db"), 0600u);
  }
  EXPECT_EQ(sandbox.OpenedUrls(), "");
}

TEST(Process, RefreshKeepsOtherFilesAndAnExistingDirectoryMode) {
  Sandbox sandbox;
  std::filesystem::create_directory(sandbox.DataDir());
  ::chmod(sandbox.DataDir().c_str(), 0750);
  for (const char* name : {"secret.key", "known_hosts"}) {
    std::ofstream(sandbox.DataDir() / name) << "keep me";
  }
  std::ofstream(sandbox.DataDir() / "corvane.db") << "not a database at all";

  auto p = RunToExit(sandbox, RunOptions().Args({"-action=refresh"}));
  ASSERT_TRUE(p) << p.error().message;
  EXPECT_EQ(p->Wait(0ms), 0) << p->Stderr();
  EXPECT_EQ(FileMode(sandbox.DataDir()), 0750u);
  EXPECT_EQ(std::filesystem::file_size(sandbox.DataDir() / "secret.key"), 7u);
  EXPECT_EQ(std::filesystem::file_size(sandbox.DataDir() / "known_hosts"), 7u);
  // The garbage file was replaced by a real, empty database.
  std::ifstream db(sandbox.DataDir() / "corvane.db");
  std::string magic(15, '\0');
  db.read(magic.data(), 15);
  EXPECT_EQ(magic, "SQLite format 3");
}

struct CommandLineCase {
  std::vector<std::string> args;
  int status;
  std::string stderr_has;
};

TEST(Process, CommandLineOutcomes) {
  const std::vector<CommandLineCase> cases = {
      {{"-h"},
       0,
       "Action to perform (refresh: reset the database; add-operator: add a sign-in account; "
       "backup FILE: copy the database to FILE; restore FILE: put a backup in place of the "
       "database while the server is stopped)"},
      {{"-help"},
       0,
       "Action to perform (refresh: reset the database; add-operator: add a sign-in account; "
       "backup FILE: copy the database to FILE; restore FILE: put a backup in place of the "
       "database while the server is stopped)"},
      {{"-bogus"}, 2, "flag provided but not defined: -bogus"},
      {{"-action"}, 2, "flag needs an argument: -action"},
      {{"-h"}, 0, "-data-dir string"},
      {{"-data-dir"}, 2, "flag needs an argument: -data-dir"},
      {{"-data-dir="}, 2, "invalid value \"\" for flag -data-dir: empty path"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args[0]);
    Sandbox sandbox;
    auto p = RunToExit(sandbox, RunOptions().Args(c.args));
    ASSERT_TRUE(p) << p.error().message;
    EXPECT_EQ(p->Wait(0ms), c.status);
    EXPECT_THAT(p->Stderr(), HasSubstr(c.stderr_has));
    EXPECT_THAT(p->Stderr(), Not(HasSubstr("Server starting")));
    EXPECT_FALSE(std::filesystem::exists(sandbox.DataDir()));
  }
}

TEST(Process, MissingHomeIsFatal) {
  Sandbox sandbox;
  for (const auto& args : {std::vector<std::string>{}, {"-action", "refresh"}}) {
    SCOPED_TRACE(args.empty() ? "serve" : "refresh");
    auto p = RunToExit(sandbox, RunOptions().Args(args).Unset("HOME"));
    ASSERT_TRUE(p) << p.error().message;
    EXPECT_EQ(p->Wait(0ms), 1) << p->Stderr();
    const std::string prefix = args.empty() ? "failed to init db: resolve home directory: "
                                            : "refresh failed: resolve home directory: ";
    const auto lines = LinesWith(p->Stderr(), prefix);
    ASSERT_EQ(lines.size(), 1u) << p->Stderr();
    EXPECT_TRUE(std::regex_search(lines[0], kLogPrefix)) << lines[0];
    EXPECT_EQ(lines[0].find(prefix), 20u) << lines[0];
    EXPECT_THAT(p->Stderr(), Not(HasSubstr("Server starting")));
  }
}

// With -data-dir, serving and the refresh action keep every file there and
// none under HOME.
TEST(Process, DataDirFlagHoldsAllState) {
  Sandbox sandbox;
  testing::TempDir elsewhere("corvane-itest-data");
  const std::filesystem::path dir = elsewhere.path() / "site" / "state";
  {
    auto server = Server::Start(sandbox, RunOptions().Args({"-data-dir", dir.string()}));
    ASSERT_TRUE(server) << server.error().message;
    auto created =
        Exchange((*server)->port(), {"POST",
                                     "/api/router-profiles",
                                     {},
                                     R"({"name":"Shop","host":"127.0.0.1","username":"admin",)"
                                     R"("password":"pw"})"});
    ASSERT_TRUE(created) << created.error().message;
    EXPECT_EQ(created->status, 201) << created->body;
  }
  EXPECT_EQ(FileMode(dir.parent_path()), 0700u);
  EXPECT_EQ(FileMode(dir), 0700u);
  EXPECT_EQ(FileMode(dir / "corvane.db"), 0600u);
  EXPECT_EQ(FileMode(dir / "secret.key"), 0600u);
  const std::string key = ReadBytes(dir / "secret.key");
  EXPECT_EQ(key.size(), 32u);

  auto refresh =
      RunToExit(sandbox, RunOptions().Args({"-action=refresh", "-data-dir=" + dir.string()}));
  ASSERT_TRUE(refresh) << refresh.error().message;
  EXPECT_EQ(refresh->Wait(0ms), 0) << refresh->Stderr();
  EXPECT_EQ(refresh->Stdout(), "Database refreshed successfully.\n");
  EXPECT_EQ(ReadBytes(dir / "secret.key"), key);

  auto server = Server::Start(sandbox, RunOptions().Args({"-data-dir=" + dir.string() + "/"}));
  ASSERT_TRUE(server) << server.error().message;
  auto listed = Exchange((*server)->port(), {"GET", "/api/router-profiles"});
  ASSERT_TRUE(listed) << listed.error().message;
  EXPECT_EQ(listed->body, "[]\n");
  EXPECT_FALSE(std::filesystem::exists(sandbox.DataDir()));
}

// A database a newer build wrote stops the start with status 1, and its bytes
// stay as they were for that build to find.
TEST(Process, DatabaseOfANewerBuildIsRefusedUntouched) {
  Sandbox sandbox;
  auto made = RunToExit(sandbox, RunOptions().Args({"-action", "refresh"}));
  ASSERT_TRUE(made) << made.error().message;
  ASSERT_EQ(made->Wait(0ms), 0) << made->Stderr();
  const auto db = sandbox.DataDir() / "corvane.db";
  // The schema version (PRAGMA user_version) is the big-endian number at
  // offset 60 of the file's header.
  {
    std::fstream file(db, std::ios::binary | std::ios::in | std::ios::out);
    file.seekp(60);
    file.write("\0\0\0\x63", 4);
  }
  const std::string before = ReadBytes(db);

  auto p = RunToExit(sandbox, RunOptions());
  ASSERT_TRUE(p) << p.error().message;
  EXPECT_EQ(p->Wait(0ms), 1) << p->Stderr();
  const auto lines = LinesWith(p->Stderr(), "failed to init db: ");
  ASSERT_EQ(lines.size(), 1u) << p->Stderr();
  EXPECT_THAT(lines[0], HasSubstr("failed to init db: database version 99 is newer than this "
                                  "build supports ("));
  EXPECT_THAT(lines[0], HasSubstr("): " + db.string() + " was written by a newer corvane"));
  EXPECT_THAT(p->Stderr(), Not(HasSubstr("Server starting")));
  EXPECT_EQ(ReadBytes(db), before);
}

TEST(Process, FirstStartCreatesPrivateDataAndServes) {
  Sandbox sandbox;
  // Only "refresh" is an action; any other value starts the server.
  auto server = Server::Start(sandbox, RunOptions().Args({"-action", "serve"}));
  ASSERT_TRUE(server) << server.error().message;
  EXPECT_EQ(FileMode(sandbox.DataDir()), 0700u);
  EXPECT_EQ(FileMode(sandbox.DataDir() / "corvane.db"), 0600u);
  ExpectHealthy((*server)->port());

  auto profiles = Exchange((*server)->port(), {"GET", "/api/router-profiles"});
  ASSERT_TRUE(profiles) << profiles.error().message;
  EXPECT_EQ(profiles->status, 200);
  EXPECT_EQ(profiles->body, "[]\n");
}

// Holds a listener on every interface, the way another server on this port would.
class PortHolder {
 public:
  explicit PortHolder(int port) {
    fd_ = ::socket(AF_INET6, SOCK_STREAM | SOCK_CLOEXEC, 0);
    int off = 0;
    ::setsockopt(fd_, IPPROTO_IPV6, IPV6_V6ONLY, &off, sizeof off);
    // Connections that earlier servers on this port closed linger in
    // TIME_WAIT; they must not keep this listener out.
    int on = 1;
    ::setsockopt(fd_, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    sockaddr_in6 addr{};
    addr.sin6_family = AF_INET6;
    addr.sin6_port = htons(static_cast<std::uint16_t>(port));
    addr.sin6_addr = in6addr_any;
    held_ =
        ::bind(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0 && ::listen(fd_, 1) == 0;
  }
  ~PortHolder() { ::close(fd_); }
  bool held() const { return held_; }

 private:
  int fd_ = -1;
  bool held_ = false;
};

TEST(Process, BusyFirstPortMovesUpAndOpensBrowserOnce) {
  // Servers of tests running beside this one may hold 8000 for a moment; only
  // a port this test holds itself stays busy until the server has chosen.
  std::unique_ptr<PortHolder> holder;
  const bool held = Eventually(
      [&] {
        holder = std::make_unique<PortHolder>(8000);
        return holder->held();
      },
      60s);
  if (!held) GTEST_SKIP() << "port 8000 stayed in use by another process";

  Sandbox sandbox;
  auto server = Server::Start(sandbox);
  ASSERT_TRUE(server) << server.error().message;
  const int port = (*server)->port();
  EXPECT_GT(port, 8000);
  ExpectHealthy(port);

  const std::string expected = (*server)->url() + "\n";
  ASSERT_TRUE(Eventually([&] { return !sandbox.OpenedUrls().empty(); }))
      << (*server)->process().Stderr();
  // Another request gives a second, wrong launch the chance to show up.
  ExpectHealthy(port);
  std::this_thread::sleep_for(500ms);
  EXPECT_EQ(sandbox.OpenedUrls(), expected);
  (*server)->process().Drain();
  EXPECT_THAT((*server)->process().Stderr(), Not(HasSubstr("could not open browser")));

  // The opener (and a browser it starts) holds no socket of the server's, which
  // would keep the port after the server ends, and finds SIGPIPE at its default.
  std::istringstream inherited(sandbox.OpenerInherited());
  int sockets = -1;
  std::string ignored;
  inherited >> sockets >> ignored;
  EXPECT_EQ(sockets, 0) << sandbox.OpenerInherited();
  const unsigned long long mask = std::stoull(ignored.empty() ? "0" : ignored, nullptr, 16);
  EXPECT_EQ(mask & (1ULL << (SIGPIPE - 1)), 0u) << "SigIgn " << ignored;
}

TEST(Process, MissingBrowserOpenerIsLoggedOnceAndServingGoesOn) {
  Sandbox sandbox;
  auto server = Server::Start(sandbox, RunOptions().WithoutBrowserOpener());
  ASSERT_TRUE(server) << server.error().message;
  auto& process = (*server)->process();
  ASSERT_TRUE(process.WaitForStderr("could not open browser: ", 20s)) << process.Stderr();
  ExpectHealthy((*server)->port());
  process.Drain();
  const auto lines = LinesWith(process.Stderr(), "could not open browser: ");
  ASSERT_EQ(lines.size(), 1u) << process.Stderr();
  EXPECT_TRUE(std::regex_search(lines[0], kLogPrefix)) << lines[0];
  EXPECT_EQ(lines[0].find("could not open browser: "), 20u) << lines[0];
  EXPECT_TRUE(process.Running());
}

// A box without a desktop: -open-browser=false starts no opener at all, so a
// missing one is not even reported.
TEST(Process, OpenBrowserFalseStartsNoOpener) {
  Sandbox sandbox;
  auto server =
      Server::Start(sandbox, RunOptions().WithoutBrowserOpener().Args({"-open-browser=false"}));
  ASSERT_TRUE(server) << server.error().message;
  auto& process = (*server)->process();
  ExpectHealthy((*server)->port());
  // The opener would start 300 ms after the start line; give it ample time.
  std::this_thread::sleep_for(1s);
  ExpectHealthy((*server)->port());
  process.Drain();
  EXPECT_THAT(process.Stderr(), Not(HasSubstr("could not open browser")));
  EXPECT_TRUE(sandbox.OpenedUrls().empty());
}

}  // namespace
}  // namespace corvane::itest
