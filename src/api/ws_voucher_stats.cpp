// GET /ws/voucher-stats: live upload and download rates of every online voucher,
// pushed once a second.
//
// Each open stream is two tasks on the event loop. The polling loop alone
// writes to the socket: once a second it reads the active hotspot sessions and
// the simple queues through the router session, and sends one "stats" message.
// The reader task alone reads: it discards whatever the browser sends and, when
// the socket ends, raises "done", a one-shot event. The two share nothing
// else. A slow router slows the messages down rather than piling up ticks, and
// the stream ends quietly once the router is no longer connected; the browser
// learns that from the closed socket.
#include <chrono>
#include <exception>
#include <memory>
#include <optional>
#include <string>
#include <utility>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "api/endpoints.h"
#include "api/handler.h"
#include "api/voucher_rates.h"
#include "api/websocket.h"
#include "api/ws_input.h"
#include "common/log.h"
#include "common/one_shot_event.h"
#include "routeros/client.h"
#include "routeros/traffic.h"

namespace corvane::api {

namespace asio = boost::asio;
using namespace boost::asio::experimental::awaitable_operators;

namespace {

constexpr auto kTuple = asio::as_tuple(asio::use_awaitable);
constexpr std::chrono::steady_clock::duration kPeriod = std::chrono::seconds(1);

// One poll of the router: the "stats" message to send, or nothing when the
// active sessions could not be read. The cycle's instant is taken between the
// two reads, when the session counters have just been printed.
asio::awaitable<std::optional<std::string>> PollRouter(routeros::Client& client,
                                                       VoucherRateTracker& tracker) {
  auto sessions = co_await routeros::ReadActiveSessions(client);
  if (!sessions) co_return std::nullopt;
  const auto now = VoucherRateTracker::Clock::now();
  VoucherRateTracker::Cycle cycle = tracker.Observe(*sessions, now);

  // Without queue readings the counter-based rates still go out.
  auto queues = co_await routeros::ReadQueueRates(client);
  if (queues) VoucherRateTracker::ApplyQueues(cycle, *queues);
  co_return StatsFrame(cycle.rates);
}

// Sends one message per tick until the reader reports the end, the router is
// no longer connected or a send fails. `done` is raised by the reader task when
// the socket can no longer be read.
asio::awaitable<void> PollLoop(Handler& handler, WebSocket& ws, OneShotEvent& done) {
  VoucherRateTracker tracker;
  asio::steady_timer ticker(co_await asio::this_coro::executor);
  auto due = std::chrono::steady_clock::now() + kPeriod;
  for (;;) {
    ticker.expires_at(due);
    // A tick that wins the race against the reader's end in the same turn
    // still leaves the event raised.
    auto woke = co_await (ticker.async_wait(kTuple) || done.Wait());
    if (woke.index() == 1 || done.raised()) co_return;

    std::shared_ptr<routeros::Client> client = co_await handler.ConnectedRouter();
    if (!client) co_return;
    std::optional<std::string> frame = co_await PollRouter(*client, tracker);
    if (frame) {
      corvane::Status sent = co_await ws.WriteText(*frame);
      if (!sent) co_return;
    }

    due = NextTick(due, std::chrono::steady_clock::now(), kPeriod);
  }
}

asio::awaitable<void> StreamVoucherStats(Handler& handler, std::shared_ptr<WebSocket> ws) {
  if (!co_await handler.ConnectedRouter()) {
    const std::string frame = NotConnectedFrame();
    (void)co_await ws->WriteText(frame);
    co_await ws->Close();
    co_return;
  }

  auto ex = co_await asio::this_coro::executor;
  auto done = std::make_shared<OneShotEvent>(ex);
  // The event is raised from the completion handler, so it comes however the
  // reader ends, an exception included.
  asio::co_spawn(ex, DiscardIncoming(ws), [done](const std::exception_ptr& e) {
    if (e) {
      try {
        std::rethrow_exception(e);
      } catch (const std::exception& what) {
        Log(std::string("voucher stats: reader ended by an error: ") + what.what());
      } catch (...) {
        Log("voucher stats: reader ended by an unknown error");
      }
    }
    done->Raise();
  });

  try {
    co_await PollLoop(handler, *ws, *done);
  } catch (const std::exception& what) {
    Log(std::string("voucher stats: stream ended by an error: ") + what.what());
  }

  // Closing makes the reader's pending read fail; the reader holds its own
  // reference to the socket, but the stream is only over once it has ended.
  co_await ws->Close();
  co_await done->Wait();
}

}  // namespace

asio::awaitable<HttpResponse> VoucherStatsWS(RequestContext& ctx) {
  co_return SwitchingProtocols([&handler = ctx.handler](std::shared_ptr<WebSocket> ws) {
    return StreamVoucherStats(handler, std::move(ws));
  });
}

}  // namespace corvane::api
