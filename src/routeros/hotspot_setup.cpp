#include "routeros/hotspot_setup.h"

#include <chrono>
#include <utility>
#include <vector>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "common/go_format.h"
#include "routeros/cidr.h"
#include "routeros/client.h"

namespace corvane::routeros {

namespace asio = boost::asio;

namespace {

// How long a router needs after a bridge port is removed before a new
// connection over the changed path can get through.
constexpr std::chrono::seconds kBridgeDetachSettle{2};

std::string firstId(const RunResult& r) {
  return std::string(r.reply.re.front().Get(".id"));
}

}  // namespace

std::string networkFromCIDR(std::string_view cidr) {
  auto prefix = ParseCIDR(cidr);
  if (!prefix) return std::string(cidr);
  return prefix->NetworkText();
}

asio::awaitable<Status> checkIPRangeAvailable(Client& client, std::string local_address,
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
  const std::string& iface = config.Interface;
  const std::string pool(kHotspotPool);
  const std::string profile(kHotspotProfile);
  const std::string server(kHotspotServer);
  const std::string dhcp(kHotspotDhcp);

  if (Status free = co_await checkIPRangeAvailable(client, config.LocalAddress, iface); !free) {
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
      if (!isConnDropped(removed.error)) {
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

  auto local = ParseCIDR(config.LocalAddress);
  if (!local) co_return local.error().Wrap("parse local address");
  const std::string gateway = local->AddressText();

  // Address pool.
  {
    std::vector<std::string> find{"/ip/pool/print", "?name=" + pool};
    RunResult found = co_await client.Run(std::move(find));
    if (found.error) co_return found.error->Wrap("check pool");
    if (!found.reply.re.empty()) {
      std::vector<std::string> words{"/ip/pool/set", "=.id=" + firstId(found),
                                     "=ranges=" + config.AddressPool};
      RunResult r = co_await client.Run(std::move(words));
      if (r.error) co_return r.error->Wrap("update pool");
    } else {
      std::vector<std::string> words{"/ip/pool/add", "=name=" + pool,
                                     "=ranges=" + config.AddressPool};
      RunResult r = co_await client.Run(std::move(words));
      if (r.error) co_return r.error->Wrap("create pool");
    }
  }

  // Interface address: created once, an existing one is left as it is.
  {
    std::vector<std::string> find{"/ip/address/print", "?address=" + config.LocalAddress,
                                  "?interface=" + iface};
    RunResult found = co_await client.Run(std::move(find));
    if (found.error) co_return found.error->Wrap("check address");
    if (found.reply.re.empty()) {
      std::vector<std::string> words{"/ip/address/add", "=address=" + config.LocalAddress,
                                     "=interface=" + iface};
      RunResult r = co_await client.Run(std::move(words));
      if (r.error) co_return r.error->Wrap("add address");
    }
  }

  // Hotspot server profile. Without an SMTP server the attribute is left out,
  // so an existing profile keeps whatever it had.
  {
    std::vector<std::string> find{"/ip/hotspot/profile/print", "?name=" + profile};
    RunResult found = co_await client.Run(std::move(find));
    if (found.error) co_return found.error->Wrap("check profile");
    std::vector<std::string> attrs{"=dns-name=" + config.DNSName, "=use-radius=no",
                                   "=html-directory=hotspot", "=login-by=http-pap,cookie"};
    if (!config.SMTPServer.empty()) attrs.push_back("=smtp-server=" + config.SMTPServer);
    const bool exists = !found.reply.re.empty();
    std::vector<std::string> words;
    if (exists) {
      words = {"/ip/hotspot/profile/set", "=.id=" + firstId(found)};
    } else {
      words = {"/ip/hotspot/profile/add", "=name=" + profile};
    }
    words.insert(words.end(), attrs.begin(), attrs.end());
    RunResult r = co_await client.Run(std::move(words));
    if (r.error) {
      co_return r.error->Wrap(exists ? "update hotspot profile" : "create hotspot profile");
    }
  }

  // Hotspot server.
  {
    std::vector<std::string> find{"/ip/hotspot/print", "?name=" + server};
    RunResult found = co_await client.Run(std::move(find));
    if (found.error) co_return found.error->Wrap("check hotspot server");
    const bool exists = !found.reply.re.empty();
    std::vector<std::string> words;
    if (exists) {
      words = {"/ip/hotspot/set", "=.id=" + firstId(found)};
    } else {
      words = {"/ip/hotspot/add", "=name=" + server};
    }
    words.push_back("=interface=" + iface);
    words.push_back("=address-pool=" + pool);
    words.push_back("=profile=" + profile);
    words.push_back("=disabled=no");
    RunResult r = co_await client.Run(std::move(words));
    if (r.error) {
      co_return r.error->Wrap(exists ? "update hotspot server" : "create hotspot server");
    }
  }

  // DHCP server: any server already on the interface, whatever its name or
  // pool, is the operator's and stays untouched.
  {
    std::vector<std::string> by_name{"/ip/dhcp-server/print", "?name=" + dhcp};
    RunResult named = co_await client.Run(std::move(by_name));
    if (named.error) co_return named.error->Wrap("check dhcp server");
    std::vector<std::string> by_iface{"/ip/dhcp-server/print", "?interface=" + iface};
    RunResult on_iface = co_await client.Run(std::move(by_iface));
    if (on_iface.error) co_return on_iface.error->Wrap("check dhcp server by interface");
    if (named.reply.re.empty() && on_iface.reply.re.empty()) {
      std::vector<std::string> words{"/ip/dhcp-server/add", "=name=" + dhcp,
                                     "=interface=" + iface, "=address-pool=" + pool,
                                     "=disabled=no",        "=lease-time=1h"};
      RunResult r = co_await client.Run(std::move(words));
      if (r.error) co_return r.error->Wrap("create dhcp server");
    }
  }

  // DHCP network: clients get the router itself as gateway and DNS server.
  const std::string network = networkFromCIDR(config.LocalAddress);
  {
    std::vector<std::string> find{"/ip/dhcp-server/network/print", "?address=" + network};
    RunResult found = co_await client.Run(std::move(find));
    if (found.error) co_return found.error->Wrap("check dhcp network");
    if (!found.reply.re.empty()) {
      std::vector<std::string> words{"/ip/dhcp-server/network/set", "=.id=" + firstId(found),
                                     "=gateway=" + gateway, "=dns-server=" + gateway};
      RunResult r = co_await client.Run(std::move(words));
      if (r.error) co_return r.error->Wrap("update dhcp network");
    } else {
      std::vector<std::string> words{"/ip/dhcp-server/network/add", "=address=" + network,
                                     "=gateway=" + gateway, "=dns-server=" + gateway};
      RunResult r = co_await client.Run(std::move(words));
      if (r.error) co_return r.error->Wrap("create dhcp network");
    }
  }

  if (config.Masquerade) {
    std::vector<std::string> find{"/ip/firewall/nat/print", "?chain=srcnat",
                                  "?src-address=" + network, "?action=masquerade"};
    RunResult found = co_await client.Run(std::move(find));
    if (found.error) co_return found.error->Wrap("check nat rule");
    if (found.reply.re.empty()) {
      std::vector<std::string> words{"/ip/firewall/nat/add", "=chain=srcnat",
                                     "=src-address=" + network, "=action=masquerade"};
      RunResult r = co_await client.Run(std::move(words));
      if (r.error) co_return r.error->Wrap("create masquerade rule");
    }
  }

  if (!config.DNSServers.empty()) {
    std::vector<std::string> words{"/ip/dns/set", "=servers=" + config.DNSServers,
                                   "=allow-remote-requests=yes"};
    RunResult r = co_await client.Run(std::move(words));
    // Changing the resolvers can briefly cut the management path; the setting
    // has been applied by then, and the session has marked itself dropped.
    if (r.error && !isConnDropped(r.error)) co_return r.error->Wrap("set dns");
  }
  co_return Status{};
}

}  // namespace corvane::routeros
