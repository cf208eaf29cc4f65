/*
 * Writes and reads the audit table through SQLiteCpp on the caller's connection, turning every
 * exception into an Error prefixed with the operation. RecordAudit inserts a row and prunes the
 * oldest so that only `keep` remain. SetAuditDetail rewrites one row in place, such as a counting
 * row kept up to date. ListAudit pages backwards by id with optional filters.
 */
#include "auth/audit_log.h"

#include <SQLiteCpp/Statement.h>

#include <exception>

#include "db/db.h"

namespace corvane::auth {
Result<std::int64_t> RecordAudit(db::Database& db, const AuditEntry& entry, std::int64_t keep) {
  std::int64_t id = 0;
  try {
    SQLite::Statement insert(db.Sql(),
                             "INSERT INTO audit (at, operator, address, action, detail, site) "
                             "VALUES (?, ?, ?, ?, ?, ?) RETURNING id");
    insert.bind(1, entry.at);
    insert.bind(2, entry.operator_name);
    insert.bind(3, entry.address);
    insert.bind(4, entry.action);
    insert.bind(5, entry.detail);
    insert.bind(6, entry.site);
    if (!insert.executeStep()) return Error{"record audit: no row id"};
    id = insert.getColumn(0).getInt64();
    // Ends the insert, which has stepped only once for its RETURNING row, before the prune runs on
    // the same connection.
    insert.reset();
    // Ids only grow, so the rows to drop are those at or below this one; the
    // delete walks the primary key and usually finds one row or none.
    if (id > keep) {
      SQLite::Statement prune(db.Sql(), "DELETE FROM audit WHERE id <= ?");
      // With id 100005 and keep 100000, rows 1 to 5 go and 100000 remain.
      prune.bind(1, id - keep);
      prune.exec();
    }
  } catch (const std::exception& e) {
    return Error{std::string("record audit: ") + e.what()};
  }
  return id;
}

Status SetAuditDetail(db::Database& db, std::int64_t id, const std::string& detail) {
  try {
    SQLite::Statement update(db.Sql(), "UPDATE audit SET detail = ? WHERE id = ?");
    update.bind(1, detail);
    update.bind(2, id);
    // A row already pruned matches nothing; exec's count of zero is not checked, so that is no
    // error.
    update.exec();
  } catch (const std::exception& e) {
    return Error{std::string("record audit: ") + e.what()};
  }
  return {};
}

Result<std::vector<AuditEntry>> ListAudit(db::Database& db, const AuditQuery& query) {
  try {
    std::string sql =
        "SELECT id, at, operator, address, action, detail, site FROM audit WHERE id < ?";
    if (!query.operator_name.empty()) sql += " AND operator = ?";
    if (!query.action.empty()) sql += " AND action = ?";
    sql += " ORDER BY id DESC LIMIT ?";
    SQLite::Statement q(db.Sql(), sql);
    int i = 1;
    // Without `before` every id is below the bound; passing the smallest id of the last page
    // fetches the next older page.
    q.bind(i++, query.before.value_or(INT64_MAX));
    // Placeholders are bound in the order their clauses were appended, the limit last.
    if (!query.operator_name.empty()) q.bind(i++, query.operator_name);
    if (!query.action.empty()) q.bind(i++, query.action);
    q.bind(i, query.limit);
    std::vector<AuditEntry> out;
    while (q.executeStep()) {
      out.push_back(AuditEntry{.id = q.getColumn(0).getInt64(),
                               .at = q.getColumn(1).getInt64(),
                               .operator_name = q.getColumn(2).getString(),
                               .address = q.getColumn(3).getString(),
                               .action = q.getColumn(4).getString(),
                               .detail = q.getColumn(5).getString(),
                               .site = q.getColumn(6).getString()});
    }
    return out;
  } catch (const std::exception& e) {
    return Error{std::string("list audit: ") + e.what()};
  }
}

}  // namespace corvane::auth
