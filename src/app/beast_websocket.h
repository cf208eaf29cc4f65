// The WebSocket of the streaming endpoints over Beast.
#pragma once

#include <memory>

#include <boost/beast/core/tcp_stream.hpp>
#include <boost/beast/http/message.hpp>
#include <boost/beast/http/string_body.hpp>

#include "api/websocket.h"

namespace corvane::app {

// Completes the server side of the handshake for `request` on `stream` and
// returns the open socket, or the handshake's error.
boost::asio::awaitable<Result<std::shared_ptr<api::WebSocket>>> AcceptWebSocket(
    boost::beast::tcp_stream stream,
    const boost::beast::http::request<boost::beast::http::string_body>& request);

}  // namespace corvane::app
