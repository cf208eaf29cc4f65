// What an endpoint is given: the request, who sent it, and the router session
// when its route needs one. The route table fills it in after its checks, so an
// endpoint never repeats them.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <memory>
#include <string>
#include <string_view>

#include "api/http_types.h"

namespace corvane::routeros {
class Client;
}

namespace corvane::api {

class Handler;

// What a caller may do. Everyone is an administrator until operators sign in.
enum class Role : std::uint8_t { kAdmin, kSeller };

// A set of roles, as the route table's policies name them.
class RoleSet {
 public:
  constexpr RoleSet() = default;
  constexpr RoleSet(std::initializer_list<Role> roles) {
    for (const Role r : roles) bits_ |= Bit(r);
  }
  static constexpr RoleSet All() { return {Role::kAdmin, Role::kSeller}; }
  [[nodiscard]] constexpr bool Has(Role r) const { return (bits_ & Bit(r)) != 0; }

 private:
  static constexpr std::uint8_t Bit(Role r) {
    return static_cast<std::uint8_t>(1U << static_cast<unsigned>(r));
  }
  std::uint8_t bits_ = 0;
};

// Who sent a request.
struct Caller {
  std::string name = "local";
  Role role = Role::kAdmin;
};

struct RequestContext {
  HttpRequest& request;
  Handler& handler;
  Caller caller;
  // Set, and connected when the route table checked it, for routes whose
  // policy needs the router; null otherwise.
  std::shared_ptr<routeros::Client> router;

  // The address the request came from (see HttpRequest::peer).
  [[nodiscard]] std::string_view Peer() const { return request.peer; }
  // Only for routes whose policy needs the router.
  [[nodiscard]] routeros::Client& Router() const { return *router; }
};

}  // namespace corvane::api
