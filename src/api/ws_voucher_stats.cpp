// GET /ws/voucher-stats: live upload and download rates of every online voucher,
// pushed once a second.
//
// The router is polled by one VoucherStatsHub for all open streams. Each stream
// is two tasks on the event loop. The writer alone writes to the socket: it
// sends whatever frame the hub left in the stream's mailbox, one at a time, so
// a slow socket skips frames instead of queueing them. The reader alone reads:
// it discards whatever the browser sends and, when the socket ends, stops the
// writer and raises "done", a one-shot event. The stream ends quietly once
// the router is no longer connected; the browser learns that from the closed
// socket.
#include <exception>
#include <memory>
#include <string>
#include <utility>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/this_coro.hpp>

#include "api/endpoints.h"
#include "api/handler.h"
#include "api/voucher_rates.h"
#include "api/voucher_stats_hub.h"
#include "api/websocket.h"
#include "api/ws_input.h"
#include "common/log.h"
#include "common/one_shot_event.h"
#include "sites/site.h"

namespace corvane::api {

namespace asio = boost::asio;

namespace {

// Sends the hub's frames until the hub or the reader ends the stream, or a
// send fails.
asio::awaitable<void> WriteFrames(WebSocket& ws, VoucherStatsHub::Subscriber& subscriber) {
  for (;;) {
    VoucherStatsHub::Frame frame = co_await subscriber.Next();
    if (!frame) co_return;
    corvane::Status sent = co_await ws.WriteText(*frame);
    if (!sent) co_return;
  }
}

asio::awaitable<void> StreamVoucherStats(Handler& handler, std::shared_ptr<sites::Site> site,
                                         std::string caller, std::shared_ptr<WebSocket> ws,
                                         StreamSlots::Slot /*slot*/) {
  if (!site || !co_await site->Connected()) {
    const std::string frame = NotConnectedFrame();
    (void)co_await ws->WriteText(frame);
    co_await ws->Close();
    co_return;
  }
  // The site stays open while someone watches it.
  const sites::Site::Lease lease(site, std::move(caller));

  auto ex = co_await asio::this_coro::executor;
  std::shared_ptr<VoucherStatsHub> hub_ref = handler.StatsHub(site);
  VoucherStatsHub& hub = *hub_ref;
  std::shared_ptr<VoucherStatsHub::Subscriber> subscriber = hub.Join();
  auto done = std::make_shared<OneShotEvent>(ex);
  // The event is raised from the completion handler, so it comes however the
  // reader ends, an exception included.
  asio::co_spawn(ex, DiscardIncoming(ws), [done, subscriber](const std::exception_ptr& e) {
    if (e) {
      try {
        std::rethrow_exception(e);
      } catch (const std::exception& what) {
        Log(std::string("voucher stats: reader ended by an error: ") + what.what());
      } catch (...) {
        Log("voucher stats: reader ended by an unknown error");
      }
    }
    subscriber->Stop();
    done->Raise();
  });

  try {
    co_await WriteFrames(*ws, *subscriber);
  } catch (const std::exception& what) {
    Log(std::string("voucher stats: stream ended by an error: ") + what.what());
  }
  hub.Leave(subscriber);

  // Closing makes the reader's pending read fail; the reader holds its own
  // reference to the socket, but the stream is only over once it has ended.
  co_await ws->Close();
  co_await done->Wait();
}

}  // namespace

asio::awaitable<HttpResponse> VoucherStatsWS(RequestContext& ctx) {
  StreamSlots::Slot slot = ctx.handler.StatsSlots().TryTake();
  if (!slot) co_return JsonError("too many statistics streams", 503);
  co_return SwitchingProtocols([&handler = ctx.handler, site = ctx.site, caller = ctx.CallerKey(),
                                slot = std::move(slot)](std::shared_ptr<WebSocket> ws) {
    return StreamVoucherStats(handler, site, caller, std::move(ws), slot);
  });
}

}  // namespace corvane::api
