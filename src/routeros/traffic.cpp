#include "routeros/traffic.h"

#include <string>
#include <utility>

#include "routeros/client.h"

namespace corvane::routeros {

namespace asio = boost::asio;

asio::awaitable<Result<std::vector<ActiveSession>>> ReadActiveSessions(Client& client) {
  std::vector<std::string> words = {"/ip/hotspot/active/print"};
  RunResult active = co_await client.Run(std::move(words));
  if (active.error) co_return *active.error;
  std::vector<ActiveSession> sessions;
  sessions.reserve(active.reply.re.size());
  for (const Sentence& s : active.reply.re) {
    sessions.push_back(ActiveSession{.user = std::string(s.Get("user")),
                                     .address = std::string(s.Get("address")),
                                     .bytes_in = std::string(s.Get("bytes-in")),
                                     .bytes_out = std::string(s.Get("bytes-out"))});
  }
  co_return sessions;
}

asio::awaitable<Result<std::vector<QueueReading>>> ReadQueueRates(Client& client) {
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
