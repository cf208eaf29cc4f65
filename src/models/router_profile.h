// A saved router connection, as the operator picks it on the connect page.
#pragma once

#include <cstdint>
#include <string>

namespace corvane::models {

struct RouterProfile {
  int64_t ID = 0;
  std::string Name;
  std::string Host;
  int Port = 0;
  std::string Username;
  // Filled only by GetRouterProfile; every other path leaves it empty so that it
  // never travels back out through the API.
  std::string Password;
  bool TLS = false;

  bool operator==(const RouterProfile&) const = default;
};

}  // namespace corvane::models
