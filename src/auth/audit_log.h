// The audit trail: one row per action that changes something or reaches the
// router's shell, with who, from where, what and a short detail (never a
// password). Only the newest 100,000 rows are kept.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "common/result.h"

namespace corvane::db {
class Database;
}

namespace corvane::auth {

struct AuditEntry {
  std::int64_t id = 0;
  std::int64_t at = 0;        // Unix seconds
  std::string operator_name;  // "local" for the local admin
  std::string address;
  std::string action;
  std::string detail;
  // The site acted on, as AuditSite names it; empty for actions on no site.
  std::string site;
};

struct AuditQuery {
  int limit = 100;                     // 1 to 1000
  std::optional<std::int64_t> before;  // only ids below this
  std::string operator_name;           // empty: any
  std::string action;                  // empty: any
};

inline constexpr std::int64_t kAuditRowsKept = 100000;

// Stores `entry` (its id is ignored) and drops what is beyond the newest
// `keep` rows. Answers the new row's id.
Result<std::int64_t> RecordAudit(db::Database& db, const AuditEntry& entry,
                                 std::int64_t keep = kAuditRowsKept);
// Rewrites the detail of row `id` (a row that counts, as its count grows); a
// row already dropped is no error.
Status SetAuditDetail(db::Database& db, std::int64_t id, const std::string& detail);
// Newest first.
Result<std::vector<AuditEntry>> ListAudit(db::Database& db, const AuditQuery& query);

}  // namespace corvane::auth
