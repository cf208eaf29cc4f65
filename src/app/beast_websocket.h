// The WebSocket of the streaming endpoints over Beast, on plain TCP or TLS.
#pragma once

#include <memory>

#include <boost/beast/core/tcp_stream.hpp>
#include <boost/beast/http/message.hpp>
#include <boost/beast/http/string_body.hpp>
#include <boost/beast/ssl/ssl_stream.hpp>

#include "api/websocket.h"

namespace corvane::app {

// Completes the server side of the handshake for `request` on `stream` and
// returns the open socket, or the handshake's error.
boost::asio::awaitable<Result<std::shared_ptr<api::WebSocket>>> AcceptWebSocket(
    boost::beast::tcp_stream stream,
    const boost::beast::http::request<boost::beast::http::string_body>& request);

// The same on a connection whose TLS handshake is done.
boost::asio::awaitable<Result<std::shared_ptr<api::WebSocket>>> AcceptWebSocket(
    boost::beast::ssl_stream<boost::beast::tcp_stream> stream,
    const boost::beast::http::request<boost::beast::http::string_body>& request);

}  // namespace corvane::app
