// The simulated router's SSH console: an SSH server (libssh) that logs in with
// the router's own users and behaves like a small RouterOS console. It shows a
// prompt, never echoes (terminal clients echo locally), and knows a few
// commands: "/system resource print", "/system script run name=X", "/log print"
// (a long listing) and "/quit". It keeps what tests need to check the client:
// every byte received and each session's pseudo-terminal request.
//
// Its host keys (Ed25519 and ECDSA P-256) are generated once per console, so
// they stay the same across connections; a switch makes it present a second,
// different pair, as a router would after a reset.
//
// One thread accepts; each connection runs on a thread of its own with libssh in
// blocking mode, which keeps the protocol code short at the price of a thread per
// connection. Every public method is safe to call from any thread.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "common/result.h"
#include "routersim/router.h"

namespace routersim {

class Simulator;

struct ConsoleHooks {
  // Whether the user may log in with this password.
  std::function<bool(const std::string& user, const std::string& password)> authenticate;
  // A menu of the router, for printing.
  std::function<std::vector<Entry>(std::string_view menu)> table;
  // Runs a script by name: nothing on success, else the router's message.
  std::function<std::optional<std::string>(const std::string& name)> run_script;
};

// One SSH session as the console saw it.
struct ConsoleSession {
  std::string user;  // once a login succeeded
  // Password logins tried, whether they succeeded or not: zero when the client
  // left before sending any password.
  int password_attempts = 0;
  std::string term;  // empty until a pseudo-terminal is requested
  int columns = 0;
  int rows = 0;
  int width_pixels = 0;
  int height_pixels = 0;
  bool shell = false;
};

// A host key as OpenSSH's known_hosts writes it.
struct ConsoleHostKey {
  std::string type;    // "ssh-ed25519", "ecdsa-sha2-nistp256"
  std::string base64;  // the public key blob
};

class SshConsole {
 public:
  SshConsole(std::string address, uint16_t port, ConsoleHooks hooks);
  ~SshConsole();  // closes every connection and joins every thread
  SshConsole(const SshConsole&) = delete;
  SshConsole& operator=(const SshConsole&) = delete;

  // Generates the keys, binds, listens and starts accepting.
  corvane::Status Start();
  uint16_t port() const;

  // Present the second key pair to new connections (true) or the first (false).
  void UseAlternateHostKeys(bool alternate);
  // The keys new connections are offered.
  std::vector<ConsoleHostKey> HostKeys() const;

  // Stop taking shell input off the channels (true), as a router too busy to
  // read would: what arrives stays unread and the client's flow-control
  // window runs out. False takes it again from the next data that arrives.
  void HoldInput(bool hold);

  // Every byte received on shell channels, in arrival order.
  std::string Received() const;
  std::vector<ConsoleSession> Sessions() const;
  int ActiveConnections() const;

 private:
  struct Impl;
  // A simulator that runs in another process (control.h) hands out a console
  // built from its own Impl, which forwards every call there.
  friend class Simulator;
  explicit SshConsole(std::unique_ptr<Impl> impl);

  std::unique_ptr<Impl> impl_;
};

}  // namespace routersim
