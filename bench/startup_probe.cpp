// Start-up time of corvane: from the exec of the program to the first answered
// request. Each run starts the program in a fresh HOME (so it also creates its
// database), reads its start line for the port, sends GET /api/health and stops
// the clock at the first byte of the answer. Prints the median and the fastest
// run in milliseconds.
//
//   startup_probe RUNS PROGRAM [LAUNCHER...]
//
// With LAUNCHER words (for example qemu-arm) the program runs under them.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

extern char** environ;

namespace {

using Clock = std::chrono::steady_clock;

// Reads stderr until the start line names the port; 0 on failure.
int ReadPort(int fd) {
  std::string seen;
  const std::string marker = "http://localhost:";
  const auto limit = Clock::now() + std::chrono::seconds(30);
  while (Clock::now() < limit) {
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, 100) <= 0) continue;
    char buf[512];
    const ssize_t n = ::read(fd, buf, sizeof buf);
    if (n <= 0) return 0;
    seen.append(buf, static_cast<std::size_t>(n));
    const auto at = seen.find(marker);
    if (at == std::string::npos) continue;
    const auto digits = at + marker.size();
    const auto end = seen.find_first_not_of("0123456789", digits);
    if (end == std::string::npos) continue;  // the number may go on in the next read
    return std::atoi(seen.substr(digits, end - digits).c_str());
  }
  return 0;
}

bool FirstAnswer(int port) {
  const int s = ::socket(AF_INET, SOCK_STREAM, 0);
  if (s < 0) return false;
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(static_cast<std::uint16_t>(port));
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  bool ok = ::connect(s, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
  const char request[] = "GET /api/health HTTP/1.1\r\nHost: localhost\r\n\r\n";
  ok = ok && ::write(s, request, sizeof request - 1) == static_cast<ssize_t>(sizeof request - 1);
  char byte = 0;
  ok = ok && ::read(s, &byte, 1) == 1;
  ::close(s);
  return ok;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: startup_probe RUNS PROGRAM [LAUNCHER...]\n");
    return 2;
  }
  const int runs = std::max(1, std::atoi(argv[1]));
  std::vector<std::string> command(argv + 3, argv + argc);
  command.emplace_back(argv[2]);

  std::vector<double> times;
  for (int i = 0; i < runs; ++i) {
    char home_template[] = "/tmp/corvane-startup-XXXXXX";
    const char* home = ::mkdtemp(home_template);
    if (home == nullptr) return 1;
    // An empty PATH: no browser opener is found, none starts.
    std::vector<std::string> env_text{std::string("HOME=") + home, "PATH=/nonexistent"};
    std::vector<char*> envp;
    for (auto& e : env_text) envp.push_back(e.data());
    envp.push_back(nullptr);
    std::vector<char*> args;
    for (auto& c : command) args.push_back(c.data());
    args.push_back(nullptr);

    int err[2];
    if (::pipe2(err, O_CLOEXEC) != 0) return 1;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_adddup2(&actions, err[1], 2);

    pid_t pid = -1;
    const auto t0 = Clock::now();
    const int rc = ::posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    ::close(err[1]);
    if (rc != 0) {
      std::fprintf(stderr, "spawn %s failed\n", args[0]);
      return 1;
    }
    const int port = ReadPort(err[0]);
    const bool answered = port > 0 && FirstAnswer(port);
    const auto t1 = Clock::now();
    ::kill(pid, SIGKILL);
    ::waitpid(pid, nullptr, 0);
    ::close(err[0]);
    std::filesystem::remove_all(home);
    if (!answered) {
      std::fprintf(stderr, "run %d: no answer\n", i + 1);
      return 1;
    }
    times.push_back(std::chrono::duration<double, std::milli>(t1 - t0).count());
  }
  std::sort(times.begin(), times.end());
  const double median = times.size() % 2 == 1
                            ? times[times.size() / 2]
                            : (times[times.size() / 2 - 1] + times[times.size() / 2]) / 2;
  std::printf("%.2f %.2f\n", median, times.front());
  return 0;
}
