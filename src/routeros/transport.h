// One open, logged-in RouterOS API connection over TCP or TLS.
//
// A router that stops answering without closing the connection must not hang
// its caller, and one that answers without end must not either: every command
// runs under one deadline from its first byte sent to its final "!done", so a
// reply trickled a byte at a time cannot keep it alive, and TCP keep-alive
// probes the idle connection. What a reply may make this side hold is bounded
// (ReplyLimits). Errors carry the texts the session relies on to recognise a
// dropped connection ("EOF", "connection reset by peer", "broken pipe",
// "i/o timeout", "reply too large").
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/system/error_code.hpp>

#include "common/result.h"
#include "routeros/tls_trust.h"
#include "routeros/wire.h"

namespace corvane::routeros {

// The usual TransportOptions::batch_window. Measured against the simulator
// at round trips of 0, 5 and 50 ms (bench/README.md): beyond about one
// hundred commands in flight a batch of 500 gains little, while the longest
// wait of another caller's command keeps growing with the window.
inline constexpr std::size_t kBatchWindow = 128;

struct TransportOptions {
  // Longest wait for the TCP connection and the TLS handshake.
  std::chrono::milliseconds dial_timeout{std::chrono::seconds(30)};
  // Longest time one command may take, from sending it to its final "!done"
  // (the login's commands included), however steadily bytes arrive meanwhile.
  std::chrono::milliseconds command_timeout{std::chrono::seconds(60)};
  // Bounds on one reply; breaking one drops the connection. The replies to a
  // window of tagged commands count together as one.
  ReplyLimits reply_limits;
  // How many commands of a batch (Client::RunBatch) are in flight at once,
  // and so how many another caller's command may wait behind. 1 sends a
  // batch one command at a time, the baseline a benchmark compares with.
  std::size_t batch_window = kBatchWindow;
};

// The outcome of one command: the sentences read (possibly partial) and the
// error, if any. After a "!trap" both are present.
struct RunResult {
  Reply reply;
  std::optional<Error> error;

  [[nodiscard]] bool ok() const { return !error.has_value(); }
};

// The text of a failed read or write ("read" or "write") on an established
// connection between `local_remote` ("L->R"): "read tcp L->R: read: <cause>".
// A peer that stopped answering (keep-alive or retransmissions given up, or
// the route to it gone meanwhile) reads "... i/o timeout", as a missed
// deadline does, so that the session recognises the connection as dropped.
std::string SocketErrorText(std::string_view op, std::string_view local_remote,
                            const boost::system::error_code& ec);

class Connection {
 public:
  // Connects and logs in. Errors: "could not connect to router os: ..." and
  // "could not login: ...".
  //
  // With `tls`, the router's certificate must pass the system's check (its
  // trusted roots and a host-name check against `host`) or be the one that
  // `trust` pins (see tls_trust.h); otherwise the connection ends before the
  // login with an error of kind kConflict. A handshake that fails before any
  // certificate arrives says how a router without one is given one. When
  // `outcome` is set, it receives the certificate presented and whether it was
  // accepted; it must outlive the dial.
  //
  // No parameter of this coroutine has a default: GCC 12 destroys a defaulted
  // argument with a destructor twice when the call stands in a co_await. The
  // overload below, a plain function, supplies them instead.
  static boost::asio::awaitable<Result<std::unique_ptr<Connection>>> Dial(
      boost::asio::any_io_executor ex, std::string host, std::uint16_t port, bool tls,
      std::string username, std::string password, TransportOptions options, TlsTrust trust,
      TlsOutcome* outcome);
  // Dial with no pinned certificate and nothing reported of the handshake.
  static boost::asio::awaitable<Result<std::unique_ptr<Connection>>> Dial(
      boost::asio::any_io_executor ex, std::string host, std::uint16_t port, bool tls,
      std::string username, std::string password, TransportOptions options = {});

  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;
  ~Connection();

  // Sends one command and reads its reply up to "!done". Only one Run may be in
  // flight at a time; the caller serialises. With `each`, data sentences go to
  // it as they arrive and the result's reply.re stays empty.
  boost::asio::awaitable<RunResult> Run(std::span<const std::string> words, SentenceSink each = {});

  // Sends all of `commands` at once, each followed by a ".tag=" word of its
  // own, and reads their replies in whatever order the router sends them,
  // matching each by its tag: one result per command, in the order given.
  // One deadline covers the whole exchange. A broken connection fails every
  // reply not yet complete with the connection's error, as Run does; the
  // replies complete before it keep their results. Only one Run or RunTagged
  // may be in flight at a time; the caller serialises.
  boost::asio::awaitable<std::vector<RunResult>> RunTagged(
      std::span<const std::vector<std::string>> commands);

  // Closes the socket; later Runs fail with "EOF".
  void Close();
  // False once closed: by Close(), or by the connection itself after a broken
  // connection, a missed deadline, "!fatal", an unknown reply word, a broken
  // length prefix or a reply beyond the limits.
  bool IsOpen() const;

 private:
  class Impl;
  explicit Connection(std::unique_ptr<Impl> impl);
  boost::asio::awaitable<Status> Login(const std::string& username, const std::string& password);

  std::unique_ptr<Impl> impl_;
};

}  // namespace corvane::routeros
