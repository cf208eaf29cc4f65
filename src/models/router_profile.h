// A saved router connection, as the operator picks it on the connect page.
#pragma once

#include <cstdint>
#include <string>

namespace corvane::models {

struct RouterProfile {
  int64_t id = 0;
  std::string name;
  std::string host;
  int port = 0;
  std::string username;
  // Filled only by GetRouterProfile; every other path leaves it empty so that it
  // never travels back out through the API.
  std::string password;
  bool tls = false;

  bool operator==(const RouterProfile&) const = default;
};

}  // namespace corvane::models
