// Times bare RouterOS commands against a router (the simulator binary in
// bench/run), through the same Client and wire code that corvane uses but
// without corvane's HTTP, JSON and record work around them. bench/run puts
// these beside corvane's own end-to-end figures; the difference is corvane's.
//
//   router_commands --port P --password PW [--each] list N
//       N rounds of the two commands a voucher listing sends
//       (/ip/hotspot/user/print, /ip/hotspot/active/print); prints the median
//       round in milliseconds, or with --each every round on its own line.
//   router_commands --port P --password PW [--pause MS] generate N
//       what generating N vouchers sends: one /ip/hotspot/user/print, then N
//       /ip/hotspot/user/add with voucher-like words; prints the total and the
//       print's share in milliseconds, then the CPU time this process spent on
//       them (user and system, so the kernel's share of each round trip too).
//
// Both first send one untimed round of their print commands: corvane, which
// these figures are set beside, is measured after a warm-up listing, so the
// first use of this fresh process's code and heap is left out here as well.
// --pause then leaves the connection idle for MS milliseconds before the timed
// commands. Round trips right after a burst of traffic are measurably faster
// than after a pause of a few hundred milliseconds (slower wake-ups, TCP
// restarting from its initial window), and in bench/run corvane's connection
// has always just been idle that long while the direct run went on.
#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <string>
#include <thread>
#include <vector>

#include <boost/asio/awaitable.hpp>
#include <boost/asio/io_context.hpp>

#include "routeros/client.h"
#include "routeros/co_test.h"

namespace {

namespace asio = boost::asio;
using corvane::routeros::Client;
using corvane::routeros::RunResult;
using Clock = std::chrono::steady_clock;

using corvane::testing::RunCo;

double MsSince(Clock::time_point t0) {
  return std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
}

int Usage() {
  std::fprintf(stderr,
               "usage: router_commands [--host H] --port P [--user U] --password PW [--each] "
               "[--pause MS] (list|generate) N\n");
  return 2;
}

// CPU time of this process so far (every thread, user and system).
double CpuMs() {
  timespec ts{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
  return static_cast<double>(ts.tv_sec) * 1e3 + static_cast<double>(ts.tv_nsec) / 1e6;
}

bool RunOrReport(asio::io_context& io, Client& client, std::vector<std::string> words) {
  const std::string path = words.front();
  RunResult r = RunCo(io, client.Run(std::move(words)));
  if (r.error) {
    std::fprintf(stderr, "%s: %s\n", path.c_str(), r.error->message.c_str());
    return false;
  }
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  std::string host = "127.0.0.1";
  std::string user = "admin";
  std::string password;
  int port = 0;
  bool each = false;
  int pause_ms = 0;
  std::vector<std::string> rest;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (i + 1 < argc && arg == "--host") {
      host = argv[++i];
    } else if (i + 1 < argc && arg == "--port") {
      port = std::atoi(argv[++i]);
    } else if (i + 1 < argc && arg == "--user") {
      user = argv[++i];
    } else if (i + 1 < argc && arg == "--password") {
      password = argv[++i];
    } else if (i + 1 < argc && arg == "--pause") {
      pause_ms = std::atoi(argv[++i]);
    } else if (arg == "--each") {
      each = true;
    } else {
      rest.push_back(arg);
    }
  }
  if (port <= 0 || rest.size() != 2) return Usage();
  const std::string mode = rest[0];
  const int n = std::atoi(rest[1].c_str());
  if (n <= 0 || (mode != "list" && mode != "generate")) return Usage();

  asio::io_context io;
  Client client(io.get_executor());
  if (auto st = RunCo(io, client.Connect(host, port, user, password, false)); !st) {
    std::fprintf(stderr, "connect: %s\n", st.error().message.c_str());
    return 1;
  }

  // The untimed warm-up round.
  if (!RunOrReport(io, client, {"/ip/hotspot/user/print"})) return 1;
  if (mode == "list" && !RunOrReport(io, client, {"/ip/hotspot/active/print"})) return 1;
  if (pause_ms > 0) std::this_thread::sleep_for(std::chrono::milliseconds(pause_ms));

  if (mode == "list") {
    std::vector<double> rounds;
    for (int i = 0; i < n; ++i) {
      const auto t0 = Clock::now();
      if (!RunOrReport(io, client, {"/ip/hotspot/user/print"})) return 1;
      if (!RunOrReport(io, client, {"/ip/hotspot/active/print"})) return 1;
      rounds.push_back(MsSince(t0));
    }
    if (each) {
      for (const double ms : rounds) std::printf("%.3f\n", ms);
      return 0;
    }
    std::sort(rounds.begin(), rounds.end());
    const double median = rounds.size() % 2 == 1
                              ? rounds[rounds.size() / 2]
                              : (rounds[rounds.size() / 2 - 1] + rounds[rounds.size() / 2]) / 2;
    std::printf("%.3f\n", median);
    return 0;
  }

  // Eight-character names, as long as corvane's codes: a router compares a new
  // name with every user's, and names of another length are told apart before
  // a single byte is compared, which made these adds measurably cheaper for
  // the router than corvane's. Four lower-case letters tag the run (they keep
  // the names apart from the seeded and generated codes, upper case and digits
  // 2-9), four digits count within it. A comment of a voucher's length.
  const std::string comment = "exp:2030-01-01 00:00:00|validity:1d|profile:default";
  auto stamp = static_cast<uint64_t>(Clock::now().time_since_epoch().count() / 1000);
  std::string run_tag;
  for (int i = 0; i < 4; ++i, stamp /= 26) run_tag.push_back(static_cast<char>('a' + stamp % 26));
  if (n > 9999) return Usage();
  const auto t0 = Clock::now();
  const double cpu0 = CpuMs();
  if (!RunOrReport(io, client, {"/ip/hotspot/user/print"})) return 1;
  const double print_ms = MsSince(t0);
  for (int i = 0; i < n; ++i) {
    char name[32];
    std::snprintf(name, sizeof name, "%s%04d", run_tag.c_str(), i);
    if (!RunOrReport(
            io, client,
            {"/ip/hotspot/user/add", std::string("=name=") + name, std::string("=password=") + name,
             "=profile=default", "=comment=" + comment})) {
      return 1;
    }
  }
  const double total_ms = MsSince(t0);
  std::printf("%.3f %.3f %.3f\n", total_ms, print_ms, CpuMs() - cpu0);
  return 0;
}
