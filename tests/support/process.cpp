/*
 * Starts a child with posix_spawn. Its stdout and stderr go to pipes, and its stdin is either a
 * pipe filled before Start returns or /dev/null. Its environment is this process's environment
 * with the requested changes, and in emulator builds an ELF file runs under the emulator. The
 * returned Process owns the pid and both read ends. ReadSome polls the pipes into the out_ and
 * err_ buffers, and WaitForStderr and Wait call it in deadline-bounded slices while reap caches
 * the exit status. The destructor kills any child still running and closes the pipes.
 */
#include "support/process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <thread>

extern char** environ;

namespace corvane::testing {
namespace {

using Clock = std::chrono::steady_clock;

// The name is the text before the first '='. Entries named in changes are dropped, then each
// change that has a value is appended. For example, with HOME=/x in environ and changes {HOME:
// "/y", LANG: nullopt}, the result holds HOME=/y and no LANG.
std::vector<std::string> BuildEnvironment(
    const std::map<std::string, std::optional<std::string>>& changes) {
  std::vector<std::string> env;
  for (char** e = environ; *e != nullptr; ++e) {
    const std::string_view entry(*e);
    const std::string name(entry.substr(0, entry.find('=')));
    if (!changes.contains(name)) env.emplace_back(entry);
  }
  for (const auto& [name, value] : changes) {
    if (value) env.push_back(name + "=" + *value);
  }
  return env;
}

#ifdef CORVANE_TEST_EMULATOR
// In a cross build the test programs and the executables they start are
// foreign code that only runs under the build's emulator (qemu-arm). The
// emulator starts every ELF file; scripts still go straight to the kernel.
bool NeedsEmulator(const std::string& path) {
  std::array<char, 4> magic{};
  std::ifstream in(path, std::ios::binary);
  in.read(magic.data(), magic.size());
  // A file shorter than four bytes, or one that cannot be opened, leaves the stream failed and
  // counts as not ELF.
  return in && magic == std::array<char, 4>{'\x7f', 'E', 'L', 'F'};
}
#endif

// Builds the null-terminated pointer array that posix_spawn expects. The pointers point into
// texts, which must outlive the array and not be resized.
std::vector<char*> Pointers(std::vector<std::string>& texts) {
  std::vector<char*> out;
  out.reserve(texts.size() + 1);
  for (auto& t : texts) out.push_back(t.data());
  out.push_back(nullptr);
  return out;
}

// Setting -1 makes a second call a no-op, and poll ignores negative descriptors.
void CloseFd(int& fd) {
  if (fd >= 0) ::close(fd);
  fd = -1;
}

}  // namespace

Result<Process> Process::Start(const std::string& path, const ProcessOptions& options) {
  int out_pipe[2];
  int err_pipe[2];
  // O_CLOEXEC keeps the pipe ends out of other children; the dup2 actions give this child copies
  // without the flag.
  if (::pipe2(out_pipe, O_CLOEXEC) != 0) return Error{std::string("pipe: ") + strerror(errno)};
  if (::pipe2(err_pipe, O_CLOEXEC) != 0) {
    ::close(out_pipe[0]);
    ::close(out_pipe[1]);
    return Error{std::string("pipe: ") + strerror(errno)};
  }

  int in_pipe[2] = {-1, -1};
  if (options.stdin_text && ::pipe2(in_pipe, O_CLOEXEC) != 0) {
    for (int fd : {out_pipe[0], out_pipe[1], err_pipe[0], err_pipe[1]}) ::close(fd);
    return Error{std::string("pipe: ") + strerror(errno)};
  }

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  if (options.stdin_text) {
    posix_spawn_file_actions_adddup2(&actions, in_pipe[0], 0);
  } else {
    // The child reads end-of-file on stdin instead of sharing the test's own stdin.
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  }
  posix_spawn_file_actions_adddup2(&actions, out_pipe[1], 1);
  posix_spawn_file_actions_adddup2(&actions, err_pipe[1], 2);

  std::vector<std::string> argv_text{path};
  std::string program = path;
#ifdef CORVANE_TEST_EMULATOR
  if (NeedsEmulator(path)) {
    program = CORVANE_TEST_EMULATOR;
    // The emulator becomes both the program and argv[0], and the executable's path moves to
    // argv[1].
    argv_text.insert(argv_text.begin(), program);
  }
#endif
  argv_text.insert(argv_text.end(), options.args.begin(), options.args.end());
  std::vector<std::string> env_text = BuildEnvironment(options.env);
  std::vector<char*> argv = Pointers(argv_text);
  std::vector<char*> envp = Pointers(env_text);

  pid_t pid = -1;
  // posix_spawn returns an error number instead of setting errno, so rc itself is passed to
  // strerror.
  const int rc = posix_spawn(&pid, program.c_str(), &actions, nullptr, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  ::close(out_pipe[1]);
  ::close(err_pipe[1]);
  // The parent closes its write ends above so that the read ends report end-of-file once the child
  // closes its own copies. The stdin text is written in a loop that handles partial writes, then
  // the write end is closed so the child sees end-of-file.
  if (options.stdin_text) {
    ::close(in_pipe[0]);
    if (rc == 0) {
      std::string_view rest = *options.stdin_text;
      while (!rest.empty()) {
        const ssize_t n = ::write(in_pipe[1], rest.data(), rest.size());
        if (n <= 0) break;
        rest.remove_prefix(static_cast<std::size_t>(n));
      }
    }
    ::close(in_pipe[1]);
  }
  if (rc != 0) {
    ::close(out_pipe[0]);
    ::close(err_pipe[0]);
    return Error{"spawn " + path + ": " + strerror(rc)};
  }
  return Process(pid, out_pipe[0], err_pipe[0]);
}

// The moved-from object keeps pid and descriptors of -1, so its destructor neither kills nor
// closes anything.
Process::Process(Process&& other) noexcept
    : pid_(other.pid_),
      out_fd_(other.out_fd_),
      err_fd_(other.err_fd_),
      status_(other.status_),
      out_(std::move(other.out_)),
      err_(std::move(other.err_)) {
  other.pid_ = -1;
  other.out_fd_ = -1;
  other.err_fd_ = -1;
}

Process::~Process() {
  Kill();
  CloseFd(out_fd_);
  CloseFd(err_fd_);
}

// Reads at most one 4096-byte chunk per ready pipe. End-of-file, or any read error other than
// EINTR, closes that pipe. A time-out or poll failure still returns true, because false means only
// that both pipes are closed.
bool Process::ReadSome(std::chrono::milliseconds timeout) {
  pollfd fds[2] = {{out_fd_, POLLIN, 0}, {err_fd_, POLLIN, 0}};
  if (out_fd_ < 0 && err_fd_ < 0) return false;
  const int n = ::poll(fds, 2, static_cast<int>(timeout.count()));
  if (n <= 0) return true;
  std::string* sinks[2] = {&out_, &err_};
  int* owners[2] = {&out_fd_, &err_fd_};
  for (int i = 0; i < 2; ++i) {
    if (fds[i].fd < 0 || fds[i].revents == 0) continue;
    char buf[4096];
    const ssize_t got = ::read(fds[i].fd, buf, sizeof buf);
    if (got > 0) {
      sinks[i]->append(buf, static_cast<std::size_t>(got));
    } else if (got == 0 || errno != EINTR) {
      CloseFd(*owners[i]);
    }
  }
  return out_fd_ >= 0 || err_fd_ >= 0;
}

bool Process::WaitForStderr(std::string_view needle, std::chrono::milliseconds timeout) {
  return WaitForStderr(
      [needle](const std::string& err) { return err.find(needle) != std::string::npos; }, timeout);
}

// Waits in slices of at most 100 ms. Once both pipes are closed, no more stderr can arrive, so the
// test is run one last time on what was read.
bool Process::WaitForStderr(const std::function<bool(const std::string&)>& done,
                            std::chrono::milliseconds timeout) {
  const auto deadline = Clock::now() + timeout;
  while (!done(err_)) {
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
    if (left.count() <= 0) return false;
    if (!ReadSome(std::min(left, std::chrono::milliseconds(100)))) return done(err_);
  }
  return true;
}

// Each pass reads one chunk per ready pipe. The loop stops when a zero-timeout poll finds nothing
// more, or when both pipes are closed.
void Process::Drain() {
  while (ReadSome(std::chrono::milliseconds(0))) {
    pollfd fds[2] = {{out_fd_, POLLIN, 0}, {err_fd_, POLLIN, 0}};
    if (::poll(fds, 2, 0) <= 0) break;
  }
}

// The status is cached, so waitpid runs for the pid only once. A pid of -1 (moved-from) counts as
// ended. A child ended by SIGKILL, signal 9, gets 137.
bool Process::reap(bool block) {
  if (status_) return true;
  if (pid_ < 0) return true;
  int raw = 0;
  const pid_t r = ::waitpid(pid_, &raw, block ? 0 : WNOHANG);
  // With WNOHANG, 0 means the child still runs; -1 is also treated as not yet reaped.
  if (r != pid_) return false;
  status_ = WIFEXITED(raw) ? WEXITSTATUS(raw) : 128 + WTERMSIG(raw);
  return true;
}

std::optional<int> Process::Wait(std::chrono::milliseconds timeout) {
  const auto deadline = Clock::now() + timeout;
  // Output is read while waiting, so a child blocked on a full pipe can go on to exit.
  while (!reap(false)) {
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
    if (left.count() <= 0) return std::nullopt;
    // With both pipes closed (or handed to a grandchild) only the exit is left to see.
    if (!ReadSome(std::min(left, std::chrono::milliseconds(50)))) {
      // Both pipes are closed, so ReadSome returns at once; the sleep keeps the loop from
      // spinning.
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
  }
  // The child is gone; whatever it wrote is already in the pipes.
  Drain();
  return status_;
}

bool Process::Running() {
  return !reap(false);
}

void Process::Kill() {
  // A child that has already ended is reaped instead of signalled, and after SIGKILL the blocking
  // reap collects it.
  if (pid_ < 0 || reap(false)) return;
  ::kill(pid_, SIGKILL);
  reap(true);
}

}  // namespace corvane::testing
