#include "routeros/hotspot_setup.h"

#include <chrono>
#include <optional>
#include <utility>
#include <vector>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "common/go_format.h"
#include "routeros/cidr.h"
#include "routeros/client.h"
#include "routeros/lookup.h"

namespace corvane::routeros {

namespace asio = boost::asio;

namespace {

// How long a router needs after a bridge port is removed before a new
// connection over the changed path can get through.
constexpr std::chrono::seconds kBridgeDetachSettle{2};

}  // namespace

std::string NetworkFromCIDR(std::string_view cidr) {
  auto prefix = ParseCIDR(cidr);
  if (!prefix) return std::string(cidr);
  return prefix->NetworkText();
}

asio::awaitable<Status> CheckIPRangeAvailable(Client& client, std::string local_address,
                                              std::string interface_name) {
  auto requested = ParseCIDR(local_address);
  if (!requested) {
    co_return requested.error().Wrap("invalid local_address " + Quote(local_address));
  }
  std::vector<std::string> words{"/ip/address/print"};
  RunResult existing = co_await client.Run(std::move(words));
  if (existing.error) co_return existing.error->Wrap("check existing addresses");

  for (const auto& entry : existing.reply.re) {
    // The hotspot interface's own addresses are about to be managed, not avoided.
    if (entry.Get("interface") == interface_name) continue;
    const std::string_view address = entry.Get("address");
    if (address.empty()) continue;
    auto other = ParseCIDR(address);
    if (!other) continue;
    // Two blocks overlap exactly when one holds the other's network address.
    if (requested->Contains(other->Network()) || other->Contains(requested->Network())) {
      co_return Error{"IP range " + local_address + " conflicts with existing address " +
                      std::string(address) + " on interface " + Quote(entry.Get("interface")) +
                      " \u2014 choose a different subnet"};
    }
  }
  co_return Status{};
}

asio::awaitable<Status> SetupHotspot(Client& client, HotspotSetupConfig config) {
  const std::string& iface = config.interface;
  const std::string pool(kHotspotPool);
  const std::string profile(kHotspotProfile);
  const std::string server(kHotspotServer);
  const std::string dhcp(kHotspotDhcp);

  if (Status free = co_await CheckIPRangeAvailable(client, config.local_address, iface); !free) {
    co_return free;
  }

  // Bridge detach. Removing the port may cut the very path the API connection
  // runs over; the removal has then still happened, so after a pause the
  // session dials again and carries on with the next port.
  {
    std::vector<std::string> words{"/interface/bridge/port/print", "?interface=" + iface};
    RunResult ports = co_await client.Run(std::move(words));
    if (ports.error) co_return ports.error->Wrap("check bridge port");
    for (const auto& port : ports.reply.re) {
      std::vector<std::string> remove{"/interface/bridge/port/remove",
                                      "=.id=" + std::string(port.Get(".id"))};
      RunResult removed = co_await client.Run(std::move(remove));
      if (!removed.error) continue;
      if (!IsConnDropped(removed.error)) {
        co_return removed.error->Wrap("remove interface from bridge");
      }
      auto ex = co_await asio::this_coro::executor;
      asio::steady_timer settle(ex, kBridgeDetachSettle);
      co_await settle.async_wait(asio::as_tuple(asio::use_awaitable));
      if (Status again = co_await client.reconnect(); !again) {
        // The session has no connection now: the request failed on a router
        // that went away, not on a connect the caller asked for.
        co_return again.error().Wrap("reconnect after bridge detach").As(ErrorKind::kRouterDropped);
      }
    }
  }

  {
    std::vector<std::string> words{"/ip/settings/set", "=allow-fast-path=no"};
    RunResult r = co_await client.Run(std::move(words));
    if (r.error) co_return r.error->Wrap("disable fast path");
  }

  auto local = ParseCIDR(config.local_address);
  if (!local) co_return local.error().Wrap("parse local address");
  const std::string gateway = local->AddressText();

  // Address pool.
  {
    auto found = co_await FindId(client, "/ip/pool/print", "?name=" + pool);
    if (!found) co_return found.error().Wrap("check pool");
    std::vector<std::string> attrs{"=ranges=" + config.address_pool};
    Status st =
        co_await SetOrAdd(client, "/ip/pool", *found, "=name=" + pool, std::move(attrs), "pool");
    if (!st) co_return st;
  }

  // Interface address: created once, an existing one is left as it is.
  {
    auto found = co_await FindId(client, "/ip/address/print", "?address=" + config.local_address,
                                 "?interface=" + iface);
    if (!found) co_return found.error().Wrap("check address");
    if (!found->has_value()) {
      std::vector<std::string> words{"/ip/address/add", "=address=" + config.local_address,
                                     "=interface=" + iface};
      RunResult r = co_await client.Run(std::move(words));
      if (r.error) co_return r.error->Wrap("add address");
    }
  }

  // Hotspot server profile. Without an SMTP server the attribute is left out,
  // so an existing profile keeps whatever it had.
  {
    auto found = co_await FindId(client, "/ip/hotspot/profile/print", "?name=" + profile);
    if (!found) co_return found.error().Wrap("check profile");
    std::vector<std::string> attrs{"=dns-name=" + config.dns_name, "=use-radius=no",
                                   "=html-directory=hotspot", "=login-by=http-pap,cookie"};
    if (!config.smtp_server.empty()) attrs.push_back("=smtp-server=" + config.smtp_server);
    Status st = co_await SetOrAdd(client, "/ip/hotspot/profile", *found, "=name=" + profile,
                                  std::move(attrs), "hotspot profile");
    if (!st) co_return st;
  }

  // Hotspot server.
  {
    auto found = co_await FindId(client, "/ip/hotspot/print", "?name=" + server);
    if (!found) co_return found.error().Wrap("check hotspot server");
    std::vector<std::string> attrs{"=interface=" + iface, "=address-pool=" + pool,
                                   "=profile=" + profile, "=disabled=no"};
    Status st = co_await SetOrAdd(client, "/ip/hotspot", *found, "=name=" + server,
                                  std::move(attrs), "hotspot server");
    if (!st) co_return st;
  }

  // DHCP server: any server already on the interface, whatever its name or
  // pool, is the operator's and stays untouched.
  {
    auto named = co_await FindId(client, "/ip/dhcp-server/print", "?name=" + dhcp);
    if (!named) co_return named.error().Wrap("check dhcp server");
    auto on_iface = co_await FindId(client, "/ip/dhcp-server/print", "?interface=" + iface);
    if (!on_iface) co_return on_iface.error().Wrap("check dhcp server by interface");
    if (!named->has_value() && !on_iface->has_value()) {
      std::vector<std::string> words{"/ip/dhcp-server/add", "=name=" + dhcp,
                                     "=interface=" + iface, "=address-pool=" + pool,
                                     "=disabled=no",        "=lease-time=1h"};
      RunResult r = co_await client.Run(std::move(words));
      if (r.error) co_return r.error->Wrap("create dhcp server");
    }
  }

  // DHCP network: clients get the router itself as gateway and DNS server.
  const std::string network = NetworkFromCIDR(config.local_address);
  {
    auto found = co_await FindId(client, "/ip/dhcp-server/network/print", "?address=" + network);
    if (!found) co_return found.error().Wrap("check dhcp network");
    std::vector<std::string> attrs{"=gateway=" + gateway, "=dns-server=" + gateway};
    Status st = co_await SetOrAdd(client, "/ip/dhcp-server/network", *found, "=address=" + network,
                                  std::move(attrs), "dhcp network");
    if (!st) co_return st;
  }

  if (config.masquerade) {
    auto found = co_await FindId(client, "/ip/firewall/nat/print", "?chain=srcnat",
                                 "?src-address=" + network, "?action=masquerade");
    if (!found) co_return found.error().Wrap("check nat rule");
    if (!found->has_value()) {
      std::vector<std::string> words{"/ip/firewall/nat/add", "=chain=srcnat",
                                     "=src-address=" + network, "=action=masquerade"};
      RunResult r = co_await client.Run(std::move(words));
      if (r.error) co_return r.error->Wrap("create masquerade rule");
    }
  }

  if (!config.dns_servers.empty()) {
    std::vector<std::string> words{"/ip/dns/set", "=servers=" + config.dns_servers,
                                   "=allow-remote-requests=yes"};
    RunResult r = co_await client.Run(std::move(words));
    // Changing the resolvers can briefly cut the management path; the setting
    // has been applied by then, and the session has marked itself dropped.
    if (r.error && !IsConnDropped(r.error)) co_return r.error->Wrap("set dns");
  }
  co_return Status{};
}

}  // namespace corvane::routeros
