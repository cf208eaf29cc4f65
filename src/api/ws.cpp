// GET /ws/terminal: one WebSocket from the browser bridged to one interactive
// shell on the site's router over SSH.
//
// The SSH side runs on a thread of its own (ssh::Shell); this file only moves
// frames. From the upgrade on there are two tasks on the event loop: the
// request's task alone reads the WebSocket and queues "input" frames for the
// shell (while it is still being set up, too), and the shell task alone
// writes the WebSocket: it waits for the set-up, then pumps the output. When
// the browser goes away the reader stops the shell, which ends a set-up still
// under way as well as a running shell; the writer sees the output end, and
// only then is the socket closed. Input the router does not take fast enough
// is queued up to ssh::kMaxQueuedInput; beyond that the terminal closes with
// an error frame instead of holding more.
//
// The router's host key is trusted as its TLS certificate is: only the key
// pinned for the router's address is accepted. A router with no pinned key
// answers the first terminal with a "host-key" frame that carries the
// presented key's fingerprint, after the key exchange and before any password
// is sent; an admin who compared it with the router's own confirms it
// (POST /api/ssh-host-keys) and opens a new terminal.
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/json/object.hpp>
#include <boost/json/string.hpp>

#include "api/endpoints.h"
#include "api/handler.h"
#include "api/json.h"
#include "api/websocket.h"
#include "api/ws_frame.h"
#include "api/ws_input.h"
#include "db/ssh_host_keys.h"
#include "routeros/client.h"
#include "sites/site.h"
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

// {"fingerprint":...,"type":"host-key"}: the router's host key is not pinned;
// the page asks an admin to confirm this one.
asio::awaitable<void> SendHostKey(WebSocket& ws, std::string_view fingerprint) {
  boost::json::object frame;  // free-form: members in name order
  frame["fingerprint"] = fingerprint;
  frame["type"] = "host-key";
  const std::string text = ResultBody(frame);
  (void)co_await ws.WriteText(text);
  co_await ws.Close();
}

// What the two tasks of one terminal share.
struct TerminalState {
  bool input_overflow = false;  // the reader gave up: too much input waiting
  bool opened = false;          // the shell ran (and the audit trail says so)
};

// The reader: every "input" frame goes to the shell as it is; anything else is
// ignored. Input the shell cannot queue any more ends the terminal.
asio::awaitable<void> InputLoop(WebSocket& ws, ssh::Shell& shell, TerminalState& state) {
  // Named, not a temporary inside the co_await: GCC 12 destroys such a
  // temporary twice.
  const std::function<bool(std::string_view)> write = [&shell, &state](std::string_view data) {
    if (shell.Write(data)) return true;
    state.input_overflow = true;
    return false;
  };
  co_await ForwardTerminalInput(ws, write);
  shell.Stop();
}

// The output pump: one "output" frame per read, until the output ends. Failed
// sends are ignored; the pump still drains the shell so that it can end.
asio::awaitable<void> OutputPump(WebSocket& ws, ssh::Shell& shell) {
  for (;;) {
    std::optional<std::string> chunk = co_await shell.ReadOutput();
    if (!chunk) break;
    const std::string text = Frame("output", *chunk);
    (void)co_await ws.WriteText(text);
  }
}

// Who opened a terminal, for the audit trail.
struct Opener {
  std::string name;
  std::string address;
  std::string site;    // as audit rows name it
  std::string caller;  // whose stream it is (RequestContext::CallerKey)
};

constexpr std::string_view kInputOverflow =
    "terminal closed: more than 1 MiB of input was waiting for the router";

// The writer: the set-up's outcome (an error frame when it failed), then the
// output, then "disconnect", or an error frame when the reader gave up on
// input that piled up.
asio::awaitable<void> ShellOutput(Handler& handler, WebSocket& ws, ssh::Shell& shell,
                                  TerminalState& state, const Opener& by, const std::string& host) {
  if (Status ready = co_await shell.Ready(); !ready) {
    co_await shell.Finished();
    if (state.input_overflow) {
      co_await SendError(ws, kInputOverflow);
    } else if (const auto& fingerprint = shell.UnknownHostKey()) {
      co_await SendHostKey(ws, *fingerprint);
    } else {
      co_await SendError(ws, ready.error().message);
    }
    co_return;
  }
  state.opened = true;
  RecordAudit(handler, by.name, by.address, "terminal-open", host, by.site);
  co_await OutputPump(ws, shell);
  if (state.input_overflow) {
    co_await SendError(ws, kInputOverflow);
  } else {
    (void)co_await ws.WriteText(kDisconnectFrame);
  }
}

asio::awaitable<void> RunTerminal(Handler& handler, std::shared_ptr<sites::Site> site,
                                  std::shared_ptr<WebSocket> ws, Opener by,
                                  StreamSlots::Slot /*slot*/) {
  if (!site || !co_await site->Connected()) {
    co_await SendError(*ws, NotConnected().message);
    co_return;
  }
  // The site stays open while its terminal is; the terminal closes with it.
  const sites::Site::Lease lease(site, by.caller);
  auto ex = co_await asio::this_coro::executor;
  auto closed = site->OnClose([ex, weak = std::weak_ptr<WebSocket>(ws)] {
    if (auto open = weak.lock()) {
      asio::co_spawn(
          ex, [open]() -> asio::awaitable<void> { co_await open->Close(); }, asio::detached);
    }
  });
  routeros::Login login = co_await site->Client()->CurrentLogin();
  ssh::ShellOptions options;
  options.host = std::move(login.host);
  options.username = std::move(login.username);
  options.password = std::move(login.password);
  options.port = ssh::kPort;
  options.setup_timeout = handler.SshSetupTimeout();
  auto pin = db::GetSshHostKey(handler.db(), options.host, options.port);
  if (!pin) {
    const Error failed = pin.error().Wrap("SSH connection failed: read pinned SSH host key");
    co_await SendError(*ws, failed.message);
    co_return;
  }
  if (*pin) {
    options.pinned_fingerprint = std::move((*pin)->fingerprint);
    options.pinned_key_type = std::move((*pin)->key_type);
  }
  const std::string host = options.host;

  auto shell = std::make_unique<ssh::Shell>(co_await asio::this_coro::executor, std::move(options));
  TerminalState state;
  co_await (InputLoop(*ws, *shell, state) && ShellOutput(handler, *ws, *shell, state, by, host));
  co_await shell->Finished();
  co_await ws->Close();
  if (state.opened) RecordAudit(handler, by.name, by.address, "terminal-close", host, by.site);
}

}  // namespace

asio::awaitable<HttpResponse> TerminalWS(RequestContext& ctx) {
  StreamSlots::Slot slot = ctx.handler.TerminalSlots().TryTake();
  if (!slot) co_return JsonError("too many terminals open", 503);
  co_return SwitchingProtocols(
      [&handler = ctx.handler, site = ctx.site,
       by = Opener{ctx.CallerName(), std::string(ctx.Peer()),
                   ctx.site ? AuditSite(*ctx.site) : std::string(), ctx.CallerKey()},
       slot = std::move(slot)](std::shared_ptr<WebSocket> ws) {
        return RunTerminal(handler, site, std::move(ws), by, slot);
      });
}

}  // namespace corvane::api
