// What corvane sees of the router, passed on to the sales ledger: the voucher
// listings, the statistics frames' sessions and a listing of every user's use
// of its own, run in the background while a router is connected (the
// router's hourly cleanup removes expired users, counters and all, whether or
// not anyone is watching). A failure here is logged and never fails the
// request whose answer was observed.
#pragma once

#include <chrono>
#include <string>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "models/voucher.h"

namespace corvane::routeros {
class Client;
}

namespace corvane::api {

class Handler;

// A complete voucher listing of the connected router.
boost::asio::awaitable<void> ObserveVouchers(Handler& handler, routeros::Client& client,
                                             const std::vector<models::Voucher>& vouchers);
// Users with an active session: in use.
boost::asio::awaitable<void> ObserveSessions(Handler& handler, routeros::Client& client,
                                             std::vector<std::string> users);
// Lists every hotspot user's use and passes it on as a complete listing.
boost::asio::awaitable<void> ReconcileLedger(Handler& handler, routeros::Client& client);

// How often the background listing runs while a router is connected.
inline constexpr std::chrono::minutes kLedgerUpkeepInterval{15};

}  // namespace corvane::api
