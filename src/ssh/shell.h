// An interactive shell on a router over SSH, for the browser terminal.
//
// libssh2 blocks or must be polled, and its session is not safe to share
// between threads, so each Shell owns one thread that alone touches the
// session: it dials, checks the host key against the one pinned for the
// router (stopping there, before any password is sent, when none is), logs
// in, asks for the pseudo-terminal and the shell, and then multiplexes the
// socket with queued input in a poll() loop. The event loop only ever awaits results from that
// thread, so a slow or silent router never stalls other requests. The price
// is one thread per open terminal, which is cheap for the handful an operator
// opens, and output that waits on the event loop: the thread stops reading
// the socket while a chunk is undelivered, and SSH flow control then holds the
// router back.
//
// The set-up runs on a non-blocking socket, every wait a poll() that also
// watches for Stop, all of it within one deadline: a router (or anything on
// its port 22) that accepts and then says nothing costs the thread at most
// that long, and nothing at all once the terminal is closed.
//
// Input waits in a queue of bounded size until the router's flow control lets
// it through; input that would overflow it is refused, not stored.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>

#include "common/result.h"

namespace corvane::ssh {

// The router's SSH port, where every terminal dials.
inline constexpr int kPort = 22;

// The pseudo-terminal every shell asks for: fixed, since the browser panel
// never resizes.
inline constexpr std::string_view kTerminalType = "vt100";
inline constexpr int kTerminalColumns = 220;
inline constexpr int kTerminalRows = 50;
inline constexpr int kTerminalWidthPixels = 1760;  // 8 pixels per character cell
inline constexpr int kTerminalHeightPixels = 400;
// Largest chunk of output handed over at once.
inline constexpr std::size_t kOutputChunk = 4096;
// Most input bytes that may wait for the router at once.
inline constexpr std::size_t kMaxQueuedInput = std::size_t{1} << 20;
// From the start of the dial to the running shell.
inline constexpr std::chrono::milliseconds kSetupTimeout = std::chrono::seconds(15);

// The RFC 4254 encoding of the terminal modes: no echo (the browser shows what
// the operator types), 14400 baud both ways, then TTY_OP_END.
std::string TerminalModes();

struct ShellOptions {
  std::string host;
  int port = 22;
  std::string username;
  std::string password;
  // The fingerprint of the one host key accepted for the router, and the
  // key's type when known (asked for first, so that a router offering keys of
  // several types presents the pinned one). An empty fingerprint pins
  // nothing: the set-up stops after the key exchange, before any password is
  // sent, and UnknownHostKey() tells the key the router presented.
  std::string pinned_fingerprint;
  std::string pinned_key_type;
  std::chrono::milliseconds setup_timeout = kSetupTimeout;
};

class Shell {
 public:
  // Starts connecting at once, on a thread of its own; results are delivered
  // through `ex`.
  Shell(const boost::asio::any_io_executor& ex, ShellOptions options);
  // Stops the thread and waits for it; await Finished() first so that this
  // never waits on the network.
  ~Shell();
  Shell(const Shell&) = delete;
  Shell& operator=(const Shell&) = delete;

  // The outcome of setting up: success once the shell runs, or the error text
  // with the failed step in front ("SSH connection failed: ...", "SSH session
  // failed: ...", "PTY request failed: ...", "shell start failed: ..."); a step
  // cut short by the set-up deadline ends in "i/o timeout". After a failure
  // everything is already closed. A router whose host key is not pinned fails
  // with kConflict and UnknownHostKey() set.
  boost::asio::awaitable<Status> Ready();

  // After Ready failed for want of a pinned key: the fingerprint of the host
  // key the router presented ("SHA256:..."), for an admin to confirm.
  const std::optional<std::string>& UnknownHostKey() const { return unknown_host_key_; }

  // The next chunk of the shell's output, 1 to kOutputChunk bytes as read; no
  // value once the output ended (the shell exited, the connection broke, or
  // Stop was called). Only after a successful Ready.
  boost::asio::awaitable<std::optional<std::string>> ReadOutput();

  // Queues bytes for the shell's input, unchanged; may be called before Ready.
  // False, and nothing queued, when the bytes would take the input waiting
  // for the router beyond kMaxQueuedInput. Write errors are not reported;
  // once the shell ended the bytes are dropped.
  [[nodiscard]] bool Write(std::string_view bytes);

  // Asks the thread to close the channel and the connection, or to give up
  // setting them up. The output then ends.
  void Stop();

  // Waits until the thread has closed everything and ended.
  boost::asio::awaitable<void> Finished();

 private:
  struct State;
  std::shared_ptr<State> state_;
  std::optional<std::string> unknown_host_key_;
};

}  // namespace corvane::ssh
