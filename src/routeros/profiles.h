// Hotspot user profiles: the classes of service that vouchers sell. The router
// is the only store; every field travels as the router's own text, and an empty
// field means "not given".
#pragma once

#include <string>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "common/result.h"
#include "models/hotspot_profile.h"

namespace corvane::routeros {

class Client;

// Every profile, in the router's order.
boost::asio::awaitable<Result<std::vector<models::HotspotProfile>>> ListProfiles(Client& client);

// Turns the router's fast path off (hotspot rate limits are enforced through
// queues, which fast-pathed packets bypass; a failure reads "disable fast path:
// ..."), then adds the profile with the fields that are given. The router's
// refusal of the add comes back as it is.
boost::asio::awaitable<Status> CreateProfile(Client& client, models::HotspotProfile profile);

// Writes the rate limit always (so that an empty one clears it) and the session
// timeout and shared users when given, to the profile `name`; the record's own
// name and id are not used. "profile <name> not found" when there is none.
boost::asio::awaitable<Status> UpdateProfile(Client& client, std::string name,
                                             models::HotspotProfile profile);

// Removes the profile `name`; "profile <name> not found" when there is none.
boost::asio::awaitable<Status> DeleteProfile(Client& client, std::string name);

}  // namespace corvane::routeros
