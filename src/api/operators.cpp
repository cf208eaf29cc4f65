// The operators who may sign in, managed by admins.
#include <algorithm>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <boost/json/array.hpp>
#include <boost/json/object.hpp>

#include "api/endpoints.h"
#include "api/handler.h"
#include "api/json.h"
#include "api/json_request.h"
#include "api/request_bodies.h"
#include "auth/operators.h"
#include "auth/password_hash.h"
#include "common/decimal.h"
#include "common/log.h"
#include "db/sites.h"

namespace corvane::api {

namespace json = boost::json;

namespace {

// `created` is stored as Unix seconds and turned into a time_point for RFC 3339 text. `sites` is
// written in the order it is given.
json::object ToJson(const auth::Operator& op, const std::vector<std::int64_t>& sites) {
  json::object o;
  o["id"] = op.id;
  o["name"] = op.name;
  o["role"] = auth::RoleName(op.role);
  o["created"] =
      FormatRFC3339(std::chrono::system_clock::time_point(std::chrono::seconds(op.created)));
  o["disabled"] = op.disabled;
  json::array bound;
  for (const std::int64_t id : sites) bound.push_back(id);
  o["sites"] = std::move(bound);
  return o;
}

// The sites a request binds a seller to, checked: each a saved site, and
// none for an admin. Sorted and without repeats.
Result<std::vector<std::int64_t>> CheckSites(db::Database& db, std::vector<std::int64_t> ids,
                                             Role role) {
  // Sorting and then removing repeats normalises the list, for example [3, 1, 3] becomes [1, 3],
  // so lists can later be compared directly.
  std::sort(ids.begin(), ids.end());
  ids.erase(std::unique(ids.begin(), ids.end()), ids.end());
  // An empty list returns before the role test, so an admin with no sites passes the check.
  if (ids.empty()) return ids;
  if (role != Role::kSeller) {
    return Error{"sites are for sellers only", ErrorKind::kInvalidInput};
  }
  // Each requested id is searched for among all the saved site keys, one by one; the first unknown
  // id fails the request.
  auto saved = db::ListSiteKeys(db);
  if (!saved) return saved.error();
  for (const std::int64_t id : ids) {
    const bool known = std::any_of(saved->begin(), saved->end(),
                                   [id](const db::SiteKey& s) { return s.id == id; });
    if (!known) return Error{"unknown site " + std::to_string(id), ErrorKind::kInvalidInput};
  }
  return ids;
}

Error LastAdmin() {
  return Error{"cannot remove the last admin", ErrorKind::kConflict};
}

// Whether taking `op` out of the active admins would leave none.
Result<bool> IsLastAdmin(db::Database& db, const auth::Operator& op) {
  // A seller, or an admin who is already disabled, is not among the active admins, so removing
  // them never counts as removing the last one. Otherwise the operator is the last one when the
  // count is at most 1.
  if (op.role != Role::kAdmin || op.disabled) return false;
  auto admins = auth::CountActiveAdmins(db);
  if (!admins) return admins.error();
  return *admins <= 1;
}

Result<auth::Operator> FindById(RequestContext& ctx) {
  // The path id must parse and be positive; 0, negative or non-numeric ids all fail as invalid
  // input.
  const auto id = ParseInt64(ctx.request.Param("id"));
  if (!id || *id <= 0) return Error{"invalid id", ErrorKind::kInvalidInput};
  auto op = auth::FindOperator(ctx.handler.db(), *id);
  if (!op) return op.error();
  // The lookup yields a Result holding an optional: a failed query and a missing operator are
  // reported as different errors.
  if (!op->has_value()) return Error{"operator not found", ErrorKind::kNotFound};
  return std::move(**op);
}

}  // namespace

EndpointResult ListOperators(RequestContext& ctx) {
  auto ops = auth::ListOperators(ctx.handler.db());
  if (!ops) co_return ErrorResponse(ops.error());
  auto bound = db::AllOperatorSites(ctx.handler.db());
  if (!bound) co_return ErrorResponse(bound.error());
  json::array out;
  for (const auth::Operator& op : *ops) out.push_back(ToJson(op, (*bound)[op.id]));
  co_return JsonResponse(200, ResultBody(out));
}

EndpointResult AddOperator(RequestContext& ctx) {
  OperatorChange c;
  // The checks run in this order, so a request with several problems reports the name first, then
  // the role, then the password.
  if (!DecodeRequest(ctx.request.body, c)) co_return JsonError(kInvalidRequestBody, 400);
  // An absent role is parsed from empty text.
  const std::optional<Role> role = auth::ParseRole(c.role.value_or(""));
  if (Status st = auth::CheckOperatorName(c.name.value_or("")); !st) {
    co_return ErrorResponse(st.error());
  }
  if (!role) co_return JsonError("invalid role", 400);
  if (Status st = auth::CheckOperatorPassword(c.password.value_or("")); !st) {
    co_return ErrorResponse(st.error());
  }
  // Sites are checked against the new role before the costly hash is computed.
  auto sites = CheckSites(ctx.handler.db(), c.sites.value_or(std::vector<std::int64_t>{}), *role);
  if (!sites) co_return ErrorResponse(sites.error());
  // Hashing runs off the event loop, so other requests keep being served while it works.
  auto hash = co_await auth::HashPasswordOffLoop(std::move(*c.password));
  if (!hash) co_return ErrorResponse(hash.error());
  auto op = auth::AddOperator(ctx.handler.db(), *c.name, *role, *hash, auth::UnixNow());
  if (!op) co_return ErrorResponse(op.error());
  // The operator row is written first and its site bindings after it, as two separate writes.
  if (Status st = db::SetOperatorSites(ctx.handler.db(), op->id, *sites); !st) {
    co_return ErrorResponse(st.error());
  }
  ctx.Audit("operator-create", op->name + " as " + std::string(auth::RoleName(op->role)));
  co_return JsonResponse(201, ResultBody(ToJson(*op, *sites)));
}

EndpointResult UpdateOperator(RequestContext& ctx) {
  auto op = FindById(ctx);
  if (!op) co_return ErrorResponse(op.error());
  OperatorChange c;
  if (!DecodeRequest(ctx.request.body, c)) co_return JsonError(kInvalidRequestBody, 400);
  // A name in an update is refused rather than ignored.
  if (c.name) co_return JsonError("an operator's name cannot be changed", 400);
  std::optional<Role> role;
  if (c.role) {
    role = auth::ParseRole(*c.role);
    if (!role) co_return JsonError("invalid role", 400);
  }
  if (c.password) {
    if (Status st = auth::CheckOperatorPassword(*c.password); !st) {
      co_return ErrorResponse(st.error());
    }
  }
  // An admin's sites are all of them: a role change to admin unbinds.
  auto current_sites = db::OperatorSites(ctx.handler.db(), op->id);
  if (!current_sites) co_return ErrorResponse(current_sites.error());
  // nullopt means the bindings stay as they are. An empty list means the operator is bound to no
  // site, which is how an admin is stored.
  std::optional<std::vector<std::int64_t>> sites;
  const Role new_role = role.value_or(op->role);
  if (c.sites) {
    auto checked = CheckSites(ctx.handler.db(), std::move(*c.sites), new_role);
    if (!checked) co_return ErrorResponse(checked.error());
    sites = std::move(*checked);
  } else if (new_role == Role::kAdmin && !current_sites->empty()) {
    sites.emplace();
  }
  // Both checks run before any write. IsLastAdmin returns false for a non-admin, so naming a
  // seller's role again never trips them.
  const bool demoted = role && *role != Role::kAdmin;
  const bool disabling = c.disabled && *c.disabled;
  if (demoted || disabling) {
    auto last = IsLastAdmin(ctx.handler.db(), *op);
    if (!last) co_return ErrorResponse(last.error());
    if (*last) co_return ErrorResponse(LastAdmin());
  }

  db::Database& db = ctx.handler.db();
  std::string done;
  bool access_changed = false;  // role or sites
  // Collects a comma-separated summary of what changed for the audit entry.
  const auto note = [&done](std::string_view what) {
    if (!done.empty()) done += ", ";
    done += what;
  };
  // Each change is written separately, in this order: password, role, disabled state, then sites.
  if (c.password) {
    auto hash = co_await auth::HashPasswordOffLoop(std::move(*c.password));
    if (!hash) co_return ErrorResponse(hash.error());
    if (Status st = auth::SetOperatorPasswordHash(db, op->id, *hash); !st) {
      co_return ErrorResponse(st.error());
    }
    note("new password");
  }
  // A role equal to the current one is neither written nor counted as an access change.
  if (role && *role != op->role) {
    if (Status st = auth::SetOperatorRole(db, op->id, *role); !st)
      co_return ErrorResponse(st.error());
    op->role = *role;
    access_changed = true;
    note(std::string("role ") + std::string(auth::RoleName(*role)));
  }
  if (c.disabled && *c.disabled != op->disabled) {
    if (Status st = auth::SetOperatorDisabled(db, op->id, *c.disabled); !st) {
      co_return ErrorResponse(st.error());
    }
    op->disabled = *c.disabled;
    note(*c.disabled ? "disabled" : "enabled");
  }
  // Both lists are sorted and without repeats, so comparing them directly shows whether the
  // bindings really changed.
  if (sites && *sites != *current_sites) {
    if (Status st = db::SetOperatorSites(db, op->id, *sites); !st) {
      co_return ErrorResponse(st.error());
    }
    std::string list;
    // The ids are joined with spaces, for example [1, 3] becomes "sites 1 3"; an empty list is
    // recorded as "all sites".
    for (const std::int64_t id : *sites) list += (list.empty() ? "" : " ") + std::to_string(id);
    note(sites->empty() ? "all sites" : "sites " + list);
    *current_sites = *sites;
    access_changed = true;
  }
  // A new password, a disabled account or a change of what the operator may
  // reach ends every session of the operator, with its open sockets: a
  // terminal or stream opened under the old rights must not outlive them.
  if (c.password || op->disabled || access_changed) {
    // Because the test reads op->disabled, an operator who stays disabled also has their sessions
    // ended again by any update.
    ctx.handler.Sessions().EndForOperator(op->id);
  }
  // An update that changed nothing leaves no audit entry.
  if (!done.empty()) ctx.Audit("operator-update", op->name + ": " + done);
  // The answer shows the bindings as they are now: the new list if one was written, otherwise the
  // stored one.
  co_return JsonResponse(200, ResultBody(ToJson(*op, *current_sites)));
}

EndpointResult DeleteOperator(RequestContext& ctx) {
  auto op = FindById(ctx);
  if (!op) co_return ErrorResponse(op.error());
  // Deleting an active admin is refused when no other active admin would remain.
  auto last = IsLastAdmin(ctx.handler.db(), *op);
  if (!last) co_return ErrorResponse(last.error());
  if (*last) co_return ErrorResponse(LastAdmin());
  if (Status st = auth::DeleteOperator(ctx.handler.db(), op->id); !st) {
    co_return ErrorResponse(st.error());
  }
  // The site bindings are cleared only after the operator is gone; a failure here is logged rather
  // than answered, because the deletion has already happened.
  if (Status st = db::SetOperatorSites(ctx.handler.db(), op->id, {}); !st) {
    Log("operator sites: " + st.error().message);
  }
  // The deleted operator's sessions and their sockets end at once.
  ctx.handler.Sessions().EndForOperator(op->id);
  ctx.Audit("operator-delete", op->name);
  co_return NoContent();
}

}  // namespace corvane::api
