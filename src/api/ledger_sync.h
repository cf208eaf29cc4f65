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

namespace corvane::sales {
class Ledger;
}
namespace corvane::sites {
class Site;
}

namespace corvane::api {

// A complete voucher listing of the site's router. A voucher counts as used
// once it shows traffic or uptime, or is online.
boost::asio::awaitable<void> ObserveVouchers(sales::Ledger& ledger, sites::Site& site,
                                             const std::vector<models::Voucher>& vouchers);
// Users with an active session: in use.
boost::asio::awaitable<void> ObserveSessions(sales::Ledger& ledger, sites::Site& site,
                                             std::vector<std::string> users);
// Lists every hotspot user's use and passes it on as a complete listing.
boost::asio::awaitable<void> ReconcileLedger(sales::Ledger& ledger, sites::Site& site);

// How often the background listing runs for each connected site.
inline constexpr std::chrono::minutes kLedgerUpkeepInterval{15};

}  // namespace corvane::api
