#include "auth/throttle.h"

#include <algorithm>
#include <limits>
#include <vector>

#include <boost/asio/ip/address.hpp>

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
  return it == table.end() ? 0 : WaitOf(it->second);
}

std::int64_t SignInThrottle::WaitOf(const Record& record) const {
  const auto until = record.last + std::chrono::seconds(BackOffSeconds(record.failures));
  const auto now = now_();
  if (until <= now) return 0;
  // Rounded up: a client that waits what it is told is let in.
  const auto left = std::chrono::ceil<std::chrono::seconds>(until - now);
  return left.count();
}

std::string SignInThrottle::AddressKey(std::string_view address) {
  boost::system::error_code ec;
  const boost::asio::ip::address parsed = boost::asio::ip::make_address(std::string(address), ec);
  if (ec || !parsed.is_v6() || parsed.to_v6().is_v4_mapped()) return std::string(address);
  boost::asio::ip::address_v6::bytes_type bytes = parsed.to_v6().to_bytes();
  for (std::size_t i = 8; i < bytes.size(); ++i) bytes[i] = 0;
  return boost::asio::ip::address_v6(bytes).to_string() + "/64";
}

std::int64_t SignInThrottle::FullFor(const Table& table) const {
  if (table.size() < kMaxEntries) return 0;
  // A scan, only while the table is full; the password check it may spare
  // costs far more.
  std::int64_t soonest = std::numeric_limits<std::int64_t>::max();
  for (const auto& [key, record] : table) {
    const std::int64_t wait = WaitOf(record);
    if (wait == 0) return 0;
    soonest = std::min(soonest, wait);
  }
  return soonest;
}

std::int64_t SignInThrottle::RetryAfter(std::string_view address, std::string_view name) const {
  const std::string address_key = AddressKey(address);
  const std::string name_key = AsciiLower(name);
  const std::int64_t wait = std::max(Wait(by_address_, address_key), Wait(by_name_, name_key));
  if (wait > 0) return wait;
  // Nobody the tables know: with no room left to count its failures, it waits
  // until some lockout ends.
  if (!by_address_.contains(address_key) && !by_name_.contains(name_key)) {
    return std::max(FullFor(by_address_), FullFor(by_name_));
  }
  return 0;
}

void SignInThrottle::Count(Table& table, std::string key) {
  const auto now = now_();
  if (table.size() >= kMaxEntries && !table.contains(key)) {
    // Entries that are not locked out go, those idle the longest first: at
    // once the oldest tenth of them, so that a flood of new names costs one
    // scan per thousand. A lockout stays until it has run out.
    std::vector<std::chrono::steady_clock::time_point> times;
    times.reserve(table.size());
    for (const auto& [k, record] : table) {
      if (WaitOf(record) == 0) times.push_back(record.last);
    }
    if (times.empty()) return;  // all locked out: RetryAfter turns newcomers away
    const auto cut = times.begin() + static_cast<std::ptrdiff_t>(times.size() / 10);
    std::nth_element(times.begin(), cut, times.end());
    const auto limit = *cut;
    std::erase_if(table, [&](const auto& entry) {
      return entry.second.last <= limit && WaitOf(entry.second) == 0;
    });
  }
  Record& r = table[std::move(key)];
  ++r.failures;
  r.last = now;
}

void SignInThrottle::Failed(std::string_view address, std::string_view name) {
  Count(by_address_, AddressKey(address));
  Count(by_name_, AsciiLower(name));
}

void SignInThrottle::Succeeded(std::string_view address, std::string_view name) {
  by_address_.erase(AddressKey(address));
  by_name_.erase(AsciiLower(name));
}

}  // namespace corvane::auth
