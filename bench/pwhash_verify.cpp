// Cost of checking an operator's password: one Argon2id hash made with
// crypto_pwhash_str at the interactive limits, then RUNS checks of the right
// password against it with crypto_pwhash_str_verify (the cost a sign-in
// pays), each timed alone. Prints the hash time; the median, fastest and
// slowest check in milliseconds with the median CPU time of a check (on a busy
// machine the wall time also holds the waits for a core); and the process's
// resident memory before hashing, at its peak and after the last check. All
// in the "  what: number unit" lines that bench/run collects.
//
//   pwhash_verify [RUNS]       (default 10)
//
// Each hash or check fills MEMLIMIT bytes of fresh memory, so the peak is the
// figure to budget per check running at the same time; the memory goes back
// to the system when a check ends. Under qemu-arm the resident figures include
// the emulator's own memory and the times are the emulator's, not a board's.
#include <sodium.h>
#include <sys/resource.h>
#include <time.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <string_view>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

constexpr std::string_view kPassword = "correct horse battery staple";
constexpr std::string_view kWrongPassword = "correct horse battery stable";
constexpr int kDefaultRuns = 10;

double MillisecondsSince(Clock::time_point start) {
  return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

// The CPU time of the whole process so far, in milliseconds: beside the wall
// time, it shows how much of a check was spent waiting for a busy machine.
double CpuMilliseconds() {
  timespec ts{};
  ::clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
  return static_cast<double>(ts.tv_sec) * 1000.0 + static_cast<double>(ts.tv_nsec) / 1e6;
}

double Median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  const std::size_t mid = values.size() / 2;
  return values.size() % 2 == 1 ? values[mid] : (values[mid - 1] + values[mid]) / 2;
}

// A "Vm...:  <n> kB" line of /proc/self/status, in KiB; -1 when absent.
long StatusKib(std::string_view field) {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.starts_with(field) && line.size() > field.size() && line[field.size()] == ':') {
      return std::strtol(line.c_str() + field.size() + 1, nullptr, 10);
    }
  }
  return -1;
}

// The peak resident set: VmHWM, or the kernel's account of the largest
// resident set when the emulator does not show VmHWM.
long PeakKib() {
  const long hwm = StatusKib("VmHWM");
  if (hwm >= 0) return hwm;
  rusage usage{};
  ::getrusage(RUSAGE_SELF, &usage);
  return usage.ru_maxrss;
}

// "$argon2id$v=19$m=65536,t=2,p=1" of an encoded hash: the algorithm and its
// parameters, without the salt and the digest.
std::string_view HashParameters(std::string_view encoded) {
  std::size_t end = 0;
  for (int i = 0; i < 3 && end != std::string_view::npos; ++i) end = encoded.find('$', end + 1);
  return encoded.substr(0, end);
}

void PrintKib(const char* what, long kib) {
  std::printf("  %s: %ld KiB (%.1f MiB)\n", what, kib, static_cast<double>(kib) / 1024.0);
}

}  // namespace

int main(int argc, char** argv) {
  const int runs = argc > 1 ? std::atoi(argv[1]) : kDefaultRuns;
  if (runs < 1) {
    std::fputs("usage: pwhash_verify [RUNS]\n", stderr);
    return 2;
  }
  if (sodium_init() < 0) {
    std::fputs("pwhash_verify: sodium_init failed\n", stderr);
    return 1;
  }
  const long resident_before = StatusKib("VmRSS");

  char hash[crypto_pwhash_STRBYTES];
  const Clock::time_point hash_start = Clock::now();
  if (crypto_pwhash_str(hash, kPassword.data(), kPassword.size(),
                        crypto_pwhash_OPSLIMIT_INTERACTIVE,
                        crypto_pwhash_MEMLIMIT_INTERACTIVE) != 0) {
    std::fputs("pwhash_verify: crypto_pwhash_str failed (out of memory?)\n", stderr);
    return 1;
  }
  const double hash_ms = MillisecondsSince(hash_start);
  // The figures mean something only when the check tells passwords apart.
  if (crypto_pwhash_str_verify(hash, kWrongPassword.data(), kWrongPassword.size()) == 0) {
    std::fputs("pwhash_verify: a wrong password verified\n", stderr);
    return 1;
  }

  std::vector<double> times;
  std::vector<double> cpu_times;
  times.reserve(static_cast<std::size_t>(runs));
  cpu_times.reserve(static_cast<std::size_t>(runs));
  for (int i = 0; i < runs; ++i) {
    const double cpu_start = CpuMilliseconds();
    const Clock::time_point start = Clock::now();
    const int rc = crypto_pwhash_str_verify(hash, kPassword.data(), kPassword.size());
    times.push_back(MillisecondsSince(start));
    cpu_times.push_back(CpuMilliseconds() - cpu_start);
    if (rc != 0) {
      std::fputs("pwhash_verify: the right password did not verify\n", stderr);
      return 1;
    }
  }

  const std::string_view parameters = HashParameters(hash);
  std::printf("  hash: %.*s (opslimit %llu, memlimit %zu KiB)\n",
              static_cast<int>(parameters.size()), parameters.data(),
              static_cast<unsigned long long>(crypto_pwhash_OPSLIMIT_INTERACTIVE),
              static_cast<std::size_t>(crypto_pwhash_MEMLIMIT_INTERACTIVE) / 1024);
  std::printf("  crypto_pwhash_str (once): %.1f ms\n", hash_ms);
  std::printf(
      "  crypto_pwhash_str_verify: median %.1f ms, fastest %.1f ms, slowest %.1f ms (runs: %d)\n",
      Median(times), *std::min_element(times.begin(), times.end()),
      *std::max_element(times.begin(), times.end()), runs);
  std::printf("  crypto_pwhash_str_verify CPU time: median %.1f ms\n", Median(cpu_times));
  PrintKib("resident before hashing", resident_before);
  PrintKib("peak resident", PeakKib());
  PrintKib("resident after the last check", StatusKib("VmRSS"));
  return 0;
}
