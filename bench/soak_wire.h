// The soak driver's side of the wire: one keep-alive HTTP connection and one
// WebSocket client, each dialled from a chosen loopback source address, with a
// time limit on every exchange, and failures named the way the report counts
// them ("connect refused", "closed before answer", ...).
#pragma once

#include <chrono>
#include <optional>
#include <string>

#include <boost/asio/awaitable.hpp>
#include <boost/asio/ip/address_v4.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/core/tcp_stream.hpp>
#include <boost/beast/http/verb.hpp>
#include <boost/beast/websocket/stream.hpp>

namespace soak {

namespace asio = boost::asio;
namespace beast = boost::beast;
using tcp = asio::ip::tcp;

// The Host every request names: the local admin rule trusts a loopback peer
// that calls the server by a loopback name.
inline constexpr std::string_view kHost = "127.0.0.1";

// A TCP connection to `server` from `source` (any port), within `timeout`. On
// failure the error is returned and `stream` is left closed.
asio::awaitable<boost::system::error_code> ConnectFrom(beast::tcp_stream& stream,
                                                       const asio::ip::address_v4& source,
                                                       const tcp::endpoint& server,
                                                       std::chrono::steady_clock::duration timeout);

// A failed connect, read or write as the report names it. `answered` is
// whether any byte of an answer had arrived.
std::string TransportKind(const boost::system::error_code& ec, bool connecting, bool answered);

struct HttpResult {
  int status = 0;         // 0: no answer
  std::string body;       // of an answer
  std::string transport;  // without an answer: why
  bool fresh = false;     // the request needed a new connection
};

// One keep-alive connection, opened on first use and again after the server
// closed it or an exchange failed.
class HttpConnection {
 public:
  HttpConnection(asio::any_io_executor ex, tcp::endpoint server, asio::ip::address_v4 source);

  asio::awaitable<HttpResult> Send(beast::http::verb verb, std::string target, std::string body,
                                   std::chrono::steady_clock::duration timeout);
  void Close();

 private:
  asio::any_io_executor ex_;
  tcp::endpoint server_;
  asio::ip::address_v4 source_;
  std::optional<beast::tcp_stream> stream_;
  beast::flat_buffer buffer_;
};

struct WsOpened {
  int status = 0;         // 101 once upgraded; else the refusal's status, or 0
  std::string body;       // of a refusal
  std::string transport;  // without an answer: why
};

// One WebSocket to the server. Reads carry an idle limit; everything the
// server pushes is text.
class WsClient {
 public:
  WsClient(asio::any_io_executor ex, tcp::endpoint server, asio::ip::address_v4 source);

  asio::awaitable<WsOpened> Open(std::string target, std::chrono::steady_clock::duration idle);
  // One message; an error when the socket ended (beast's websocket::error::closed
  // after a close handshake).
  asio::awaitable<boost::system::error_code> Read(std::string& text);
  asio::awaitable<boost::system::error_code> Write(std::string text);
  // The close handshake, then the socket goes.
  asio::awaitable<void> Close();

 private:
  asio::any_io_executor ex_;
  tcp::endpoint server_;
  asio::ip::address_v4 source_;
  std::optional<beast::websocket::stream<beast::tcp_stream>> ws_;
  beast::flat_buffer buffer_;
};

}  // namespace soak
