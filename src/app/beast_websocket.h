// The WebSocket of the streaming endpoints over Beast, on plain TCP or TLS.
#pragma once

#include <memory>

#include <boost/beast/http/message.hpp>
#include <boost/beast/http/string_body.hpp>

#include "api/websocket.h"
#include "app/any_stream.h"

namespace corvane::app {

// Completes the server side of the handshake for `request` on `stream` (plain
// TCP, or TLS with its handshake done) and returns the open socket, or the
// handshake's error.
boost::asio::awaitable<Result<std::shared_ptr<api::WebSocket>>> AcceptWebSocket(
    AnyStream stream, const boost::beast::http::request<boost::beast::http::string_body>& request);

}  // namespace corvane::app
