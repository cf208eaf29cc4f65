// The operators who sign in: name, role, password hash, when they were added
// and whether they are disabled. Names are unique without regard to ASCII case.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "auth/role.h"
#include "common/result.h"

namespace corvane::db {
class Database;
}

namespace corvane::auth {

struct Operator {
  std::int64_t id = 0;
  std::string name;
  Role role = Role::kSeller;
  std::int64_t created = 0;  // Unix seconds
  bool disabled = false;
};

// An operator with the stored hash, for checking a password.
struct OperatorLogin {
  Operator op;
  std::string password_hash;
};

// The name an operator signs in with: 1 to 64 bytes of UTF-8 without control
// characters or spaces at either end. "local" names the local admin and is
// not available. Errors are kInvalidInput ("invalid name").
Status CheckOperatorName(std::string_view name);
// At least 8 characters and at most 1024 bytes (kInvalidInput).
Status CheckOperatorPassword(std::string_view password);

// kConflict "operator name already taken" when the name is in use.
Result<Operator> AddOperator(db::Database& db, std::string_view name, Role role,
                             const std::string& password_hash, std::int64_t now);
// By id.
Result<std::vector<Operator>> ListOperators(db::Database& db);
Result<std::optional<Operator>> FindOperator(db::Database& db, std::int64_t id);
Result<std::optional<OperatorLogin>> FindOperatorLogin(db::Database& db, std::string_view name);
Result<std::int64_t> CountOperators(db::Database& db);
// Admins that are not disabled.
Result<std::int64_t> CountActiveAdmins(db::Database& db);

// Each kNotFound "operator not found" when there is no such operator.
Status SetOperatorPasswordHash(db::Database& db, std::int64_t id, const std::string& hash);
Status SetOperatorRole(db::Database& db, std::int64_t id, Role role);
Status SetOperatorDisabled(db::Database& db, std::int64_t id, bool disabled);
Status DeleteOperator(db::Database& db, std::int64_t id);

}  // namespace corvane::auth
