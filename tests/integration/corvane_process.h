// Runs the real corvane executable the way an operator would: a throwaway HOME,
// and a PATH whose only `xdg-open` is a stand-in that records each URL it is
// asked to open, so no browser ever starts.
#pragma once

#include <chrono>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "support/process.h"
#include "support/temp_dir.h"

namespace corvane::itest {

inline constexpr std::chrono::seconds kStartLimit{30};

struct RunOptions {
  // The program to run; empty for the corvane build under test.
  std::string executable;
  std::vector<std::string> args;
  bool development = false;    // APP_ENV=development
  bool browser_opener = true;  // put the recording xdg-open on PATH
  // Further changes to the environment; std::nullopt removes the variable.
  std::map<std::string, std::optional<std::string>> env;
  // The child's stdin; unset: /dev/null.
  std::optional<std::string> stdin_text;

  RunOptions& Args(std::vector<std::string> a) {
    args = std::move(a);
    return *this;
  }
  RunOptions& Development() {
    development = true;
    return *this;
  }
  RunOptions& WithoutBrowserOpener() {
    browser_opener = false;
    return *this;
  }
  RunOptions& Unset(const std::string& name) {
    env[name] = std::nullopt;
    return *this;
  }
};

// One throwaway home and tool directory, and the environment that points at them.
class Sandbox {
 public:
  Sandbox();
  const std::filesystem::path& home() const { return home_.path(); }
  std::filesystem::path DataDir() const { return home() / ".tamberly"; }
  // Every URL the stand-in opener received, one per line.
  std::string OpenedUrls() const;
  // What the stand-in opener found it had inherited, a line per launch:
  // "<sockets among its descriptors> <its SigIgn mask in hex>".
  std::string OpenerInherited() const;
  testing::ProcessOptions Options(const RunOptions& run) const;

 private:
  testing::TempDir home_{"corvane-itest-home"};
  testing::TempDir tools_{"corvane-itest-tools"};
  testing::TempDir empty_{"corvane-itest-empty"};
  std::string opened_log_;
  std::string inherited_log_;
};

// Runs corvane to completion (for the command-line actions); stdout, stderr and
// the exit status stay readable on the returned process.
Result<testing::Process> RunToExit(const Sandbox& sandbox, const RunOptions& run,
                                   std::chrono::milliseconds limit = std::chrono::seconds(30));

// Starts corvane and returns at once, without waiting for anything; for tests
// that stop it at a moment of their choosing, start-up included.
Result<testing::Process> Launch(const Sandbox& sandbox, const RunOptions& run = {});

// A corvane server that has logged its start line.
class Server {
 public:
  // Starts corvane in `sandbox` (kept alive by the caller) and waits for the
  // start line; fails with the captured stderr when it does not come.
  static Result<std::unique_ptr<Server>> Start(const Sandbox& sandbox, const RunOptions& run = {});

  int port() const { return port_; }
  // As the start line names it: "http://localhost:8000", "https://127.0.0.3:8001".
  const std::string& url() const { return url_; }
  // The whole start line, without its line feed.
  const std::string& start_line() const { return start_line_; }
  testing::Process& process() { return process_; }

 private:
  Server(testing::Process process, int port, std::string url, std::string start_line)
      : process_(std::move(process)),
        port_(port),
        url_(std::move(url)),
        start_line_(std::move(start_line)) {}
  testing::Process process_;
  int port_;
  std::string url_;
  std::string start_line_;
};

}  // namespace corvane::itest
