/*
 * Small reads and writes on a provisioned hotspot, each built on FindFirst or FindId from lookup.h
 * followed by at most one Client::Run. The writers look up the first matching entry's ".id" and
 * send "<menu>/set" with it, failing with kRouterNotFound when nothing matches;
 * CreateOrUpdateAdminUser instead passes the id, found or not, to SetOrAdd. GetHotspotDiag sends
 * its prints in order, with the hotspot server's "profile" and "interface" choosing the next two
 * queries, and folds each failure into an empty map through FoundOrEmpty.
 */
#include "routeros/hotspot_settings.h"

#include <utility>

#include "common/go_format.h"
#include "routeros/client.h"
#include "routeros/hotspot_setup.h"
#include "routeros/lookup.h"
#include "routeros/row_values.h"

namespace corvane::routeros {

namespace asio = boost::asio;

namespace {

// The entry a lookup found, or an empty map when it found none or failed.
AttributeMap FoundOrEmpty(const Result<std::optional<AttributeMap>>& found) {
  // A failed lookup and a print that found nothing both yield {} here, so a caller that must
  // report errors checks the Result first, as GetHotspotServer does.
  if (!found || !found->has_value()) return {};
  return **found;
}

}  // namespace

asio::awaitable<Result<std::vector<AttributeMap>>> ListInterfaces(Client& client) {
  std::vector<std::string> words{"/interface/print"};
  RunResult r = co_await client.Run(std::move(words));
  if (r.error) co_return *r.error;
  std::vector<AttributeMap> out;
  out.reserve(r.reply.re.size());
  for (const auto& entry : r.reply.re) {
    AttributeMap summary;
    // All four names are assigned for every entry, so every summary carries exactly these four
    // keys whatever the router printed.
    for (const char* name : {"name", "type", "running", "comment"}) {
      summary[name] = std::string(entry.Get(name));
    }
    out.push_back(std::move(summary));
  }
  co_return out;
}

asio::awaitable<HotspotDiag> GetHotspotDiag(Client& client) {
  HotspotDiag diag;
  diag.hotspot_server = FoundOrEmpty(co_await FindFirst(client, "/ip/hotspot/print"));
  {
    std::string profile = AttributeOf(diag.hotspot_server, "profile");
    // A server without a "profile", or no hotspot server at all, falls back to the profile name
    // that provisioning creates.
    if (profile.empty()) profile = kHotspotProfile;
    diag.hotspot_profile =
        FoundOrEmpty(co_await FindFirst(client, "/ip/hotspot/profile/print", "?name=" + profile));
  }
  // With no server interface known, the DHCP server print is not sent and dhcp_server stays empty.
  if (const std::string iface = AttributeOf(diag.hotspot_server, "interface"); !iface.empty()) {
    diag.dhcp_server =
        FoundOrEmpty(co_await FindFirst(client, "/ip/dhcp-server/print", "?interface=" + iface));
  }
  // This print has no query, so it gives the first DHCP network the router lists, which need not
  // be the hotspot's.
  diag.dhcp_network = FoundOrEmpty(co_await FindFirst(client, "/ip/dhcp-server/network/print"));
  diag.ip_service = FoundOrEmpty(co_await FindFirst(client, "/ip/service/print", "?name=www"));
  co_return diag;
}

asio::awaitable<Result<AttributeMap>> GetHotspotServer(Client& client) {
  auto found = co_await FindFirst(client, "/ip/hotspot/print");
  // Unlike GetHotspotDiag, a failed print is returned as an error here; only a print that finds
  // nothing gives the empty map.
  if (!found) co_return found.error();
  co_return FoundOrEmpty(found);
}

asio::awaitable<Status> UpdateHotspotServer(Client& client, AttributeMap settings) {
  auto found = co_await FindId(client, "/ip/hotspot/print");
  if (!found) co_return found.error();
  if (!found->has_value()) co_return Error{"no hotspot server found", ErrorKind::kRouterNotFound};
  std::vector<std::string> words{"/ip/hotspot/set", "=.id=" + **found};
  // Each setting becomes one "=name=value" word in the map's iteration order; an empty map sends a
  // set carrying only the id.
  for (const auto& [name, value] : settings) {
    std::string word = "=";
    word.append(name).append("=").append(value);
    words.push_back(std::move(word));
  }
  RunResult r = co_await client.Run(std::move(words));
  if (r.error) co_return *r.error;
  co_return Status{};
}

asio::awaitable<Result<std::string>> GetSSID(Client& client) {
  std::vector<std::string> words{"/interface/wireless/print"};
  RunResult r = co_await client.Run(std::move(words));
  if (r.error) co_return *r.error;
  // A router with no wireless interface is not an error: the result is an empty string.
  if (r.reply.re.empty()) co_return std::string();
  co_return std::string(r.reply.re.front().Get("ssid"));
}

asio::awaitable<Status> SetSSID(Client& client, std::string ssid) {
  auto found = co_await FindId(client, "/interface/wireless/print");
  if (!found) co_return found.error();
  if (!found->has_value()) {
    co_return Error{"no wireless interface found", ErrorKind::kRouterNotFound};
  }
  std::vector<std::string> words{"/interface/wireless/set", "=.id=" + **found, "=ssid=" + ssid};
  RunResult r = co_await client.Run(std::move(words));
  if (r.error) co_return *r.error;
  co_return Status{};
}

asio::awaitable<Status> CreateOrUpdateAdminUser(Client& client, std::string name,
                                                std::string password, std::string profile) {
  auto found = co_await FindId(client, "/ip/hotspot/user/print", "?name=" + name);
  if (!found) co_return found.error().Wrap("check user");
  // The password is sent on every call, whether the user is being created or updated.
  std::vector<std::string> attrs{"=password=" + password};
  // Without a profile word an existing user keeps its profile and a new one
  // gets the router's default.
  if (!profile.empty()) attrs.push_back("=profile=" + profile);
  // When the user exists, `found` holds its id and SetOrAdd sends a set; otherwise it sends an add
  // with "=name=<name>".
  co_return co_await SetOrAdd(client, "/ip/hotspot/user", *found, "=name=" + name, std::move(attrs),
                              "admin user");
}

asio::awaitable<Result<std::optional<AttributeMap>>> GetHotspotUser(Client& client,
                                                                    std::string name) {
  co_return co_await FindFirst(client, "/ip/hotspot/user/print", "?name=" + name);
}

asio::awaitable<Status> ChangeAdminPassword(Client& client, std::string user,
                                            std::string password) {
  // This is the router's own login menu "/user", not the hotspot user menu that
  // CreateOrUpdateAdminUser writes.
  auto found = co_await FindId(client, "/user/print", "?name=" + user);
  if (!found) co_return found.error();
  if (!found->has_value()) {
    co_return Error{"user " + Quote(user) + " not found", ErrorKind::kRouterNotFound};
  }
  std::vector<std::string> words{"/user/set", "=.id=" + **found, "=password=" + password};
  RunResult r = co_await client.Run(std::move(words));
  if (r.error) co_return *r.error;
  co_return Status{};
}

}  // namespace corvane::routeros
