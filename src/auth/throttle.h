// Back-off for failed sign-ins, counted per address and per name: after five
// failures in a row each further attempt waits twice as long as the last one
// (1 s, 2 s, 4 s, ... up to 15 minutes). A success clears the name and the
// address. Memory stays bounded whatever a client sends: the oldest entries
// go first.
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

 private:
  struct Record {
    int failures = 0;
    std::chrono::steady_clock::time_point last;
  };
  using Table = std::unordered_map<std::string, Record>;
  std::int64_t Wait(const Table& table, const std::string& key) const;
  void Count(Table& table, std::string key);

  Clock now_;
  Table by_address_;
  Table by_name_;
};

}  // namespace corvane::auth
