// Vouchers on the router: hotspot users whose name is a random code, whose
// password is the same code or another random text, and whose comment records
// the expiry (vouchers/voucher_rules.h); the batch's options
// (vouchers/voucher_options.h) shape the codes and set the users' limits. The
// router is the only store of vouchers.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "common/result.h"
#include "common/zone_rules.h"
#include "models/voucher.h"
#include "vouchers/voucher_options.h"

namespace corvane::routeros {

class Client;

// Every hotspot user whose comment marks it as a voucher, in the router's
// order, with its live state: expired at the moment of listing, and online
// with the rates of its active session. The sessions are a bonus: when they
// cannot be read every voucher lists offline.
//
// `expiry_zone` is the zone voucher expiries are written and read in: the
// router's, when it is known to differ from this machine's (the router's
// cleanup reads them in its own zone); null: this machine's.
boost::asio::awaitable<Result<std::vector<models::Voucher>>> ListVouchers(
    Client& client, std::shared_ptr<const ZoneRules> expiry_zone);

struct GenerateResult {
  std::vector<models::Voucher> vouchers;  // those created, also when `error` is set
  std::optional<Error> error;
};

// Adds `count` vouchers of `profile`, valid for `value` `unit`s from the moment
// each is made, with codes that no hotspot user has yet. A validity the clock
// cannot hold is refused before anything is sent. The adds go pipelined
// (Client::RunBatch); a failed add ends the batch ("failed to create voucher
// <code>: ..."): nothing more is sent, and every voucher the router accepted
// stays and is returned, those answered after the failure included.
// Expiries are written in `expiry_zone` as for ListVouchers. The same as
// PlanVoucherCodes followed by AddVouchers.
boost::asio::awaitable<GenerateResult> GenerateVouchers(
    Client& client, std::string profile, int count, std::int64_t value, std::string unit,
    std::shared_ptr<const ZoneRules> expiry_zone);

// The first half of a generate: `count` fresh codes, none of them the name of
// a hotspot user now (one listing of the users' names), each the options'
// prefix and then a random part of their alphabet and length. A code already
// taken is drawn again; when a thousand draws in a row are all taken, the
// alphabet and length have too few codes left for this router (a conflict
// error), and nothing is sent.
boost::asio::awaitable<Result<std::vector<std::string>>> PlanVoucherCodes(Client& client,
                                                                          int count);
boost::asio::awaitable<Result<std::vector<std::string>>> PlanVoucherCodes(
    Client& client, int count, vouchers::VoucherOptions options);
// The second half: adds a voucher of `profile` for each code, in order, as
// GenerateVouchers does (the same refusal of a validity the clock cannot hold,
// before anything is sent; a failed add ends the batch, and the vouchers
// returned are those the router accepted, in the order of `codes`). With the
// options, each voucher gets a random password of their alphabet and length
// when they ask for a separate one, and their limits.
boost::asio::awaitable<GenerateResult> AddVouchers(Client& client, std::vector<std::string> codes,
                                                   std::string profile, std::int64_t value,
                                                   std::string unit,
                                                   std::shared_ptr<const ZoneRules> expiry_zone);
boost::asio::awaitable<GenerateResult> AddVouchers(Client& client, std::vector<std::string> codes,
                                                   std::string profile, std::int64_t value,
                                                   std::string unit,
                                                   std::shared_ptr<const ZoneRules> expiry_zone,
                                                   vouchers::VoucherOptions options);

// What the sales ledger needs of every hotspot user: its name, whether it has
// been used (bytes or uptime above zero) and, for a voucher, its expiry. One
// listing with only those members.
struct UserUsage {
  std::string name;
  bool used = false;
  std::optional<std::chrono::system_clock::time_point> expires_at;
};
boost::asio::awaitable<Result<std::vector<UserUsage>>> ReadUserUsage(
    Client& client, std::shared_ptr<const ZoneRules> expiry_zone);

// Removes the hotspot user `name`, voucher or not; "voucher <name> not found"
// when there is none.
boost::asio::awaitable<Status> DeleteVoucher(Client& client, std::string name);
// Removes the hotspot users `names`: one listing of every user's id and name,
// then the removes pipelined (Client::RunBatch), in order. The first failure
// is the report ("failed to delete <name>: ..."; a name the router does not
// have: "failed to delete <name>: voucher <name> not found"), and nothing
// after it is sent; removes already in flight when it happened finish, and
// may have removed their users. `removed`, when set, receives the names
// removed, in the order of `names`, also on failure.
boost::asio::awaitable<Status> BulkDeleteVouchers(Client& client, std::vector<std::string> names,
                                                  std::vector<std::string>* removed);
inline boost::asio::awaitable<Status> BulkDeleteVouchers(Client& client,
                                                         std::vector<std::string> names) {
  return BulkDeleteVouchers(client, std::move(names), nullptr);
}

}  // namespace corvane::routeros
