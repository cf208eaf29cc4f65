// How many hotspot users the router holds and how many are online, counted by
// the router itself ("count-only"), so that a router with thousands of
// vouchers answers in two short replies.
#pragma once

#include <cstdint>

#include <boost/asio/awaitable.hpp>

#include "common/result.h"

namespace corvane::routeros {

class Client;

struct HotspotCounts {
  std::int64_t users = 0;
  std::int64_t active = 0;
};

// Both counts in one pipelined exchange.
boost::asio::awaitable<Result<HotspotCounts>> ReadHotspotCounts(Client& client);

}  // namespace corvane::routeros
