/*
 * Runs three router commands over a Client. Two of them print rows, and each "!re" sentence is
 * copied field by field into a plain struct. The third removes a hotspot session after first
 * looking up its ".id". An error from any Run or lookup is returned as it is, with no partial
 * rows.
 */
#include "routeros/traffic.h"

#include <string>
#include <utility>

#include "routeros/client.h"
#include "routeros/lookup.h"

namespace corvane::routeros {

namespace asio = boost::asio;

asio::awaitable<Result<std::vector<ActiveSession>>> ReadActiveSessions(Client& client) {
  std::vector<std::string> words = {"/ip/hotspot/active/print"};
  RunResult active = co_await client.Run(std::move(words));
  if (active.error) co_return *active.error;
  std::vector<ActiveSession> sessions;
  // There is one row per "!re" sentence, so the vector gets exactly that much room.
  sessions.reserve(active.reply.re.size());
  for (const Sentence& s : active.reply.re) {
    sessions.push_back(ActiveSession{.user = std::string(s.Get("user")),
                                     .address = std::string(s.Get("address")),
                                     .bytes_in = std::string(s.Get("bytes-in")),
                                     .bytes_out = std::string(s.Get("bytes-out")),
                                     .id = std::string(s.Get(".id")),
                                     .mac_address = std::string(s.Get("mac-address")),
                                     .uptime = std::string(s.Get("uptime")),
                                     .login_by = std::string(s.Get("login-by"))});
  }
  co_return sessions;
}

asio::awaitable<Status> DisconnectSession(Client& client, std::string id) {
  // The lookup result holds an error when the print failed, an empty optional when no row matched
  // the ".id" query, and otherwise the id to remove.
  auto found = co_await FindId(client, "/ip/hotspot/active/print", "?.id=" + id);
  if (!found) co_return found.error();
  if (!found->has_value()) co_return NotFound("session", id);
  // The id sent to remove is the one the lookup returned.
  std::vector<std::string> words{"/ip/hotspot/active/remove", "=.id=" + **found};
  RunResult r = co_await client.Run(std::move(words));
  if (r.error) co_return *r.error;
  co_return Status{};
}

asio::awaitable<Result<std::vector<QueueReading>>> ReadQueueRates(Client& client) {
  // With "=once=" the monitor gives a single reading per queue and then ends, so Run returns.
  std::vector<std::string> words = {"/queue/simple/monitor", "=once="};
  RunResult monitor = co_await client.Run(std::move(words));
  if (monitor.error) co_return *monitor.error;
  std::vector<QueueReading> queues;
  queues.reserve(monitor.reply.re.size());
  for (const Sentence& s : monitor.reply.re) {
    queues.push_back(QueueReading{.name = std::string(s.Get("name")),
                                  .target = std::string(s.Get("target")),
                                  .rate = std::string(s.Get("rate"))});
  }
  co_return queues;
}

}  // namespace corvane::routeros
