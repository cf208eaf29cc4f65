/*
 * Serves canned HTTPS answers from one io_context running on its own thread. Start loads the
 * certificate, binds a kernel-chosen loopback port, spawns the accept coroutine and starts the
 * thread. Each connection then runs a session coroutine: TLS handshake, then read a request, log
 * it and pick its reply, wait while its path is held, and write. The test thread changes replies,
 * held paths and reads the log under one mutex. Release reaches the waiting sessions by posting a
 * timer cancel onto the server thread.
 */
#include "support/https_server.h"

#include <map>
#include <mutex>
#include <set>
#include <thread>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http.hpp>

namespace corvane::testing {

namespace asio = boost::asio;
namespace http = boost::beast::http;
using tcp = asio::ip::tcp;

// mu guards replies, requests and held, which both the test thread and the server thread use.
struct HttpsServer::State {
  asio::io_context io{1};
  asio::ssl::context tls{asio::ssl::context::tls_server};
  tcp::acceptor acceptor{io};
  std::thread thread;
  mutable std::mutex mu;
  std::map<std::string, HttpsReply> replies;
  std::vector<std::string> requests;
  std::set<std::string> held;
  // Never expires: held requests wait on it, and a release cancels the wait
  // of every one of them so that each looks again whether it is still held.
  asio::steady_timer gate{io, asio::steady_timer::time_point::max()};

  bool IsHeld(const std::string& target) const {
    std::lock_guard lock(mu);
    return held.contains(target);
  }

  // The request is logged before any hold, so a held request already shows in Requests(). The
  // reply is chosen here, so a Set made during the hold does not change it.
  HttpsReply lookup(const http::request<http::string_body>& req) {
    std::lock_guard lock(mu);
    requests.push_back(std::string(req.method_string()) + " " + std::string(req.target()));
    const auto it = replies.find(std::string(req.target()));
    if (it == replies.end()) return HttpsReply{404, "404 page not found\n", {}};
    return it->second;
  }

  asio::awaitable<void> session(tcp::socket socket) {
    asio::ssl::stream<tcp::socket> stream(std::move(socket), tls);
    auto token = asio::as_tuple(asio::use_awaitable);
    // as_tuple turns failures into error codes, so a client that fails the handshake or
    // disconnects just ends its session and throws nothing into the detached coroutine.
    auto [hs] = co_await stream.async_handshake(asio::ssl::stream_base::server, token);
    if (hs) co_return;
    boost::beast::flat_buffer buffer;
    for (;;) {
      http::request<http::string_body> req;
      auto [rec, rn] = co_await http::async_read(stream, buffer, req, token);
      if (rec) co_return;
      const HttpsReply reply = lookup(req);
      // Cancelling the gate wakes every waiting session, so each one checks again and goes back to
      // waiting if its own path is still held.
      while (IsHeld(std::string(req.target()))) {
        co_await gate.async_wait(token);
      }
      http::response<http::string_body> res{static_cast<http::status>(reply.status), req.version()};
      for (const auto& [name, value] : reply.headers) res.set(name, value);
      res.keep_alive(req.keep_alive());
      res.content_length(reply.body.size());
      if (req.method() != http::verb::head) res.body() = reply.body;
      // A HEAD answer keeps the length that a GET would carry.
      auto [wec, wn] = co_await http::async_write(stream, res, token);
      // After a write error or a request without keep-alive, the loop ends and the TLS shutdown
      // follows.
      if (wec || !req.keep_alive()) break;
    }
    co_await stream.async_shutdown(token);
  }

  asio::awaitable<void> accept() {
    for (;;) {
      auto [ec, socket] = co_await acceptor.async_accept(asio::as_tuple(asio::use_awaitable));
      if (ec) co_return;
      // Each connection gets its own detached coroutine, so several clients are served at once on
      // the single thread.
      asio::co_spawn(io, session(std::move(socket)), asio::detached);
    }
  }
};

Result<std::unique_ptr<HttpsServer>> HttpsServer::Start(const std::string& cert_file,
                                                        const std::string& key_file) {
  auto state = std::make_unique<State>();
  boost::system::error_code ec;
  state->tls.use_certificate_chain_file(cert_file, ec);
  // Both loads share one error code, and the key is loaded only if the chain loaded.
  if (!ec) state->tls.use_private_key_file(key_file, asio::ssl::context::pem, ec);
  if (ec) return Error{"https server: certificate: " + ec.message()};
  const tcp::endpoint at(asio::ip::make_address("127.0.0.1"), 0);
  state->acceptor.open(at.protocol(), ec);
  if (!ec) state->acceptor.bind(at, ec);
  if (!ec) state->acceptor.listen(asio::socket_base::max_listen_connections, ec);
  if (ec) return Error{"https server: listen: " + ec.message()};
  // The accept coroutine is spawned before the thread starts, so run() finds work and does not
  // return at once.
  asio::co_spawn(state->io, state->accept(), asio::detached);
  // A raw pointer is captured because the unique_ptr is moved into the HttpsServer; the State
  // object itself stays at the same address.
  State* s = state.get();
  state->thread = std::thread([s] { s->io.run(); });
  return std::unique_ptr<HttpsServer>(new HttpsServer(std::move(state)));
}

HttpsServer::HttpsServer(std::unique_ptr<State> state) : state_(std::move(state)) {}

// stop() makes run() return and join() waits for it, so State is destroyed only after the server
// thread has finished.
HttpsServer::~HttpsServer() {
  state_->io.stop();
  state_->thread.join();
}

int HttpsServer::port() const {
  return state_->acceptor.local_endpoint().port();
}

std::string HttpsServer::origin() const {
  return "https://127.0.0.1:" + std::to_string(port());
}

void HttpsServer::Set(const std::string& path, HttpsReply reply) {
  std::lock_guard lock(state_->mu);
  state_->replies[path] = std::move(reply);
}

void HttpsServer::Redirect(const std::string& path, const std::string& location) {
  Set(path, HttpsReply{302, "", {{"Location", location}}});
}

void HttpsServer::Hold(const std::string& path) {
  std::lock_guard lock(state_->mu);
  state_->held.insert(path);
}

// The timer is cancelled on the server thread through post rather than touched from the test
// thread. The lock is dropped first.
void HttpsServer::Release(const std::string& path) {
  {
    std::lock_guard lock(state_->mu);
    state_->held.erase(path);
  }
  State* s = state_.get();
  asio::post(s->io, [s] { s->gate.cancel(); });
}

std::vector<std::string> HttpsServer::Requests() const {
  std::lock_guard lock(state_->mu);
  return state_->requests;
}

}  // namespace corvane::testing
