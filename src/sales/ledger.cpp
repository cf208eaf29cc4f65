/*
 * Keeps a SQLite row for each voucher code and tracks it from pending through confirmed or failed,
 * then first use, deletion and removal from the router. Begin writes a batch's rows in one
 * transaction and records their consecutive id range in in_flight_. Finish drops that range from
 * in_flight_, confirms the accepted codes inside it and fails the rest. Observe compares a router
 * listing with the rows: a partial listing only stamps first use through NoteUse. A complete
 * listing gathers every change from a read pass, then applies them in one write transaction,
 * leaving rows of in-flight batches alone. MarkDeleted stamps deletions, and Records reads
 * confirmed rows of a time window.
 */
#include "sales/ledger.h"

#include <SQLiteCpp/Statement.h>
#include <SQLiteCpp/Transaction.h>

#include <algorithm>
#include <exception>
#include <unordered_map>
#include <utility>

#include "db/db.h"

namespace corvane::sales {

namespace {

// A NULL column reads as nullopt rather than zero.
std::optional<std::int64_t> OptionalInt(const SQLite::Column& c) {
  if (c.isNull()) return std::nullopt;
  return c.getInt64();
}

// bind with only an index binds SQL NULL, so an absent value is stored as NULL.
void BindOptional(SQLite::Statement& s, int index, const std::optional<std::int64_t>& v) {
  if (v) {
    s.bind(index, *v);
  } else {
    s.bind(index);
  }
}

}  // namespace

Result<BatchId> Ledger::Begin(const BatchStart& batch) {
  // A batch of no codes writes nothing and is never put in flight. Finish returns at once for its
  // zero count.
  if (batch.codes.empty()) return BatchId{};
  try {
    // The transaction rolls back when it leaves scope uncommitted, so the early error returns
    // below discard every row already inserted.
    SQLite::Transaction tx(db_.Sql());
    SQLite::Statement insert(
        db_.Sql(),
        "INSERT INTO sales (code, router, profile, price, validity, operator, "
        "created, state) VALUES (?, ?, ?, ?, ?, ?, ?, 'pending') RETURNING id");
    BatchId id;
    for (const std::string& code : batch.codes) {
      insert.bind(1, code);
      insert.bind(2, batch.router);
      insert.bind(3, batch.profile);
      BindOptional(insert, 4, batch.price);
      insert.bind(5, batch.validity);
      insert.bind(6, batch.operator_name);
      insert.bind(7, batch.created);
      if (!insert.executeStep()) return Error{"record sales: no row id"};
      const std::int64_t row = insert.getColumn(0).getInt64();
      if (id.count == 0) id.first = row;
      // One writer at a time holds the transaction, so the ids follow on.
      if (row != id.first + id.count) return Error{"record sales: row ids are not consecutive"};
      ++id.count;
      insert.reset();
    }
    tx.commit();
    // The range is put in flight only after the commit succeeds.
    in_flight_.push_back(id);
    return id;
  } catch (const std::exception& e) {
    return Error{std::string("record sales: ") + e.what()};
  }
}

Status Ledger::Finish(BatchId batch, const std::vector<AcceptedVoucher>& accepted) {
  // The batch leaves in_flight_ before the write, even when the write then fails. Its rows stay
  // pending until a complete Observe settles them.
  std::erase_if(in_flight_, [&batch](const BatchId& b) { return b.first == batch.first; });
  if (batch.count == 0) return {};
  // An inclusive end for BETWEEN: first 41 and count 3 give 41..43.
  const std::int64_t last = batch.first + batch.count - 1;
  try {
    SQLite::Transaction tx(db_.Sql());
    SQLite::Statement confirm(db_.Sql(),
                              "UPDATE sales SET state = 'confirmed', expires = ? "
                              "WHERE id BETWEEN ? AND ? AND code = ? AND state = 'pending'");
    for (const AcceptedVoucher& v : accepted) {
      BindOptional(confirm, 1, v.expires);
      confirm.bind(2, batch.first);
      confirm.bind(3, last);
      confirm.bind(4, v.code);
      confirm.exec();
      confirm.reset();
    }
    // Runs after the confirms, so whatever in the range is still pending, meaning codes not in
    // accepted, becomes failed.
    SQLite::Statement fail(db_.Sql(),
                           "UPDATE sales SET state = 'failed' "
                           "WHERE id BETWEEN ? AND ? AND state = 'pending'");
    fail.bind(1, batch.first);
    fail.bind(2, last);
    fail.exec();
    tx.commit();
    return {};
  } catch (const std::exception& e) {
    return Error{std::string("settle sales: ") + e.what()};
  }
}

bool Ledger::InFlight(std::int64_t id) const {
  return std::any_of(in_flight_.begin(), in_flight_.end(),
                     [id](const BatchId& b) { return id >= b.first && id < b.first + b.count; });
}

Status Ledger::NoteUse(const std::string& router, const std::vector<ObservedUser>& users,
                       std::int64_t now) {
  try {
    SQLite::Transaction tx(db_.Sql());
    SQLite::Statement mark(db_.Sql(),
                           "UPDATE sales SET first_used = ? WHERE router = ? AND code = ? "
                           "AND first_used IS NULL AND gone IS NULL AND state = 'confirmed'");
    for (const ObservedUser& u : users) {
      if (!u.used) continue;
      mark.bind(1, now);
      mark.bind(2, router);
      mark.bind(3, u.code);
      mark.exec();
      mark.reset();
    }
    tx.commit();
    return {};
  } catch (const std::exception& e) {
    return Error{std::string("update sales: ") + e.what()};
  }
}

Status Ledger::Observe(const std::string& router, const std::vector<ObservedUser>& users,
                       std::int64_t now, bool complete) {
  // A partial view (a statistics frame's sessions) can only show use: a few
  // look-ups by code rather than a walk over the router's rows.
  if (!complete) return users.empty() ? Status{} : NoteUse(router, users, now);
  // The keys view the codes inside users, which outlive the map. When a code repeats, emplace
  // keeps its first user.
  std::unordered_map<std::string_view, const ObservedUser*> seen;
  seen.reserve(users.size());
  for (const ObservedUser& u : users) seen.emplace(u.code, &u);
  try {
    struct Change {
      std::int64_t id;
      enum { kFirstUse, kGone, kConfirm, kFail } what;
      std::optional<std::int64_t> expires;
    };
    std::vector<Change> changes;
    {
      // This query is closed at the end of the block, before the write transaction opens. Failed
      // and gone rows are never read.
      SQLite::Statement q(db_.Sql(),
                          "SELECT id, code, state, first_used IS NULL FROM sales "
                          "WHERE router = ? AND gone IS NULL AND state != 'failed'");
      q.bind(1, router);
      while (q.executeStep()) {
        const std::int64_t id = q.getColumn(0).getInt64();
        const std::string code = q.getColumn(1).getString();
        const bool pending = q.getColumn(2).getString() == "pending";
        const bool unused = q.getColumn(3).getInt() != 0;
        auto it = seen.find(code);
        const ObservedUser* user = it == seen.end() ? nullptr : it->second;
        if (pending) {
          // Pending rows of a batch still in flight are left for Finish.
          if (!complete || InFlight(id)) continue;
          if (user) {
            // A confirmed row falls through, so the same pass can also record its first use.
            changes.push_back({id, Change::kConfirm, user->expires});
          } else {
            changes.push_back({id, Change::kFail, std::nullopt});
            // A failed row gets no other change, so it is never marked gone.
            continue;
          }
        }
        if (user && user->used && unused) changes.push_back({id, Change::kFirstUse, std::nullopt});
        if (!user && complete) changes.push_back({id, Change::kGone, std::nullopt});
      }
    }
    // When nothing changed, no transaction is opened.
    if (changes.empty()) return {};
    SQLite::Transaction tx(db_.Sql());
    SQLite::Statement first_use(db_.Sql(), "UPDATE sales SET first_used = ? WHERE id = ?");
    SQLite::Statement gone(db_.Sql(), "UPDATE sales SET gone = ? WHERE id = ?");
    SQLite::Statement confirm(db_.Sql(),
                              "UPDATE sales SET state = 'confirmed', expires = ? WHERE id = ?");
    SQLite::Statement fail(db_.Sql(), "UPDATE sales SET state = 'failed' WHERE id = ?");
    for (const Change& c : changes) {
      SQLite::Statement* s = nullptr;
      switch (c.what) {
        case Change::kFirstUse:
          s = &first_use;
          s->bind(1, now);
          break;
        case Change::kGone:
          s = &gone;
          s->bind(1, now);
          break;
        case Change::kConfirm:
          s = &confirm;
          BindOptional(*s, 1, c.expires);
          break;
        // The fail statement has only the id parameter, at index 1. The other statements take
        // their value at 1 and the id at 2.
        case Change::kFail:
          s = &fail;
          s->bind(1, c.id);
          s->exec();
          s->reset();
          continue;
      }
      s->bind(2, c.id);
      s->exec();
      s->reset();
    }
    tx.commit();
    return {};
  } catch (const std::exception& e) {
    return Error{std::string("update sales: ") + e.what()};
  }
}

Status Ledger::MarkDeleted(const std::string& router, const std::vector<std::string>& codes,
                           const std::string& by, std::int64_t now) {
  // An empty list changes nothing and opens no transaction.
  if (codes.empty()) return {};
  try {
    SQLite::Transaction tx(db_.Sql());
    SQLite::Statement mark(db_.Sql(),
                           "UPDATE sales SET deleted = ?, deleted_by = ? "
                           "WHERE router = ? AND code = ? AND deleted IS NULL AND gone IS NULL "
                           "AND state != 'failed'");
    for (const std::string& code : codes) {
      mark.bind(1, now);
      mark.bind(2, by);
      mark.bind(3, router);
      mark.bind(4, code);
      mark.exec();
      mark.reset();
    }
    tx.commit();
    return {};
  } catch (const std::exception& e) {
    return Error{std::string("mark sales deleted: ") + e.what()};
  }
}

Result<std::vector<SaleRecord>> Ledger::Records(std::int64_t from, std::int64_t to,
                                                const std::optional<std::string>& operator_name) {
  try {
    std::string sql =
        "SELECT id, code, router, profile, price, validity, expires, operator, created, "
        "first_used, deleted, deleted_by, gone FROM sales "
        "WHERE created >= ? AND created < ? AND state = 'confirmed'";
    // The operator parameter exists, at index 3, only when a name is given.
    if (operator_name) sql += " AND operator = ?";
    // Rows created in the same second come out in id order.
    sql += " ORDER BY created, id";
    SQLite::Statement q(db_.Sql(), sql);
    q.bind(1, from);
    q.bind(2, to);
    if (operator_name) q.bind(3, *operator_name);
    std::vector<SaleRecord> out;
    while (q.executeStep()) {
      SaleRecord r;
      r.id = q.getColumn(0).getInt64();
      r.code = q.getColumn(1).getString();
      r.router = q.getColumn(2).getString();
      r.profile = q.getColumn(3).getString();
      r.price = OptionalInt(q.getColumn(4));
      r.validity = q.getColumn(5).getString();
      r.expires = OptionalInt(q.getColumn(6));
      r.operator_name = q.getColumn(7).getString();
      r.created = q.getColumn(8).getInt64();
      r.first_used = OptionalInt(q.getColumn(9));
      r.deleted = OptionalInt(q.getColumn(10));
      r.deleted_by = q.getColumn(11).getString();
      r.gone = OptionalInt(q.getColumn(12));
      out.push_back(std::move(r));
    }
    return out;
  } catch (const std::exception& e) {
    return Error{std::string("read sales: ") + e.what()};
  }
}

}  // namespace corvane::sales
