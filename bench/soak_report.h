// What the soak run counts and how it prints it: answers and latencies per
// endpoint and phase, errors by kind, what the caps did as the clients saw
// it, and the server process's own figures read from /proc.
//
// Everything here is touched from the driver's one event-loop thread, so
// nothing locks.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace soak {

using Clock = std::chrono::steady_clock;

// The part of the run a sample belongs to: the slow connections are held only
// in the middle one, so the two others show the same load without them.
enum class Phase { kBefore, kSlowHeld, kAfter };
inline constexpr int kPhaseCount = 3;
std::string_view PhaseName(Phase phase);

// Resident memory, descriptors and threads of one process.
struct ProcessFigures {
  int64_t rss_kib = 0;
  int64_t peak_rss_kib = 0;  // VmHWM
  int threads = 0;
  int fds = 0;
};
std::optional<ProcessFigures> ReadProcessFigures(pid_t pid);
std::string FormatFigures(const ProcessFigures& f);

// The 1-minute load average of this machine.
double LoadAverage();

// Latency samples in microseconds, kept whole so that percentiles are exact.
class Latencies {
 public:
  void Add(Clock::duration d);
  size_t count() const { return samples_.size(); }
  // p in [0, 100]; 0 for an empty set.
  double PercentileMs(double p);

 private:
  std::vector<uint32_t> samples_;
  bool sorted_ = true;
};

class Report {
 public:
  // A request or session outcome on `endpoint`: `kind` is the status code
  // with a short reason, or a transport error ("transport: ...").
  void Answer(std::string_view endpoint, int status);
  void Latency(std::string_view endpoint, Phase phase, Clock::duration d);
  void Error(std::string_view endpoint, std::string_view kind);
  // A named count (caps, faults, sessions, ...), printed under `group`.
  void Count(std::string_view group, std::string_view what, int64_t n = 1);
  int64_t Counted(std::string_view group, std::string_view what) const;

  int64_t answers() const { return answers_; }

  void PrintAnswers() const;
  void PrintLatencies();
  void PrintErrors() const;
  void PrintCounts() const;

 private:
  int64_t answers_ = 0;
  std::map<std::string, std::map<int, int64_t>, std::less<>> statuses_;
  std::map<std::string, Latencies, std::less<>> latencies_[kPhaseCount];
  std::map<std::string, std::map<std::string, int64_t, std::less<>>, std::less<>> errors_;
  std::map<std::string, std::map<std::string, int64_t, std::less<>>, std::less<>> counts_;
};

// A short kind for a server's error message: the router-session failures by
// their well-known texts, anything else cut to a readable length with digits
// folded, so that addresses and ports do not split one kind into many.
std::string ErrorKindOf(int status, std::string_view body);

}  // namespace soak
