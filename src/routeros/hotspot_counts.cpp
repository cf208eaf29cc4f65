/*
 * Reads how many hotspot users the router holds and how many are online by sending two
 * "=count-only=" prints in a single RunBatch call, then turning each reply's "ret" attribute into
 * a number. ReadHotspotCounts first checks that both results came back, then hands each to
 * CountOf, users before active sessions, returning the first failure it meets.
 */
#include "routeros/hotspot_counts.h"

#include <string>
#include <vector>

#include "common/decimal.h"
#include "routeros/client.h"

namespace corvane::routeros {

namespace asio = boost::asio;

namespace {

// A count-only print sends no entries, only "ret" on its done reply. A run error is wrapped as
// "count <what>: ...", and a missing, non-numeric or negative "ret" becomes an error that quotes
// the text.
Result<std::int64_t> CountOf(const RunResult& r, std::string_view what) {
  if (r.error) return r.error->Wrap(std::string("count ") + std::string(what));
  const auto n = ParseInt64(r.reply.done.Get("ret"));
  if (!n || *n < 0) {
    return Error{"count " + std::string(what) + ": invalid count " +
                 std::string(r.reply.done.Get("ret"))};
  }
  return *n;
}

}  // namespace

asio::awaitable<Result<HotspotCounts>> ReadHotspotCounts(Client& client) {
  std::vector<std::vector<std::string>> commands{
      {"/ip/hotspot/user/print", "=count-only="},
      {"/ip/hotspot/active/print", "=count-only="},
  };
  std::vector<RunResult> results = co_await client.RunBatch(std::move(commands));
  // A batch that did not return exactly two results gives the first result's error when it has
  // one, else a kRouterDropped error.
  if (results.size() != 2) {
    if (!results.empty() && results.front().error) co_return *results.front().error;
    co_return Error{"count hotspot users: no reply", ErrorKind::kRouterDropped};
  }
  auto users = CountOf(results[0], "hotspot users");
  if (!users) co_return users.error();
  auto active = CountOf(results[1], "active sessions");
  if (!active) co_return active.error();
  co_return HotspotCounts{.users = *users, .active = *active};
}

}  // namespace corvane::routeros
