// Client is the program's one session with one RouterOS router.
//
// It owns the API connection, remembers the parameters of the last successful
// connect, and serialises every command and every (re)connect with one FIFO
// mutex held across the whole network round trip, so commands of concurrent
// callers never interleave on the wire. A command that fails because the
// connection dropped marks the session disconnected; the session never
// re-opens a connection by itself (only `reconnect`, called explicitly, does).
//
// The session knows no router menus. The command sequences that run over it
// are free functions taking the session, in files named after what they hold:
// hotspot_setup.h, hotspot_settings.h, profiles.h, vouchers.h, scripts.h and
// traffic.h, with lookup.h for the find-then-act steps they share. Each sends its
// commands one at a time through Run and holds no lock between them, so other
// callers' commands may run in between. Commands that do not depend on each
// other's answers (the adds of a voucher batch, the removes of a bulk delete)
// go through RunBatch instead, which keeps a window of them in flight and
// costs about one round trip per window rather than one per command.
//
// Every operation is a coroutine on the executor given at construction and
// must be called from that executor.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>

#include "common/async_mutex.h"
#include "common/result.h"
#include "routeros/transport.h"
#include "routeros/types.h"

namespace corvane::routeros {

// Where and as whom the session logged in.
struct Login {
  std::string host;  // empty after a disconnect
  std::string username;
  std::string password;
};

class Client {
 public:
  static std::shared_ptr<Client> New(boost::asio::any_io_executor ex,
                                     TransportOptions options = {});

  explicit Client(boost::asio::any_io_executor ex, TransportOptions options = {});
  Client(const Client&) = delete;
  Client& operator=(const Client&) = delete;

  // Closes any current connection first, then dials and logs in. On failure
  // the stored parameters keep the values of the last successful connect.
  // Over TLS, `tls_pin` is the fingerprint of the one certificate accepted
  // beyond what the system's check accepts, and `outcome`, when set, receives
  // what the handshake saw (see Connection::Dial, also for why no parameter
  // has a default).
  boost::asio::awaitable<Status> Connect(std::string host, int port, std::string username,
                                         std::string password, bool tls, std::string tls_pin,
                                         TlsOutcome* outcome);
  // Connect with no pinned certificate and nothing reported of the handshake.
  boost::asio::awaitable<Status> Connect(std::string host, int port, std::string username,
                                         std::string password, bool tls);
  // Dials again with the stored parameters, the pin among them.
  boost::asio::awaitable<Status> reconnect();
  // Closes the connection and forgets the host; the other parameters stay.
  boost::asio::awaitable<void> Disconnect();

  boost::asio::awaitable<bool> IsConnected();
  // Whether the session is connected as far as is known now, without waiting
  // for the command in flight (which may still find the connection gone).
  [[nodiscard]] bool ConnectedNow() const { return connected_ && conn_ != nullptr; }
  boost::asio::awaitable<std::string> Host();
  boost::asio::awaitable<std::string> Username();
  boost::asio::awaitable<std::string> Password();
  // The three together, read in one turn of the lock: a connect queued
  // between separate reads could pair one router's password with another
  // router's host.
  boost::asio::awaitable<Login> CurrentLogin();

  // Sends one command (path, then attribute and query words) and returns its
  // reply and error; after a "!trap" both are present. Never retries.
  boost::asio::awaitable<RunResult> Run(std::vector<std::string> words);
  // Run for replies of many rows: each data sentence goes to `each` as it is
  // decoded (see SentenceSink) and the result's reply.re stays empty, so the
  // rows are never all held at once.
  boost::asio::awaitable<RunResult> RunStreaming(std::vector<std::string> words, SentenceSink each);

  // Sends independent commands pipelined: each goes with a ".tag=" word of its
  // own after its words, up to TransportOptions::batch_window of them are in
  // flight at once, and every reply is matched to its command by its tag. The
  // lock is held for one window at a time (sent, then all its replies read),
  // so another caller's command waits behind one window, never a whole batch.
  //
  // Once a command has failed nothing more is sent; the other commands of its
  // window, already sent, finish. The result holds one entry per command
  // sent, in the order of `commands`, each with the reply and error that Run
  // would have given it; it is shorter than `commands` after a failure. A
  // connection lost meanwhile fails every command of the window still
  // waiting with the connection's error and marks the session dropped, as Run
  // does; a window that finds the session not connected ends the batch with
  // one "not connected" result.
  boost::asio::awaitable<std::vector<RunResult>> RunBatch(
      std::vector<std::vector<std::string>> commands);

 private:
  // Called with the lock held, after a command failed: a connection that
  // dropped or closed itself is given up, once.
  void DropIfGone(const std::optional<Error>& error);
  boost::asio::awaitable<Status> DialLocked(std::string host, int port, std::string username,
                                            std::string password, bool tls, std::string tls_pin,
                                            TlsOutcome* outcome);

  boost::asio::any_io_executor ex_;
  TransportOptions options_;
  AsyncMutex mu_;
  std::unique_ptr<Connection> conn_;
  std::string host_;
  int port_ = 0;
  std::string username_;
  std::string password_;
  bool tls_ = false;
  std::string tls_pin_;
  bool connected_ = false;
};

// Whether a command error means the connection is gone (broken pipe, reset,
// end of stream, deadline, or no connection at all).
bool IsConnDropped(const std::optional<Error>& err);

}  // namespace corvane::routeros
