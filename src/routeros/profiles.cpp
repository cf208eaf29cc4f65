#include "routeros/profiles.h"

#include <utility>

#include "routeros/client.h"
#include "routeros/lookup.h"

namespace corvane::routeros {

namespace asio = boost::asio;

namespace {

constexpr const char* kProfileMenu = "/ip/hotspot/user/profile";

// Appends "=attr=value" unless the value is empty, which means "leave as is".
void AppendIfSet(std::vector<std::string>& words, const char* attr, const std::string& value) {
  if (!value.empty()) words.push_back(std::string("=") + attr + "=" + value);
}

}  // namespace

asio::awaitable<Result<std::vector<models::HotspotProfile>>> ListProfiles(Client& client) {
  std::vector<std::string> words{std::string(kProfileMenu) + "/print"};
  RunResult r = co_await client.Run(std::move(words));
  if (r.error) co_return *r.error;
  std::vector<models::HotspotProfile> profiles;
  profiles.reserve(r.reply.re.size());
  for (const Sentence& s : r.reply.re) {
    models::HotspotProfile p;
    p.id = s.Get(".id");
    p.name = s.Get("name");
    p.rate_limit = s.Get("rate-limit");
    p.session_timeout = s.Get("session-timeout");
    p.shared_users = s.Get("shared-users");
    profiles.push_back(std::move(p));
  }
  co_return profiles;
}

asio::awaitable<Status> CreateProfile(Client& client, models::HotspotProfile profile) {
  // Hotspot rate limits are enforced through queues, which fast-pathed packets
  // bypass; the setting is router-wide and deliberately left off afterwards.
  std::vector<std::string> fast_path{"/ip/settings/set", "=allow-fast-path=no"};
  RunResult off = co_await client.Run(std::move(fast_path));
  if (off.error) co_return off.error->Wrap("disable fast path");

  std::vector<std::string> words{std::string(kProfileMenu) + "/add", "=name=" + profile.name};
  AppendIfSet(words, "rate-limit", profile.rate_limit);
  AppendIfSet(words, "session-timeout", profile.session_timeout);
  AppendIfSet(words, "shared-users", profile.shared_users);
  RunResult r = co_await client.Run(std::move(words));
  if (r.error) co_return *r.error;
  co_return Status{};
}

asio::awaitable<Status> UpdateProfile(Client& client, std::string name,
                                      models::HotspotProfile profile) {
  auto found = co_await FindId(client, std::string(kProfileMenu) + "/print", "?name=" + name);
  if (!found) co_return found.error();
  if (!found->has_value()) co_return NotFound("profile", name);

  // The rate limit is always written so that clearing it in the form clears it
  // on the router; the other two keep their router value when left empty.
  std::vector<std::string> words{std::string(kProfileMenu) + "/set", "=.id=" + **found,
                                 "=rate-limit=" + profile.rate_limit};
  AppendIfSet(words, "session-timeout", profile.session_timeout);
  AppendIfSet(words, "shared-users", profile.shared_users);
  RunResult r = co_await client.Run(std::move(words));
  if (r.error) co_return *r.error;
  co_return Status{};
}

asio::awaitable<Status> DeleteProfile(Client& client, std::string name) {
  co_return co_await RemoveByName(client, kProfileMenu, std::move(name), "profile");
}

}  // namespace corvane::routeros
