// A voucher: a hotspot user whose name and password are one random code and
// whose comment records when it expires.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>

namespace corvane::models {

struct Voucher {
  std::string Name;
  std::string Profile;
  std::string Validity;  // "1 day", "30 minutes"
  // Absent: the comment gives no readable expiry (the zero instant in JSON).
  std::optional<std::chrono::system_clock::time_point> ExpiresAt;
  bool Expired = false;
  std::string Comment;
  std::int64_t BytesUp = 0;
  std::int64_t BytesDown = 0;
  std::int64_t UpRate = 0;
  std::int64_t DownRate = 0;
  bool Online = false;
};

}  // namespace corvane::models
