// A hotspot user profile on the router: the class of service a voucher sells.
// Every field is the router's own text, passed through unchanged; empty means
// the attribute is absent.
#pragma once

#include <string>

namespace corvane::models {

struct HotspotProfile {
  std::string id;               // ".id"
  std::string name;             // "name"
  std::string rate_limit;       // "rate-limit", such as "5M/5M"
  std::string session_timeout;  // "session-timeout", such as "1d"
  std::string shared_users;     // "shared-users", such as "1"
};

}  // namespace corvane::models
