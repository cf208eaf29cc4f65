// Helpers of the one-call hotspot provisioning (Client::SetupHotspot) that need
// no router: the names of the objects it owns and the network it derives.
#pragma once

#include <string>
#include <string_view>

namespace corvane::routeros {

// Router objects that provisioning creates and later recognises by name.
inline constexpr std::string_view kHotspotPool = "hs-pool";
inline constexpr std::string_view kHotspotProfile = "hsprof1";
inline constexpr std::string_view kHotspotServer = "hotspot1";
inline constexpr std::string_view kHotspotDhcp = "hs-dhcp";

// The network that `cidr` lies in, host bits cleared ("192.168.21.0/24" for
// "192.168.21.1/24"); `cidr` itself, unchanged, when it does not parse.
std::string networkFromCIDR(std::string_view cidr);

}  // namespace corvane::routeros
