// The live traffic of hotspot guests as the router prints it: the active
// sessions with their byte counters, and the simple queues with their current
// rates. The texts are passed on as printed; reading them as numbers and
// turning counters into rates is the caller's business.
#pragma once

#include <string>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "common/result.h"
#include "routeros/types.h"

namespace corvane::routeros {

class Client;

// "/ip/hotspot/active/print": one row per active session, in the router's order.
boost::asio::awaitable<Result<std::vector<ActiveSession>>> ReadActiveSessions(Client& client);

// Ends the hotspot session `id` (the router's ".id", such as "*1"); the user
// and its voucher stay. "session <id> not found" when there is none.
boost::asio::awaitable<Status> DisconnectSession(Client& client, std::string id);

// "/queue/simple/monitor =once=": one reading per simple queue, in the router's
// order.
boost::asio::awaitable<Result<std::vector<QueueReading>>> ReadQueueRates(Client& client);

}  // namespace corvane::routeros
