// The sales ledger: one row for every voucher a generate asked the router for,
// kept in corvane's database and never deleted, so that what was sold survives
// the router's cleanup, a reset of the router and the voucher's deletion.
//
// No transaction spans the router and SQLite. A batch's rows are written as
// pending before its first add is sent; when the batch ends, the codes the
// router accepted are confirmed and the rest marked failed. Only confirmed
// rows count in reports. A pending row left behind (corvane stopped in the
// middle of a batch, or the database refused the settling write) is settled
// by the next complete listing of its router: confirmed when its code is
// there, failed when not.
//
// Confirmed rows then record what happened to the voucher: first seen in use
// (traffic or uptime), deleted from corvane (when, by whom), gone from the
// router it was made on (absent from a complete listing of that router).
//
// One Ledger per process, on the event loop: it keeps the batches in flight,
// whose pending rows a listing must leave alone.
#pragma once

#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "common/result.h"

namespace corvane::db {
class Database;
}

namespace corvane::sales {

// A row as reports and exports read it. Times are Unix seconds.
struct SaleRecord {
  std::int64_t id = 0;
  std::string code;
  std::string router;
  std::string profile;
  std::optional<std::int64_t> price;  // minor units; none: no price was set
  std::string validity;
  std::optional<std::int64_t> expires;
  std::string operator_name;
  std::int64_t created = 0;
  std::optional<std::int64_t> first_used;
  std::optional<std::int64_t> deleted;
  std::string deleted_by;
  std::optional<std::int64_t> gone;
};

struct BatchStart {
  std::string router;
  std::string profile;
  std::optional<std::int64_t> price;  // the profile's price at this moment
  std::string validity;
  std::string operator_name;
  std::int64_t created = 0;
  std::vector<std::string> codes;  // in the order they will be sent
};

// The rows of one batch: ids first to first + count - 1.
struct BatchId {
  std::int64_t first = 0;
  std::int64_t count = 0;
};

struct AcceptedVoucher {
  std::string code;
  std::optional<std::int64_t> expires;
};

// One hotspot user as a listing or a statistics frame showed it.
struct ObservedUser {
  std::string code;
  bool used = false;  // bytes or uptime above zero, or a session
  std::optional<std::int64_t> expires;
};

class Ledger {
 public:
  explicit Ledger(db::Database& db) : db_(db) {}

  // Writes a pending row per code, in one transaction. The batch is in flight
  // until Finish.
  Result<BatchId> Begin(const BatchStart& batch);
  // Confirms the accepted codes with their expiry and marks the batch's other
  // rows failed, in one transaction; the batch is no longer in flight either
  // way.
  Status Finish(BatchId batch, const std::vector<AcceptedVoucher>& accepted);

  // What a listing of `router` showed at `now`. Rows of users seen in use get
  // their first use. When `complete` (the listing holds every user of the
  // router), confirmed rows whose code is absent are gone, and pending rows of
  // no batch in flight are settled.
  Status Observe(const std::string& router, const std::vector<ObservedUser>& users,
                 std::int64_t now, bool complete);
  // The vouchers `codes` of `router` were deleted through corvane by `by`.
  Status MarkDeleted(const std::string& router, const std::vector<std::string>& codes,
                     const std::string& by, std::int64_t now);

  // Confirmed rows created in [from, to), oldest first; only `operator_name`'s
  // when it is set.
  Result<std::vector<SaleRecord>> Records(std::int64_t from, std::int64_t to,
                                          const std::optional<std::string>& operator_name);

 private:
  bool InFlight(std::int64_t id) const;
  Status NoteUse(const std::string& router, const std::vector<ObservedUser>& users,
                 std::int64_t now);

  db::Database& db_;
  std::vector<BatchId> in_flight_;
};

}  // namespace corvane::sales
