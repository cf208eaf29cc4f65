// The small reads and writes around a provisioned hotspot: interfaces, the
// hotspot server's settings, the wireless SSID, the hotspot admin user, the
// router login's password, and a diagnostic snapshot. Each works on the first
// entry the router prints: one hotspot server, one wireless interface and
// unique user names are assumed, never chosen between.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "common/result.h"
#include "routeros/types.h"

namespace corvane::routeros {

class Client;

// "/interface/print", each entry cut to "name", "type", "running" and
// "comment" (empty when the router left one out).
boost::asio::awaitable<Result<std::vector<AttributeMap>>> ListInterfaces(Client& client);

// The hotspot server, its server profile (that of the server, else
// kHotspotProfile), the DHCP server on its interface, the first DHCP network
// and the "www" service. Never fails: a print that fails or finds nothing
// leaves its map empty and the next print still goes out.
boost::asio::awaitable<HotspotDiag> GetHotspotDiag(Client& client);

// Every attribute of the first hotspot server; empty when there is none.
boost::asio::awaitable<Result<AttributeMap>> GetHotspotServer(Client& client);
// Writes `settings` ("=name=value" each, names unchecked) to the first hotspot
// server; "no hotspot server found" when there is none.
boost::asio::awaitable<Status> UpdateHotspotServer(Client& client, AttributeMap settings);

// The SSID of the first wireless interface; empty when there is none.
boost::asio::awaitable<Result<std::string>> GetSSID(Client& client);
// "no wireless interface found" when there is none.
boost::asio::awaitable<Status> SetSSID(Client& client, std::string ssid);

// Sets the password (and, when not empty, the profile) of the hotspot user
// `name`, creating the user when it does not exist. Failures read "check user:
// ...", "update admin user: ..." or "create admin user: ...".
boost::asio::awaitable<Status> CreateOrUpdateAdminUser(Client& client, std::string name,
                                                       std::string password, std::string profile);
// Every attribute of the hotspot user `name`; none when there is no such user.
boost::asio::awaitable<Result<std::optional<AttributeMap>>> GetHotspotUser(Client& client,
                                                                           std::string name);

// Sets the password of the router login `user` ("/user"); "user %q not found"
// when there is none. The session keeps the password it logged in with.
boost::asio::awaitable<Status> ChangeAdminPassword(Client& client, std::string user,
                                                   std::string password);

}  // namespace corvane::routeros
