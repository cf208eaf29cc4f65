#include "auth/throttle.h"

#include <algorithm>
#include <vector>

#include "common/ascii.h"

namespace corvane::auth {
namespace {

constexpr int kFreeFailures = 5;
constexpr std::int64_t kMaxWaitSeconds = std::int64_t{15} * 60;
constexpr std::size_t kMaxEntries = 10000;

std::int64_t BackOffSeconds(int failures) {
  if (failures < kFreeFailures) return 0;
  const int doublings = failures - kFreeFailures;
  if (doublings >= 10) return kMaxWaitSeconds;
  return std::min<std::int64_t>(std::int64_t{1} << doublings, kMaxWaitSeconds);
}

}  // namespace

SignInThrottle::SignInThrottle(Clock now) : now_(std::move(now)) {}

std::int64_t SignInThrottle::Wait(const Table& table, const std::string& key) const {
  const auto it = table.find(key);
  if (it == table.end()) return 0;
  const auto until = it->second.last + std::chrono::seconds(BackOffSeconds(it->second.failures));
  const auto now = now_();
  if (until <= now) return 0;
  // Rounded up: a client that waits what it is told is let in.
  const auto left = std::chrono::ceil<std::chrono::seconds>(until - now);
  return left.count();
}

std::int64_t SignInThrottle::RetryAfter(std::string_view address, std::string_view name) const {
  return std::max(Wait(by_address_, std::string(address)), Wait(by_name_, AsciiLower(name)));
}

void SignInThrottle::Count(Table& table, std::string key) {
  const auto now = now_();
  if (table.size() >= kMaxEntries && !table.contains(key)) {
    // Entries whose back-off ran out long ago go first; then the oldest tenth
    // at once, so that a flood of new names costs one scan per thousand.
    std::erase_if(table, [&](const auto& entry) {
      return now - entry.second.last > std::chrono::seconds(2 * kMaxWaitSeconds);
    });
    if (table.size() >= kMaxEntries) {
      std::vector<std::chrono::steady_clock::time_point> times;
      times.reserve(table.size());
      for (const auto& entry : table) times.push_back(entry.second.last);
      const auto cut = times.begin() + static_cast<std::ptrdiff_t>(times.size() / 10);
      std::nth_element(times.begin(), cut, times.end());
      const auto limit = *cut;
      std::erase_if(table, [&](const auto& entry) { return entry.second.last <= limit; });
    }
  }
  Record& r = table[std::move(key)];
  ++r.failures;
  r.last = now;
}

void SignInThrottle::Failed(std::string_view address, std::string_view name) {
  Count(by_address_, std::string(address));
  Count(by_name_, AsciiLower(name));
}

void SignInThrottle::Succeeded(std::string_view address, std::string_view name) {
  by_address_.erase(std::string(address));
  by_name_.erase(AsciiLower(name));
}

}  // namespace corvane::auth
