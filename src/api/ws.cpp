// GET /ws/terminal: one WebSocket from the browser bridged to one interactive
// shell on the connected router over SSH.
//
// The SSH side runs on a thread of its own (ssh::Shell); this file only moves
// frames. Once the shell runs there are two tasks on the event loop: the
// request's task alone reads the WebSocket and queues "input" frames for the
// shell, and the output pump alone writes the WebSocket. When the browser goes
// away the request's task stops the shell, the pump sees the output end, and
// only then is the socket closed.
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/json/string.hpp>

#include "api/endpoints.h"
#include "api/handler.h"
#include "api/json.h"
#include "api/websocket.h"
#include "api/ws_frame.h"
#include "api/ws_input.h"
#include "routeros/client.h"
#include "ssh/shell.h"

namespace corvane::api {

namespace asio = boost::asio;
using namespace boost::asio::experimental::awaitable_operators;

namespace {

constexpr std::string_view kDisconnectFrame = "{\"type\":\"disconnect\"}\n";

// {"data":...,"type":...}; the bytes become JSON text, invalid UTF-8 as U+FFFD.
std::string Frame(std::string_view type, std::string_view data) {
  return WebSocketFrame(type, boost::json::string(data), FrameOrder::kDataFirst);
}

asio::awaitable<void> SendError(WebSocket& ws, std::string_view message) {
  const std::string text = Frame("error", message);
  (void)co_await ws.WriteText(text);
  co_await ws.Close();
}

// The request's task once the shell runs: every "input" frame goes to the
// shell as it is; anything else is ignored.
asio::awaitable<void> InputLoop(WebSocket& ws, ssh::Shell& shell) {
  co_await ForwardTerminalInput(ws, [&shell](std::string_view data) { shell.Write(data); });
  shell.Stop();
}

// The output pump: one "output" frame per read, then "disconnect". Failed
// sends are ignored; the pump still drains the shell so that it can end.
asio::awaitable<void> OutputPump(WebSocket& ws, ssh::Shell& shell) {
  for (;;) {
    std::optional<std::string> chunk = co_await shell.ReadOutput();
    if (!chunk) break;
    const std::string text = Frame("output", *chunk);
    (void)co_await ws.WriteText(text);
  }
  (void)co_await ws.WriteText(kDisconnectFrame);
}

// Who opened a terminal, for the audit trail.
struct Opener {
  std::string name;
  std::string address;
};

asio::awaitable<void> RunTerminal(Handler& handler, std::shared_ptr<WebSocket> ws, Opener by) {
  std::shared_ptr<routeros::Client> client = co_await handler.ConnectedRouter();
  if (!client) {
    co_await SendError(*ws, NotConnected().message);
    co_return;
  }
  ssh::ShellOptions options;
  options.host = co_await client->Host();
  options.username = co_await client->Username();
  options.password = co_await client->Password();
  options.port = 22;
  options.known_hosts = handler.KnownHostsPath();
  const std::string host = options.host;

  auto shell = std::make_unique<ssh::Shell>(co_await asio::this_coro::executor, std::move(options));
  if (Status ready = co_await shell->Ready(); !ready) {
    co_await shell->Finished();
    co_await SendError(*ws, ready.error().message);
    co_return;
  }
  RecordAudit(handler, by.name, by.address, "terminal-open", host);
  co_await (InputLoop(*ws, *shell) && OutputPump(*ws, *shell));
  co_await shell->Finished();
  co_await ws->Close();
  RecordAudit(handler, by.name, by.address, "terminal-close", host);
}

}  // namespace

asio::awaitable<HttpResponse> TerminalWS(RequestContext& ctx) {
  co_return SwitchingProtocols(
      [&handler = ctx.handler, by = Opener{ctx.CallerName(), std::string(ctx.Peer())}](
          std::shared_ptr<WebSocket> ws) { return RunTerminal(handler, std::move(ws), by); });
}

}  // namespace corvane::api
