/*
 * Turns terminal messages into keystrokes and runs the read loops of both WebSocket streams, each
 * of which ends at the first failed read.
 */
#include "api/ws_input.h"

#include <utility>

#include "api/json_request.h"

namespace corvane::api {

namespace asio = boost::asio;

std::optional<std::string> TerminalInput(std::string_view message) {
  auto object = ParseRequestObject(message);
  if (!object) return std::nullopt;
  RecordReader reader(*object);
  std::string type;
  std::string data;
  reader.String("type", type);
  reader.String("data", data);
  // A reader error or a type other than "input" yields nothing, but an empty data string is still
  // returned as input.
  if (!reader.ok() || type != "input") return std::nullopt;
  return data;
}

asio::awaitable<void> ForwardTerminalInput(WebSocket& ws,
                                           const std::function<bool(std::string_view)>& write) {
  // Each result is named before it is tested: GCC 12 mishandles a co_await
  // inside a loop condition.
  for (;;) {
    Result<std::string> message = co_await ws.Read();
    if (!message) break;
    std::optional<std::string> input = TerminalInput(*message);
    // Messages without keystrokes never reach write, and a false from write ends the loop.
    if (input && !write(*input)) break;
  }
}

asio::awaitable<void> DiscardIncoming(std::shared_ptr<WebSocket> ws) {
  for (;;) {
    Result<std::string> message = co_await ws->Read();
    if (!message) break;
  }
}

}  // namespace corvane::api
