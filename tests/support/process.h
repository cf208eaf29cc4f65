// A child process for tests that run one of our executables: arguments, a
// changed environment, stdout and stderr captured through pipes, and waits
// that always carry a limit so a hung child fails the test instead of the run.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/result.h"

namespace corvane::testing {

struct ProcessOptions {
  std::vector<std::string> args;  // without argv[0]
  // Applied to this process's environment: a value sets the variable,
  // std::nullopt removes it.
  std::map<std::string, std::optional<std::string>> env;
  // Written to the child's stdin, which is then closed; unset: /dev/null.
  // Kept short (a pipe buffer's worth): it is written before Start returns.
  std::optional<std::string> stdin_text;
};

class Process {
 public:
  // Starts `path` (not searched on PATH).
  static Result<Process> Start(const std::string& path, const ProcessOptions& options);

  Process(Process&& other) noexcept;
  Process& operator=(Process&& other) = delete;
  Process(const Process&) = delete;
  Process& operator=(const Process&) = delete;
  // Kills and reaps the child if it still runs.
  ~Process();

  // Reads output until stderr contains `needle` (true), the child closes its
  // output, or `timeout` passes (false).
  bool WaitForStderr(std::string_view needle, std::chrono::milliseconds timeout);
  // The same with any test of the stderr text read so far.
  bool WaitForStderr(const std::function<bool(const std::string&)>& done,
                     std::chrono::milliseconds timeout);

  // Reads output until the child exits; its exit status, 128 + signal number
  // for a child ended by a signal, or std::nullopt on time-out (the child then
  // keeps running).
  std::optional<int> Wait(std::chrono::milliseconds timeout);

  // Reads whatever output is available without blocking.
  void Drain();

  // SIGKILL and reap; returns at once if the child already ended.
  void Kill();

  bool Running();
  pid_t pid() const { return pid_; }
  const std::string& Stdout() const { return out_; }
  const std::string& Stderr() const { return err_; }

 private:
  Process(pid_t pid, int out_fd, int err_fd) : pid_(pid), out_fd_(out_fd), err_fd_(err_fd) {}
  // Waits up to `timeout` for output and appends it; false once both pipes are closed.
  bool ReadSome(std::chrono::milliseconds timeout);
  bool reap(bool block);

  pid_t pid_ = -1;
  int out_fd_ = -1;
  int err_fd_ = -1;
  std::optional<int> status_;
  std::string out_;
  std::string err_;
};

}  // namespace corvane::testing
