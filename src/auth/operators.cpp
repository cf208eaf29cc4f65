/*
 * Stores operator accounts in the operators table through SQLiteCpp and checks the names and
 * passwords given for them. Lookups share one column list and Row, which turns a result row into
 * an Operator. Updates and the delete go through ChangeOne, which binds the id last and reports a
 * missing row as kNotFound. Names are matched without regard to case, both when adding and when
 * signing in, and every database exception comes back as an Error instead of escaping.
 */
#include "auth/operators.h"

#include <SQLiteCpp/Exception.h>
#include <SQLiteCpp/Statement.h>
#include <sqlite3.h>

#include <exception>
#include <utility>

#include "common/utf8.h"
#include "db/db.h"

namespace corvane::auth {
namespace {

constexpr std::size_t kMaxNameBytes = 64;
constexpr std::size_t kMinPasswordChars = 8;
constexpr std::size_t kMaxPasswordBytes = 1024;

// Row reads columns by position, so this order and Row's indices must change together;
// FindOperatorLogin appends password_hash as the sixth column, index 5.
constexpr const char* kColumns = "id, name, role, created, disabled";

Error NotFound() {
  return Error{"operator not found", ErrorKind::kNotFound};
}

Operator Row(SQLite::Statement& q) {
  Operator op;
  op.id = q.getColumn(0).getInt64();
  op.name = q.getColumn(1).getString();
  // A role text that ParseRole does not know reads as kSeller instead of failing the whole query.
  op.role = ParseRole(q.getColumn(2).getString()).value_or(Role::kSeller);
  op.created = q.getColumn(3).getInt64();
  op.disabled = q.getColumn(4).getInt() != 0;
  return op;
}

std::size_t CountChars(std::string_view text) {
  std::size_t n = 0;
  while (!text.empty()) {
    const std::size_t len = Utf8SequenceLength(text);
    // When Utf8SequenceLength answers 0, the byte counts as one character, so the loop always
    // advances and ends.
    text.remove_prefix(len == 0 ? 1 : len);
    ++n;
  }
  return n;
}

// Runs an UPDATE or DELETE of one operator by id.
template <class Bind>
Status ChangeOne(db::Database& db, const char* sql, std::int64_t id, Bind bind) {
  try {
    SQLite::Statement st(db.Sql(), sql);
    bind(st);
    // Every statement here ends with "WHERE id = ?", so the highest parameter index is the id's: 2
    // for the updates, 1 for the delete.
    st.bind(st.getBindParameterCount(), id);
    // exec answers the number of rows changed; zero means no operator has that id.
    if (st.exec() == 0) return NotFound();
  } catch (const std::exception& e) {
    return Error{e.what()};
  }
  return {};
}

}  // namespace

Status CheckOperatorName(std::string_view name) {
  const Error invalid{"invalid name", ErrorKind::kInvalidInput};
  // "local" is refused, being the name the audit trail records the local admin under.
  if (name.empty() || name.size() > kMaxNameBytes || name == "local") return invalid;
  if (name.front() == ' ' || name.back() == ' ') return invalid;
  std::string_view rest = name;
  while (!rest.empty()) {
    std::uint32_t cp = 0;
    const std::size_t len = DecodeUtf8(rest, cp);
    // Each code point is decoded; invalid UTF-8 and the C0 and C1 control ranges, DEL included,
    // are refused, while a space inside the name is allowed.
    if (len == 0 || cp < 0x20 || (cp >= 0x7F && cp < 0xA0)) return invalid;
    rest.remove_prefix(len);
  }
  return {};
}

Status CheckOperatorPassword(std::string_view password) {
  // The minimum counts characters and the maximum counts bytes: eight two-byte characters pass the
  // first check with 16 bytes.
  if (CountChars(password) < kMinPasswordChars) {
    return Error{"password must be at least 8 characters", ErrorKind::kInvalidInput};
  }
  if (password.size() > kMaxPasswordBytes) {
    return Error{"password must be at most 1024 bytes", ErrorKind::kInvalidInput};
  }
  return {};
}

Result<Operator> AddOperator(db::Database& db, std::string_view name, Role role,
                             const std::string& password_hash, std::int64_t now) {
  try {
    // The NOCASE check stops "Alice" when "alice" exists, for ASCII letters only, as SQLite's
    // NOCASE folds only those.
    SQLite::Statement exists(db.Sql(), "SELECT 1 FROM operators WHERE name = ? COLLATE NOCASE");
    exists.bind(1, std::string(name));
    if (exists.executeStep()) {
      return Error{"operator name already taken", ErrorKind::kConflict};
    }
    SQLite::Statement insert(db.Sql(),
                             "INSERT INTO operators (name, password_hash, role, created, disabled) "
                             "VALUES (?, ?, ?, ?, 0) RETURNING id");
    insert.bind(1, std::string(name));
    insert.bind(2, password_hash);
    insert.bind(3, std::string(RoleName(role)));
    insert.bind(4, now);
    if (!insert.executeStep()) return Error{"add operator: no row id"};
    return Operator{.id = insert.getColumn(0).getInt64(),
                    .name = std::string(name),
                    .role = role,
                    .created = now,
                    .disabled = false};
  } catch (const SQLite::Exception& e) {
    // Another process added the same name between the check and the insert.
    if (e.getErrorCode() == SQLITE_CONSTRAINT) {
      return Error{"operator name already taken", ErrorKind::kConflict};
    }
    return Error{e.what()};
  } catch (const std::exception& e) {
    return Error{e.what()};
  }
}

Result<std::vector<Operator>> ListOperators(db::Database& db) {
  try {
    SQLite::Statement q(db.Sql(),
                        std::string("SELECT ") + kColumns + " FROM operators ORDER BY id");
    std::vector<Operator> out;
    while (q.executeStep()) out.push_back(Row(q));
    return out;
  } catch (const std::exception& e) {
    return Error{e.what()};
  }
}

Result<std::optional<Operator>> FindOperator(db::Database& db, std::int64_t id) {
  try {
    SQLite::Statement q(db.Sql(),
                        std::string("SELECT ") + kColumns + " FROM operators WHERE id = ?");
    q.bind(1, id);
    // No row is no error: the answer is an empty optional, left to the caller.
    if (!q.executeStep()) return std::optional<Operator>();
    return std::optional<Operator>(Row(q));
  } catch (const std::exception& e) {
    return Error{e.what()};
  }
}

// The name matches without regard to case, as in AddOperator's check; disabled operators are found
// too, with disabled set.
Result<std::optional<OperatorLogin>> FindOperatorLogin(db::Database& db, std::string_view name) {
  try {
    SQLite::Statement q(db.Sql(), std::string("SELECT ") + kColumns +
                                      ", password_hash FROM operators WHERE name = ? "
                                      "COLLATE NOCASE");
    q.bind(1, std::string(name));
    if (!q.executeStep()) return std::optional<OperatorLogin>();
    OperatorLogin login{.op = Row(q), .password_hash = q.getColumn(5).getString()};
    return std::optional<OperatorLogin>(std::move(login));
  } catch (const std::exception& e) {
    return Error{e.what()};
  }
}

Result<std::int64_t> CountOperators(db::Database& db) {
  try {
    return db.Sql().execAndGet("SELECT count(*) FROM operators").getInt64();
  } catch (const std::exception& e) {
    return Error{e.what()};
  }
}

// Disabled admins are not counted.
Result<std::int64_t> CountActiveAdmins(db::Database& db) {
  try {
    return db.Sql()
        .execAndGet("SELECT count(*) FROM operators WHERE role = 'admin' AND disabled = 0")
        .getInt64();
  } catch (const std::exception& e) {
    return Error{e.what()};
  }
}

Status SetOperatorPasswordHash(db::Database& db, std::int64_t id, const std::string& hash) {
  return ChangeOne(db, "UPDATE operators SET password_hash = ? WHERE id = ?", id,
                   [&](SQLite::Statement& st) { st.bind(1, hash); });
}

Status SetOperatorRole(db::Database& db, std::int64_t id, Role role) {
  return ChangeOne(db, "UPDATE operators SET role = ? WHERE id = ?", id,
                   [&](SQLite::Statement& st) { st.bind(1, std::string(RoleName(role))); });
}

Status SetOperatorDisabled(db::Database& db, std::int64_t id, bool disabled) {
  return ChangeOne(db, "UPDATE operators SET disabled = ? WHERE id = ?", id,
                   [&](SQLite::Statement& st) { st.bind(1, disabled ? 1 : 0); });
}

Status DeleteOperator(db::Database& db, std::int64_t id) {
  // The delete binds nothing of its own; ChangeOne binds the id to parameter 1.
  return ChangeOne(db, "DELETE FROM operators WHERE id = ?", id, [](SQLite::Statement&) {});
}

}  // namespace corvane::auth
