// What the browser sends on the two WebSocket streams, read apart from what
// each stream then does with it, so that the reading runs over any WebSocket:
// the fuzz target of the streams feeds it client frames held in memory.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include <boost/asio/awaitable.hpp>

#include "api/websocket.h"

namespace corvane::api {

// The keystrokes that one terminal message carries: the "data" of a JSON
// object whose "type" is "input". Any other message (another type, no object,
// a member of the wrong type) carries none.
std::optional<std::string> TerminalInput(std::string_view message);

// Reads the terminal's messages until the socket can no longer be read and
// hands the keystrokes of each to `write`, in order; other messages are
// ignored. Stops early when `write` returns false (it took no more).
boost::asio::awaitable<void> ForwardTerminalInput(
    WebSocket& ws, const std::function<bool(std::string_view)>& write);

// Reads and drops whatever the browser sends on the statistics stream until
// the socket can no longer be read. The messages mean nothing; reading them
// keeps the WebSocket protocol (pings, the close handshake) moving and
// notices the end. The socket is shared so that the reader may outlive the
// task that started it.
boost::asio::awaitable<void> DiscardIncoming(std::shared_ptr<WebSocket> ws);

}  // namespace corvane::api
