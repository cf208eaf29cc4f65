/*
 * Client-side transport for the soak driver, built on Boost.Beast coroutines. ConnectFrom opens,
 * binds and connects a socket from a given source address, and both HttpConnection and WsClient
 * dial through it. Every awaited operation uses kTuple, so errors come back as values, and
 * TransportKind turns them into report strings. HttpConnection keeps one optional stream with its
 * read buffer and reconnects inside Send whenever it is empty. WsClient holds one optional
 * websocket stream that Open fills and Close empties, and Read and Write answer not_connected
 * while it is empty.
 */
#include "soak_wire.h"

#include <netinet/in.h>

#include <algorithm>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core/buffers_to_string.hpp>
#include <boost/beast/http/error.hpp>
#include <boost/beast/http/read.hpp>
#include <boost/beast/http/string_body.hpp>
#include <boost/beast/http/write.hpp>
#include <boost/beast/websocket/error.hpp>

namespace soak {

namespace http = beast::http;
namespace websocket = beast::websocket;

namespace {

constexpr auto kTuple = asio::as_tuple(asio::use_awaitable);
// A listing of thousands of vouchers is a few MiB.
constexpr uint64_t kBodyLimit = 64ull << 20;
// Connecting never waits longer than this, even when the exchange timeout is longer: a Send with 5
// s connects within 5 s, one with 120 s within 30 s.
constexpr std::chrono::seconds kConnectLimit{30};

}  // namespace

asio::awaitable<boost::system::error_code> ConnectFrom(
    beast::tcp_stream& stream, const asio::ip::address_v4& source, const tcp::endpoint& server,
    std::chrono::steady_clock::duration timeout) {
  boost::system::error_code ec;
  tcp::socket& socket = stream.socket();
  socket.open(tcp::v4(), ec);
  if (ec) co_return ec;
  // The port is picked at connect time, per destination, so thousands of
  // connections from one source address do not use up its ephemeral ports.
  const int on = 1;
  ::setsockopt(socket.native_handle(), IPPROTO_IP, IP_BIND_ADDRESS_NO_PORT, &on, sizeof on);
  socket.bind(tcp::endpoint(source, 0), ec);
  // On a bind failure the socket is closed here, so the stream is not left opened but unconnected.
  if (ec) {
    socket.close();
    co_return ec;
  }
  stream.expires_after(timeout);
  auto [connect_ec] = co_await stream.async_connect(server, kTuple);
  if (connect_ec) stream.close();
  co_return connect_ec;
}

std::string TransportKind(const boost::system::error_code& ec, bool connecting, bool answered) {
  const std::string when = connecting ? "connect"
                           : answered ? "during the answer"
                                      : "before answer";
  // A timeout while connecting reads "timed out connecting"; other errors get the phase appended,
  // so an EOF after part of an answer becomes "transport: closed during the answer".
  if (ec == beast::error::timeout)
    return "transport: timed out " + std::string(connecting ? "connecting" : when);
  if (ec == asio::error::connection_refused) return "transport: connect refused";
  if (ec == asio::error::connection_reset) return "transport: reset " + when;
  if (ec == http::error::end_of_stream || ec == asio::error::eof ||
      ec == http::error::partial_message) {
    return "transport: closed " + when;
  }
  if (ec == asio::error::broken_pipe) return "transport: broken pipe " + when;
  if (ec == websocket::error::closed) return "transport: websocket closed by the server";
  return "transport: " + ec.message() + " " + when;
}

HttpConnection::HttpConnection(asio::any_io_executor ex, tcp::endpoint server,
                               asio::ip::address_v4 source)
    : ex_(std::move(ex)), server_(std::move(server)), source_(std::move(source)) {}

void HttpConnection::Close() {
  if (!stream_) return;
  boost::system::error_code ignored;
  stream_->socket().shutdown(tcp::socket::shutdown_both, ignored);
  stream_->close();
  stream_.reset();
  // Bytes left over from the old connection are dropped, so they are never parsed as the answer on
  // the next one.
  buffer_.clear();
}

asio::awaitable<HttpResult> HttpConnection::Send(http::verb verb, std::string target,
                                                 std::string body,
                                                 std::chrono::steady_clock::duration timeout) {
  HttpResult out;
  if (!stream_) {
    stream_.emplace(ex_);
    buffer_.clear();
    // fresh tells the caller this exchange needed a new connection; a failed connect leaves
    // stream_ empty, so the next Send dials again.
    out.fresh = true;
    const auto connect_limit =
        std::min<std::chrono::steady_clock::duration>(timeout, kConnectLimit);
    if (auto ec = co_await ConnectFrom(*stream_, source_, server_, connect_limit); ec) {
      stream_.reset();
      out.transport = TransportKind(ec, true, false);
      co_return out;
    }
  }

  http::request<http::string_body> req{verb, target, 11};
  req.set(http::field::host, kHost);
  req.set(http::field::user_agent, "corvane-soak");
  req.keep_alive(true);
  if (!body.empty()) {
    req.set(http::field::content_type, "application/json");
    req.body() = std::move(body);
  }
  req.prepare_payload();

  // One deadline covers both the write and the read of the answer.
  stream_->expires_after(timeout);
  auto [write_ec, written] = co_await http::async_write(*stream_, req, kTuple);
  if (write_ec) {
    out.transport = TransportKind(write_ec, false, false);
    Close();
    co_return out;
  }
  http::response_parser<http::string_body> parser;
  parser.body_limit(kBodyLimit);
  auto [read_ec, read] = co_await http::async_read(*stream_, buffer_, parser, kTuple);
  if (read_ec) {
    // got_some separates a connection that ended mid-answer from one that ended before any byte
    // arrived.
    out.transport = TransportKind(read_ec, false, parser.got_some());
    Close();
    co_return out;
  }
  http::response<http::string_body> res = parser.release();
  out.status = static_cast<int>(res.result_int());
  out.body = std::move(res.body());
  // Closing when the server declines keep-alive makes the next Send reconnect instead of writing
  // to a closed socket.
  if (!res.keep_alive()) Close();
  co_return out;
}

WsClient::WsClient(asio::any_io_executor ex, tcp::endpoint server, asio::ip::address_v4 source)
    : ex_(std::move(ex)), server_(std::move(server)), source_(std::move(source)) {}

asio::awaitable<WsOpened> WsClient::Open(std::string target,
                                         std::chrono::steady_clock::duration idle) {
  WsOpened out;
  beast::tcp_stream stream(ex_);
  if (auto ec = co_await ConnectFrom(stream, source_, server_, std::chrono::seconds(30)); ec) {
    out.transport = TransportKind(ec, true, false);
    co_return out;
  }
  // The websocket's own timeout option governs from here, so the TCP stream's deadline is switched
  // off.
  stream.expires_never();
  ws_.emplace(std::move(stream));
  websocket::stream_base::timeout limits{};
  limits.handshake_timeout = std::chrono::seconds(60);
  // The idle limit is truncated to whole seconds, so 1500 ms becomes 1 s; with pings off, nothing
  // received for that long times the connection out.
  limits.idle_timeout = std::chrono::duration_cast<std::chrono::seconds>(idle);
  limits.keep_alive_pings = false;
  ws_->set_option(limits);
  ws_->read_message_max(kBodyLimit);
  websocket::response_type res;
  auto [ec] = co_await ws_->async_handshake(res, std::string(kHost), target, kTuple);
  if (ec) {
    out.status = static_cast<int>(res.result_int());
    out.body = res.body();
    // A refusal carries the server's status and body; status 0 means no HTTP answer arrived, and
    // only then is a transport reason set.
    if (out.status == 0) out.transport = TransportKind(ec, false, false);
    ws_.reset();
    co_return out;
  }
  out.status = 101;
  co_return out;
}

asio::awaitable<boost::system::error_code> WsClient::Read(std::string& text) {
  if (!ws_) co_return asio::error::not_connected;
  // Cleared for each message, so text receives only this message; on an error text is left as it
  // was.
  buffer_.clear();
  auto [ec, n] = co_await ws_->async_read(buffer_, kTuple);
  if (!ec) text = beast::buffers_to_string(buffer_.data());
  co_return ec;
}

asio::awaitable<boost::system::error_code> WsClient::Write(std::string text) {
  if (!ws_) co_return asio::error::not_connected;
  ws_->text(true);
  auto [ec, n] = co_await ws_->async_write(asio::buffer(text), kTuple);
  co_return ec;
}

asio::awaitable<void> WsClient::Close() {
  if (!ws_) co_return;
  if (ws_->is_open()) {
    auto [ec] = co_await ws_->async_close(websocket::close_code::normal, kTuple);
    (void)ec;
  }
  boost::system::error_code ignored;
  // The socket is closed even when the close handshake failed or was skipped, so the descriptor is
  // released before ws_ is reset.
  beast::get_lowest_layer(*ws_).socket().close(ignored);
  ws_.reset();
}

}  // namespace soak
