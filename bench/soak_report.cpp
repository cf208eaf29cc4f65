/*
 * Collects and prints what a soak run observed. Report keeps ordered maps of answer statuses,
 * error kinds and named counts per endpoint, plus one map of Latencies per phase. Lookups take a
 * string_view, so a key string is built only when it is first seen. Latencies keeps raw
 * microsecond samples and sorts them the first time a percentile is asked for after an Add. The
 * Print methods walk the maps in key order, and the /proc readers and ErrorKindOf supply the
 * figures and kind strings the run records.
 */
#include "soak_report.h"

#include <dirent.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <sstream>

namespace soak {

std::string_view PhaseName(Phase phase) {
  switch (phase) {
    case Phase::kBefore:
      return "before the slow connections";
    case Phase::kSlowHeld:
      return "while the slow connections are held";
    case Phase::kAfter:
      return "after the slow connections";
  }
  return "?";
}

std::optional<ProcessFigures> ReadProcessFigures(pid_t pid) {
  const std::string base = "/proc/" + std::to_string(pid);
  std::ifstream status(base + "/status");
  // No status file means the process is gone or unreadable; a key missing from it leaves its
  // figure at 0.
  if (!status) return std::nullopt;
  ProcessFigures f;
  std::string line;
  while (std::getline(status, line)) {
    std::istringstream words(line);
    std::string key;
    words >> key;
    if (key == "VmRSS:") words >> f.rss_kib;
    if (key == "VmHWM:") words >> f.peak_rss_kib;
    if (key == "Threads:") words >> f.threads;
  }
  DIR* dir = ::opendir((base + "/fd").c_str());
  // Each entry in /proc/PID/fd is one open descriptor; names starting with '.' (the . and ..
  // links) are skipped.
  if (dir == nullptr) return std::nullopt;
  while (const dirent* entry = ::readdir(dir)) {
    if (entry->d_name[0] != '.') ++f.fds;
  }
  ::closedir(dir);
  return f;
}

std::string FormatFigures(const ProcessFigures& f) {
  char text[160];
  std::snprintf(text, sizeof text,
                "RSS %.1f MiB, peak RSS %.1f MiB, %d file descriptors, %d threads",
                static_cast<double>(f.rss_kib) / 1024, static_cast<double>(f.peak_rss_kib) / 1024,
                f.fds, f.threads);
  return text;
}

double LoadAverage() {
  std::ifstream in("/proc/loadavg");
  double one = 0;
  in >> one;
  return one;
}

void Latencies::Add(Clock::duration d) {
  // Negative durations become 0, and anything above UINT32_MAX microseconds (about 71.6 minutes)
  // is held at that ceiling so the cast cannot wrap.
  const auto us = std::chrono::duration_cast<std::chrono::microseconds>(d).count();
  samples_.push_back(static_cast<uint32_t>(std::clamp<int64_t>(us, 0, UINT32_MAX)));
  sorted_ = false;
}

double Latencies::PercentileMs(double p) {
  if (samples_.empty()) return 0;
  if (!sorted_) {
    std::sort(samples_.begin(), samples_.end());
    sorted_ = true;
  }
  // Nearest rank.
  const auto rank =
      static_cast<size_t>(std::ceil(p / 100.0 * static_cast<double>(samples_.size())));
  // With 10 samples, p 99 gives ceil(9.9) = 10 and index 9, the largest; p 50 gives rank 5 and
  // index 4; p 0 gives rank 0 and index 0; the min keeps p above 100 on the last sample.
  const size_t index = rank == 0 ? 0 : std::min(rank - 1, samples_.size() - 1);
  return samples_[index] / 1000.0;
}

void Report::Answer(std::string_view endpoint, int status) {
  // Every status on every endpoint counts here, so this equals the sum of the per-endpoint totals
  // PrintAnswers shows.
  ++answers_;
  auto it = statuses_.find(endpoint);
  if (it == statuses_.end())
    it = statuses_.emplace(std::string(endpoint), std::map<int, int64_t>{}).first;
  ++it->second[status];
}

void Report::Latency(std::string_view endpoint, Phase phase, Clock::duration d) {
  auto& by_endpoint = latencies_[static_cast<int>(phase)];
  auto it = by_endpoint.find(endpoint);
  if (it == by_endpoint.end()) it = by_endpoint.emplace(std::string(endpoint), Latencies{}).first;
  it->second.Add(d);
}

void Report::Error(std::string_view endpoint, std::string_view kind) {
  auto it = errors_.find(endpoint);
  if (it == errors_.end()) {
    it =
        errors_.emplace(std::string(endpoint), std::map<std::string, int64_t, std::less<>>{}).first;
  }
  auto kind_it = it->second.find(kind);
  if (kind_it == it->second.end()) kind_it = it->second.emplace(std::string(kind), 0).first;
  ++kind_it->second;
}

void Report::Count(std::string_view group, std::string_view what, int64_t n) {
  auto it = counts_.find(group);
  if (it == counts_.end()) {
    it = counts_.emplace(std::string(group), std::map<std::string, int64_t, std::less<>>{}).first;
  }
  auto what_it = it->second.find(what);
  if (what_it == it->second.end()) what_it = it->second.emplace(std::string(what), 0).first;
  what_it->second += n;
}

int64_t Report::Counted(std::string_view group, std::string_view what) const {
  auto it = counts_.find(group);
  if (it == counts_.end()) return 0;
  auto what_it = it->second.find(what);
  return what_it == it->second.end() ? 0 : what_it->second;
}

void Report::PrintAnswers() const {
  std::printf("== requests served (answers received, by status)\n");
  std::printf("  all endpoints: %lld answers\n", static_cast<long long>(answers_));
  for (const auto& [endpoint, statuses] : statuses_) {
    int64_t total = 0;
    std::string split;
    for (const auto& [status, n] : statuses) {
      total += n;
      if (!split.empty()) split += ", ";
      split += std::to_string(status) + ": " + std::to_string(n);
    }
    std::printf("  %s: %lld answers (%s)\n", endpoint.c_str(), static_cast<long long>(total),
                split.c_str());
  }
}

// Not const because PercentileMs sorts the samples on first use.
void Report::PrintLatencies() {
  std::printf("== latency of successful answers (p50 / p99, nearest rank)\n");
  for (int phase = 0; phase < kPhaseCount; ++phase) {
    std::printf("  -- %s\n", std::string(PhaseName(static_cast<Phase>(phase))).c_str());
    for (auto& [endpoint, samples] : latencies_[phase]) {
      std::printf("  %s: p50 %.1f ms, p99 %.1f ms (%zu samples)\n", endpoint.c_str(),
                  samples.PercentileMs(50), samples.PercentileMs(99), samples.count());
    }
  }
}

void Report::PrintErrors() const {
  std::printf("== errors by kind (status code and reason, or transport error)\n");
  if (errors_.empty()) std::printf("  none\n");
  for (const auto& [endpoint, kinds] : errors_) {
    for (const auto& [kind, n] : kinds) {
      std::printf("  %s: %s: %lld\n", endpoint.c_str(), kind.c_str(), static_cast<long long>(n));
    }
  }
}

void Report::PrintCounts() const {
  for (const auto& [group, whats] : counts_) {
    std::printf("== %s\n", group.c_str());
    for (const auto& [what, n] : whats) {
      std::printf("  %s: %lld\n", what.c_str(), static_cast<long long>(n));
    }
  }
}

std::string ErrorKindOf(int status, std::string_view body) {
  // The error body is {"message":"..."}; the text alone is enough here.
  std::string_view message = body;
  // Takes the text after the key up to the last double quote in the body, which is the message's
  // closing quote in the single-key object; a body without the key is used whole.
  constexpr std::string_view kKey = "\"message\":\"";
  if (const size_t at = body.find(kKey); at != std::string_view::npos) {
    message = body.substr(at + kKey.size());
    if (const size_t end = message.rfind('"'); end != std::string_view::npos) {
      message = message.substr(0, end);
    }
  }
  std::string kind = std::to_string(status) + " ";
  struct Known {
    std::string_view needle;
    std::string_view name;
  };
  // Checked in order and the first substring found wins, so "not connected to router" must stay
  // ahead of the shorter "not connected", which would otherwise claim it.
  static constexpr Known kKnown[] = {
      {"not connected to router", "not connected to router"},
      {"not connected", "router session: not connected"},
      {"connection reset by peer", "router session: connection reset by peer"},
      {"i/o timeout", "router session: i/o timeout"},
      {"broken pipe", "router session: broken pipe"},
      {"EOF", "router session: EOF"},
      {"soak: simulated fatal", "router session: !fatal"},
  };
  for (const Known& k : kKnown) {
    if (message.find(k.needle) != std::string_view::npos) return kind + std::string(k.name);
  }
  // "voucher ABCD2345 not found": one kind whatever the name.
  constexpr std::string_view kNotFound = " not found";
  if (message.ends_with(kNotFound)) {
    const size_t space = message.find(' ');
    // "voucher ABCD2345 not found" has its first space at 7, and 7 + 10 < 26, so it becomes
    // "<status> voucher <name> not found"; in "voucher not found" the first space begins the
    // suffix, so it fails the test and is folded below.
    if (space != std::string_view::npos && space + kNotFound.size() < message.size()) {
      return kind + std::string(message.substr(0, space)) + " <name> not found";
    }
  }
  std::string folded;
  bool in_digits = false;
  for (char c : message.substr(0, 80)) {
    const bool digit = c >= '0' && c <= '9';
    if (digit && in_digits) continue;
    folded += digit ? '#' : c;
    in_digits = digit;
  }
  return kind + folded;
}

}  // namespace soak
