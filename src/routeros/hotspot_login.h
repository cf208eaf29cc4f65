// Where a guest logs in to the hotspot, and how: what a printed voucher needs
// to carry a link that logs the guest in. The hotspot's login page answers on
// the server profile's DNS name when it has one, else on the hotspot's own
// address; a link that carries the password in its query logs in only when
// the profile allows plain-text (PAP) login over HTTP.
#pragma once

#include <string>
#include <string_view>

#include <boost/asio/awaitable.hpp>

#include "common/result.h"

namespace corvane::routeros {

class Client;

struct HotspotLogin {
  std::string dns_name;  // the server profile's "dns-name"; empty: none
  std::string address;   // the hotspot's IPv4 address, without a prefix; empty: unknown
  std::string login_by;  // the server profile's "login-by", as printed ("http-pap,cookie")
};

// Reads the first hotspot server, its server profile (that of the server, else
// kHotspotProfile) and, when the profile names no "hotspot-address", the first
// address on the server's interface. A router without a hotspot answers what
// the profile alone says (its address unknown). Only a failed print fails.
boost::asio::awaitable<Result<HotspotLogin>> GetHotspotLogin(Client& client);

// "http://<host>/login", the host being the name guests reach the login page
// by: the DNS name when it is a plain DNS name or IPv4 address (as
// ClassifyHost in common/host_name.h tells), else the address. Empty when
// neither is known.
std::string LoginUrl(const HotspotLogin& login);

// Whether the comma-separated `login_by` list holds `method` ("http-pap").
bool LoginByAllows(std::string_view login_by, std::string_view method);

}  // namespace corvane::routeros
