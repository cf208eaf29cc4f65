// One-call hotspot provisioning: the address pool, the interface address, the
// hotspot server profile and server, DHCP server and network, the masquerade
// rule and the resolvers, on one interface. Every object is looked up before it
// is written, so a second run with the same values updates in place and creates
// nothing, and a run that failed half-way can simply be repeated. Nothing is
// rolled back.
#pragma once

#include <string>
#include <string_view>

#include <boost/asio/awaitable.hpp>

#include "common/result.h"
#include "routeros/types.h"

namespace corvane::routeros {

class Client;

// Router objects that provisioning creates and later recognises by name.
inline constexpr std::string_view kHotspotPool = "hs-pool";
inline constexpr std::string_view kHotspotProfile = "hsprof1";
inline constexpr std::string_view kHotspotServer = "hotspot1";
inline constexpr std::string_view kHotspotDhcp = "hs-dhcp";

// Provisions the hotspot that `config` describes. The interface is first taken
// out of every bridge; when that cuts the session's own connection the session
// dials again and carries on. A failure reads "<step>: ..." ("create pool: ...").
boost::asio::awaitable<Status> SetupHotspot(Client& client, HotspotSetupConfig config);

// Refuses `local_address` (a CIDR) when its block overlaps an address on any
// interface other than `interface_name`, whose own addresses provisioning
// manages. Sends "/ip/address/print" only when the address parses.
boost::asio::awaitable<Status> CheckIPRangeAvailable(Client& client, std::string local_address,
                                                     std::string interface_name);

// The network that `cidr` lies in, host bits cleared ("192.168.21.0/24" for
// "192.168.21.1/24"); `cidr` itself, unchanged, when it does not parse.
std::string NetworkFromCIDR(std::string_view cidr);

}  // namespace corvane::routeros
