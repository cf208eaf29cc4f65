#include "routeros/hotspot_settings.h"

#include <utility>
#include <vector>

#include "common/go_format.h"
#include "routeros/client.h"

namespace corvane::routeros {

namespace asio = boost::asio;

namespace {

AttributeMap toMap(const Sentence& entry) {
  AttributeMap out;
  for (const auto& [name, value] : entry.attributes()) out[name] = value;
  return out;
}

// Every attribute of the first entry, or an empty map when there is none or
// the print failed.
AttributeMap firstOrEmpty(const RunResult& r) {
  if (r.error || r.reply.re.empty()) return {};
  return toMap(r.reply.re.front());
}

// A member's text, empty when absent, without adding it to the map.
std::string valueOf(const AttributeMap& map, const std::string& name) {
  auto it = map.find(name);
  return it == map.end() ? std::string() : it->second;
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
    for (const char* name : {"name", "type", "running", "comment"}) {
      summary[name] = std::string(entry.Get(name));
    }
    out.push_back(std::move(summary));
  }
  co_return out;
}

asio::awaitable<HotspotDiag> GetHotspotDiag(Client& client) {
  HotspotDiag diag;
  {
    std::vector<std::string> words{"/ip/hotspot/print"};
    diag.HotspotServer = firstOrEmpty(co_await client.Run(std::move(words)));
  }
  {
    std::string profile = valueOf(diag.HotspotServer, "profile");
    if (profile.empty()) profile = "hsprof1";
    std::vector<std::string> words{"/ip/hotspot/profile/print", "?name=" + profile};
    diag.HotspotProfile = firstOrEmpty(co_await client.Run(std::move(words)));
  }
  if (const std::string iface = valueOf(diag.HotspotServer, "interface"); !iface.empty()) {
    std::vector<std::string> words{"/ip/dhcp-server/print", "?interface=" + iface};
    diag.DHCPServer = firstOrEmpty(co_await client.Run(std::move(words)));
  }
  {
    std::vector<std::string> words{"/ip/dhcp-server/network/print"};
    diag.DHCPNetwork = firstOrEmpty(co_await client.Run(std::move(words)));
  }
  {
    std::vector<std::string> words{"/ip/service/print", "?name=www"};
    diag.IPService = firstOrEmpty(co_await client.Run(std::move(words)));
  }
  co_return diag;
}

asio::awaitable<Result<AttributeMap>> GetHotspotServer(Client& client) {
  std::vector<std::string> words{"/ip/hotspot/print"};
  RunResult r = co_await client.Run(std::move(words));
  if (r.error) co_return *r.error;
  co_return firstOrEmpty(r);
}

asio::awaitable<Status> UpdateHotspotServer(Client& client, AttributeMap settings) {
  std::vector<std::string> find{"/ip/hotspot/print"};
  RunResult found = co_await client.Run(std::move(find));
  if (found.error) co_return *found.error;
  if (found.reply.re.empty())
    co_return Error{"no hotspot server found", ErrorKind::kRouterNotFound};
  std::vector<std::string> words{"/ip/hotspot/set",
                                 "=.id=" + std::string(found.reply.re.front().Get(".id"))};
  for (const auto& [name, value] : settings) words.push_back("=" + name + "=" + value);
  RunResult r = co_await client.Run(std::move(words));
  if (r.error) co_return *r.error;
  co_return Status{};
}

asio::awaitable<Result<std::string>> GetSSID(Client& client) {
  std::vector<std::string> words{"/interface/wireless/print"};
  RunResult r = co_await client.Run(std::move(words));
  if (r.error) co_return *r.error;
  if (r.reply.re.empty()) co_return std::string();
  co_return std::string(r.reply.re.front().Get("ssid"));
}

asio::awaitable<Status> SetSSID(Client& client, std::string ssid) {
  std::vector<std::string> find{"/interface/wireless/print"};
  RunResult found = co_await client.Run(std::move(find));
  if (found.error) co_return *found.error;
  if (found.reply.re.empty())
    co_return Error{"no wireless interface found", ErrorKind::kRouterNotFound};
  std::vector<std::string> words{"/interface/wireless/set",
                                 "=.id=" + std::string(found.reply.re.front().Get(".id")),
                                 "=ssid=" + ssid};
  RunResult r = co_await client.Run(std::move(words));
  if (r.error) co_return *r.error;
  co_return Status{};
}

asio::awaitable<Status> CreateOrUpdateAdminUser(Client& client, std::string name,
                                                std::string password, std::string profile) {
  std::vector<std::string> find{"/ip/hotspot/user/print", "?name=" + name};
  RunResult found = co_await client.Run(std::move(find));
  if (found.error) co_return found.error->Wrap("check user");
  const bool exists = !found.reply.re.empty();
  std::vector<std::string> words;
  if (exists) {
    words = {"/ip/hotspot/user/set", "=.id=" + std::string(found.reply.re.front().Get(".id"))};
  } else {
    words = {"/ip/hotspot/user/add", "=name=" + name};
  }
  words.push_back("=password=" + password);
  // Without a profile word an existing user keeps its profile and a new one
  // gets the router's default.
  if (!profile.empty()) words.push_back("=profile=" + profile);
  RunResult r = co_await client.Run(std::move(words));
  if (r.error) co_return r.error->Wrap(exists ? "update admin user" : "create admin user");
  co_return Status{};
}

asio::awaitable<Result<std::optional<AttributeMap>>> GetHotspotUser(Client& client,
                                                                    std::string name) {
  std::vector<std::string> words{"/ip/hotspot/user/print", "?name=" + name};
  RunResult r = co_await client.Run(std::move(words));
  if (r.error) co_return *r.error;
  if (r.reply.re.empty()) co_return std::optional<AttributeMap>();
  co_return std::optional<AttributeMap>(toMap(r.reply.re.front()));
}

asio::awaitable<Status> ChangeAdminPassword(Client& client, std::string user,
                                            std::string password) {
  std::vector<std::string> find{"/user/print", "?name=" + user};
  RunResult found = co_await client.Run(std::move(find));
  if (found.error) co_return *found.error;
  if (found.reply.re.empty())
    co_return Error{"user " + Quote(user) + " not found", ErrorKind::kRouterNotFound};
  std::vector<std::string> words{"/user/set",
                                 "=.id=" + std::string(found.reply.re.front().Get(".id")),
                                 "=password=" + password};
  RunResult r = co_await client.Run(std::move(words));
  if (r.error) co_return *r.error;
  co_return Status{};
}

}  // namespace corvane::routeros
