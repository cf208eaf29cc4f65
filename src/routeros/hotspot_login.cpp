#include "routeros/hotspot_login.h"

#include <optional>
#include <utility>

#include "common/host_name.h"
#include "routeros/cidr.h"
#include "routeros/client.h"
#include "routeros/hotspot_setup.h"
#include "routeros/lookup.h"
#include "routeros/row_values.h"

namespace corvane::routeros {

namespace asio = boost::asio;

namespace {

// A DNS name or IPv4 address fit to stand in a URL as it is. Anything else a
// router might hold (blanks, slashes, "@", a numeric form such as "127.1" that
// a resolver reads as another address) would change where the link leads, so
// it is not used.
bool IsUrlHost(std::string_view name) {
  const std::optional<HostKind> kind = ClassifyHost(name);
  return kind == HostKind::kDnsName || kind == HostKind::kIPv4;
}

// "192.168.88.1" of "192.168.88.1/24"; empty for what is no IPv4 address.
std::string AddressPart(const std::string& text) {
  std::string address = text.substr(0, text.find('/'));
  auto parsed = ParseCIDR(address + "/32");
  if (!parsed || address == "0.0.0.0") return "";
  return address;
}

}  // namespace

asio::awaitable<Result<HotspotLogin>> GetHotspotLogin(Client& client) {
  auto server = co_await FindFirst(client, "/ip/hotspot/print");
  if (!server) co_return server.error().Wrap("read hotspot server");
  const AttributeMap server_row = server->value_or(AttributeMap{});

  std::string profile_name = AttributeOf(server_row, "profile");
  if (profile_name.empty()) profile_name = kHotspotProfile;
  auto profile = co_await FindFirst(client, "/ip/hotspot/profile/print", "?name=" + profile_name);
  if (!profile) co_return profile.error().Wrap("read hotspot profile");
  const AttributeMap profile_row = profile->value_or(AttributeMap{});

  HotspotLogin out;
  out.dns_name = AttributeOf(profile_row, "dns-name");
  out.login_by = AttributeOf(profile_row, "login-by");
  out.address = AddressPart(AttributeOf(profile_row, "hotspot-address"));
  const std::string iface = AttributeOf(server_row, "interface");
  if (out.address.empty() && !iface.empty()) {
    auto address = co_await FindFirst(client, "/ip/address/print", "?interface=" + iface);
    if (!address) co_return address.error().Wrap("read hotspot address");
    if (address->has_value()) out.address = AddressPart(AttributeOf(**address, "address"));
  }
  co_return out;
}

std::string LoginUrl(const HotspotLogin& login) {
  const std::string host = IsUrlHost(login.dns_name) ? login.dns_name : login.address;
  if (host.empty()) return "";
  return "http://" + host + "/login";
}

bool LoginByAllows(std::string_view login_by, std::string_view method) {
  while (!login_by.empty()) {
    const std::size_t comma = login_by.find(',');
    if (login_by.substr(0, comma) == method) return true;
    if (comma == std::string_view::npos) break;
    login_by.remove_prefix(comma + 1);
  }
  return false;
}

}  // namespace corvane::routeros
