// What an operator may do: an admin everything, a seller what selling vouchers
// needs. Stored and sent as "admin" and "seller".
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

namespace corvane::auth {

enum class Role : std::uint8_t { kAdmin, kSeller };

constexpr std::string_view RoleName(Role role) {
  return role == Role::kAdmin ? "admin" : "seller";
}

constexpr std::optional<Role> ParseRole(std::string_view name) {
  if (name == "admin") return Role::kAdmin;
  if (name == "seller") return Role::kSeller;
  return std::nullopt;
}

}  // namespace corvane::auth
