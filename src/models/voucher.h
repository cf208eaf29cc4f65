// A voucher: a hotspot user whose name is a random code and whose comment
// records when it expires. Its password is the same code unless `password`
// says otherwise.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>

namespace corvane::models {

struct Voucher {
  std::string name;
  std::string profile;
  std::string validity;  // "1 day", "30 minutes"
  // Absent: the comment gives no readable expiry (the zero instant in JSON).
  std::optional<std::chrono::system_clock::time_point> expires_at;
  bool expired = false;
  std::string comment;
  std::int64_t bytes_up = 0;
  std::int64_t bytes_down = 0;
  std::int64_t up_rate = 0;
  std::int64_t down_rate = 0;
  bool online = false;
  // The router counts some uptime for the user: it has been used, even
  // without traffic yet.
  bool has_uptime = false;
  // The router's password for the user when it is not the code itself (and
  // not empty); empty: the code is the password.
  std::string password = {};
  // The user's limits; 0: none.
  std::int64_t limit_bytes_total = 0;  // bytes, "limit-bytes-total"
  std::int64_t limit_uptime = 0;       // seconds, "limit-uptime"
};

}  // namespace corvane::models
