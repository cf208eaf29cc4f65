// The words of the command that makes one voucher on the router. Built apart
// from the loop that sends a batch's commands, so that how they are sent can
// change without touching what each one says.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace corvane::routeros {

struct VoucherUser {
  std::string_view name;
  std::string_view password;
  std::string_view profile;
  std::string_view comment;
  std::optional<std::int64_t> limit_bytes_total = {};  // bytes
  std::optional<std::int64_t> limit_uptime = {};       // seconds
};

// "/ip/hotspot/user/add" with name, password, profile and comment, then
// "=limit-bytes-total=<bytes>" and "=limit-uptime=<FormatDuration>" for the
// limits that are set, and nothing for those that are not.
std::vector<std::string> VoucherAddWords(const VoucherUser& user);

}  // namespace corvane::routeros
