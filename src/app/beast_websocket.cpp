/*
 * Instantiates AcceptOn only for AnyStream, so the Beast WebSocket code is compiled once for plain
 * TCP and TLS alike.
 */
#include "app/beast_websocket.h"

#include "app/beast_websocket_stream.h"

namespace corvane::app {

namespace asio = boost::asio;
namespace beast = boost::beast;

asio::awaitable<Result<std::shared_ptr<api::WebSocket>>> AcceptWebSocket(
    AnyStream stream, const beast::http::request<beast::http::string_body>& request) {
  co_return co_await AcceptOn(std::move(stream), request);
}

}  // namespace corvane::app
