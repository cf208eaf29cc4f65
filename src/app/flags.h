// The command line: single-dash options in the manner of the classic flag
// parsers (Go's flag package). Parsing is a pure function so that every answer,
// including the ones that end the process, can be checked without ending it.
#pragma once

#include <chrono>
#include <string>
#include <variant>
#include <vector>

namespace corvane::app {

// A command line that was accepted.
struct CommandLine {
  std::string action;    // -action; empty when not given
  std::string data_dir;  // -data-dir; empty when not given (never empty when given)

  // -action add-operator: the operator's name and role ("admin" or "seller").
  std::string name;            // -name
  std::string role = "admin";  // -role

  // -action backup: the backup holds the secret key as well.
  bool with_key = false;  // -with-key

  // Serving.
  std::string listen;        // -listen: one address to bind; empty binds every interface
  bool tls = false;          // -tls: HTTPS on the same port
  std::string tls_cert;      // -tls-cert: PEM certificate (chain); empty: generated
  std::string tls_key;       // -tls-key: PEM private key of -tls-cert
  bool open_browser = true;  // -open-browser: open the start address in a browser

  // Connection caps.
  int max_connections = 512;             // -max-connections: open at once, in all
  int max_connections_per_address = 64;  // -max-connections-per-address
  int max_connections_per_prefix = 256;  // -max-connections-per-prefix: per IPv6 /64
  int max_reply_rows = 150000;           // -max-reply-rows: rows of one router reply
  std::chrono::seconds anonymous_idle = std::chrono::seconds(10);  // -anonymous-idle
  // -header-timeout: from the accept (a TLS handshake included) or a later
  // request's first byte to the end of its head
  std::chrono::seconds header_timeout = std::chrono::seconds(10);

  // Sign-in.
  bool trust_local = true;      // -trust-local: loopback to localhost acts as the local admin
  std::string allowed_hosts;    // -allowed-hosts: more Host names to answer, comma-separated
  std::string allowed_origins;  // -allowed-origins: more page origins that may act, comma-separated
  std::chrono::seconds session_idle = std::chrono::hours(12);     // -session-idle
  std::chrono::seconds site_idle = std::chrono::minutes(30);      // -site-idle
  std::chrono::seconds ledger_sync = std::chrono::minutes(15);    // -ledger-sync
  std::chrono::seconds session_max = std::chrono::hours(7 * 24);  // -session-max

  // Waits on routers.
  std::chrono::seconds site_figures_wait = std::chrono::seconds(5);  // -site-figures-wait
  std::chrono::seconds ssh_setup_timeout = std::chrono::seconds(15);  // -ssh-setup-timeout

  std::vector<std::string> args;  // what follows the options
};

// A command line that ends the process: the caller writes `output` to standard
// error and exits with `status` (0 after a help request, 2 after an error).
struct FlagExit {
  int status = 0;
  std::string output;
};

// `argv` as main receives it, program name first. Boolean options take no
// argument ("-tls") or an attached one ("-trust-local=false"); durations are
// written as "90s", "30m", "12h" or "1h30m"; counts are whole numbers from 1.
std::variant<CommandLine, FlagExit> ParseFlags(int argc, const char* const* argv);

}  // namespace corvane::app
