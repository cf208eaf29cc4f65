// An in-process stand-in for a MikroTik router's API service, for tests and the
// demo. It speaks the real wire protocol over loopback TCP (plain or TLS), keeps a
// small but consistent router configuration, records every command it receives and
// can misbehave on request (drop, reset, stall, refuse). It runs its own event
// loop on a background thread, so a test may drive it with blocking calls from any
// thread; every public method is safe to call concurrently.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/result.h"
#include "routersim/router.h"
#include "routersim/ssh_console.h"

namespace routersim {

struct Options {
  std::string address = "127.0.0.1";
  uint16_t port = 0;  // 0: any free port; read it back with port()
  std::string username = "admin";
  std::string password = "secret";
  bool legacy_login = false;  // pre-6.43 MD5 challenge login
  std::string cert_file;      // both set: serve TLS with this certificate and key
  std::string key_file;
  // Serve TLS with a self-signed certificate made at start for `address`, kept
  // in memory only (see RenewCertificate).
  bool tls_self_signed = false;
  // Serve TLS without any certificate, as a router whose API-SSL service has
  // none assigned: every handshake fails.
  bool tls_without_certificate = false;
  int seed_users = 0;        // vouchers, plain users and sessions added at start
  bool live_traffic = true;  // session counters and queue rates move every second
  bool send_empty = true;    // "!empty" for a print without results (RouterOS 7.18+)
  uint64_t random_seed = 1;  // seeding and traffic are reproducible for a given seed
  // The interface the API clients reach the router through. Removing its bridge
  // port takes effect and then resets the connection that sent the command,
  // which never sees a reply, as on a router managed over that port.
  std::string uplink_interface;
  // Also serve an SSH console (ssh_console.h) on this port of `address`, 0 for
  // any free port; none when unset.
  std::optional<uint16_t> ssh_port;
  // The RouterOS version, time zone, clock skew and NTP client the router
  // reports (router.h); Start() refuses a version or zone it cannot read.
  ClockSettings clock;
  // What "/system/routerboard" prints as "serial-number"; empty: a router
  // without one (x86, CHR), which prints "routerboard=false" and no serial.
  std::string serial_number = "HEC08A1B2C3D";
  // A slow link (SetRoundTrip): every reply leaves this long after its
  // command arrived, plus up to `rtt_jitter` more at random.
  std::chrono::milliseconds rtt{0};
  std::chrono::milliseconds rtt_jitter{0};
  // Answer tagged commands out of order on purpose (SetOutOfOrder).
  bool out_of_order = false;
};

enum class Drop {
  kClose,  // FIN: the client reads end of stream
  kReset,  // RST (SO_LINGER 0): the client reads "connection reset by peer"
};

using Command = std::vector<std::string>;

class Simulator {
 public:
  explicit Simulator(Options options = {});
  ~Simulator();  // stops serving and closes every connection
  Simulator(const Simulator&) = delete;
  Simulator& operator=(const Simulator&) = delete;

  // Binds, listens and starts the background thread.
  corvane::Status Start();

  uint16_t port() const;
  std::string address() const;

  // Every command received from logged-in or not-yet-logged-in clients, word for
  // word, in arrival order. Commands() leaves out "/login"; AllCommands() keeps it.
  std::vector<Command> Commands() const;
  std::vector<Command> AllCommands() const;
  void ClearCommands();

  // Faults. A dropped command still takes effect on the router (as a bridge
  // detach that cuts its own connection would); only its reply never leaves.
  // The nth command (not counting "/login") received after this call is dropped.
  void DropOnCommand(int nth, Drop how = Drop::kClose);
  // Commands with this path are dropped: the next `times` of them, or every one
  // until ClearFaults() when `times` is 0.
  void DropOnPath(std::string path, Drop how = Drop::kClose, int times = 0);
  // Answers the path with "!fatal" and the message word, then closes; not executed.
  void FatalOnPath(std::string path, std::string message);
  // Answers the path with "!trap" carrying the message, then "!done"; not executed.
  void TrapOnPath(std::string path, std::string message);
  // The nth command (not counting "/login") received after this call is
  // answered with "!trap" carrying the message, then "!done"; not executed.
  void TrapOnCommand(int nth, std::string message);
  // Service time: the router takes this long over each command before it
  // answers and reads the next one.
  void SetReplyDelay(std::chrono::milliseconds delay);
  // Latency, not service time: each reply leaves `rtt` (plus up to `jitter`
  // at random) after its command arrived, while the commands behind it are
  // read and executed meanwhile, as over a slow link. Replies keep their
  // order, as a TCP stream does. ClearFaults leaves the link as it is.
  void SetRoundTrip(std::chrono::milliseconds rtt,
                    std::chrono::milliseconds jitter = std::chrono::milliseconds(0));
  // Commands carrying a ".tag" are executed in the order they arrive, as
  // always, but the replies to those read in one go are sent in reverse
  // order: a client that matches replies by tag must not care. Untagged
  // commands are answered in order.
  void SetOutOfOrder(bool out_of_order);
  // Read and record commands but never answer; connections stay open.
  void SetSilent(bool silent);
  void ClearFaults();
  // Closes every open client connection now, as a router reboot would.
  void DropAllConnections(Drop how = Drop::kClose);

  int ActiveConnections() const;

  // The certificate served to new TLS connections, PEM; empty when none is.
  std::string CertificatePem() const;
  // Replaces the self-signed certificate (tls_self_signed) with a new one of a
  // new key, as an operator who made another would; connections open already
  // keep theirs. An error for any other kind of service.
  corvane::Status RenewCertificate();

  // The SSH console, when Options::ssh_port asked for one.
  SshConsole* Console() const;

  // Direct state access for tests (no validation, no command log entry).
  std::vector<Entry> Table(std::string_view menu) const;
  std::string Add(std::string_view menu, const Attributes& attrs);  // the new ".id"
  // Singleton menus (/ip/dns, /system/identity, ...) ignore `id`.
  bool Set(std::string_view menu, std::string_view id, const Attributes& attrs);
  bool Remove(std::string_view menu, std::string_view id);
  void Clear(std::string_view menu);
  void SetLiveTraffic(bool enabled);
  void SetSendEmpty(bool enabled);
  // At run time, as Options::clock at start; an unreadable version or zone
  // is refused and changes nothing.
  corvane::Status SetClock(const ClockSettings& settings);
  ClockSettings Clock() const;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace routersim
