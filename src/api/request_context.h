// What an endpoint is given: the request, who sent it, the site it acts on and
// that site's router session when its route needs them. The route table fills it in after its
// checks, so an endpoint never repeats them.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "api/http_types.h"
#include "auth/role.h"

namespace corvane::routeros {
class Client;
}
namespace corvane::sites {
class Site;
}

namespace corvane::api {

class Handler;

using auth::Role;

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

// Who sent a request: a signed-in operator, or the local admin (the browser on
// this machine, when local trust is on).
struct Caller {
  std::string name = "local";
  Role role = Role::kAdmin;
  std::int64_t operator_id = 0;  // 0 for the local admin
  std::string session_key;       // the session's name in the store; empty for the local admin

  [[nodiscard]] bool IsAdmin() const { return role == Role::kAdmin; }
};

struct RequestContext {
  HttpRequest& request;
  Handler& handler;
  // Nobody for routes open to all when no one signed in; always set elsewhere.
  std::optional<Caller> caller;
  // The site the request acts on, for routes whose policy needs one (null
  // when the caller is on none and the route does without).
  std::shared_ptr<sites::Site> site;
  // The site's router session, connected when the route table checked it,
  // for routes whose policy needs the router; null otherwise.
  std::shared_ptr<routeros::Client> router;

  // The address the request came from (see HttpRequest::peer).
  [[nodiscard]] std::string_view Peer() const { return request.peer; }
  // Only for routes whose policy needs the router.
  [[nodiscard]] routeros::Client& Router() const { return *router; }
  // The caller's name for the audit trail ("local" for the local admin).
  [[nodiscard]] std::string CallerName() const { return caller ? caller->name : "anonymous"; }
  // Names the caller's slot for its current site: its sign-in session, or ""
  // for the local admin, whose one slot every local-trust request shares.
  [[nodiscard]] std::string CallerKey() const { return caller ? caller->session_key : ""; }
  // Only for routes whose policy needs a site.
  [[nodiscard]] sites::Site& Site() const { return *site; }

  // Adds a row to the audit trail for this caller (or `as`, for a sign-in,
  // whose caller is not known yet) and address, naming the site the request
  // acted on. `detail` is short and never holds a secret. A failure to record is logged, not
  // answered: the action itself has happened.
  void Audit(std::string_view action, std::string detail = {}, std::string as = {}) const;
};

// A row of the audit trail for whatever outlives its request (an open
// terminal); RequestContext::Audit for everything else.
void RecordAudit(Handler& handler, std::string name, std::string address, std::string_view action,
                 std::string detail = {}, std::string site = {});
// "site 3 (Café)", or the address of a site that is not saved: how audit rows
// name a site.
std::string AuditSite(const sites::Site& site);

}  // namespace corvane::api
