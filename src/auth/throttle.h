// Back-off for failed sign-ins, counted per address and per name: after five
// failures in a row each further attempt waits twice as long as the last one
// (1 s, 2 s, 4 s, ... up to 15 minutes). An IPv6 client counts by its /64,
// which it may pick any address of. A success clears the name and the
// address.
//
// Memory stays bounded whatever a client sends: at 10,000 entries a table
// drops entries whose back-off is over, oldest first, but never one that is
// locked out, so a flood of made-up names cannot wipe a lockout. When every
// entry is locked out, a sign-in whose address and name are both new is
// answered with a wait before its password is even checked.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <unordered_map>

namespace corvane::auth {

class SignInThrottle {
 public:
  using Clock = std::function<std::chrono::steady_clock::time_point()>;
  explicit SignInThrottle(Clock now = [] { return std::chrono::steady_clock::now(); });

  // Whole seconds until the address and the name may try again; 0 when they
  // may now.
  [[nodiscard]] std::int64_t RetryAfter(std::string_view address, std::string_view name) const;
  void Failed(std::string_view address, std::string_view name);
  void Succeeded(std::string_view address, std::string_view name);

  // The key an address counts under: the address, or an IPv6 client's /64.
  static std::string AddressKey(std::string_view address);

 private:
  struct Record {
    int failures = 0;
    std::chrono::steady_clock::time_point last;
  };
  using Table = std::unordered_map<std::string, Record>;
  std::int64_t Wait(const Table& table, const std::string& key) const;
  std::int64_t WaitOf(const Record& record) const;
  // Seconds until a full table of lockouts has room again; 0 when the table
  // has room or can make some.
  std::int64_t FullFor(const Table& table) const;
  void Count(Table& table, std::string key);

  Clock now_;
  Table by_address_;
  Table by_name_;
};

}  // namespace corvane::auth
