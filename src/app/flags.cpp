/*
 * Parses the command line against one table, kFlags, where each entry's member pointer says both
 * where the value goes and, by the variant alternative it fills, which parser reads it. ParseFlags
 * walks argv, splits each option into a name and an optional attached value, finds it with
 * FindFlag and dispatches on its kind: boolean, duration, count or string. Each failure goes
 * through Failure, which appends the usage built from the same table. Nothing is printed or exited
 * here; the caller gets a CommandLine or a FlagExit.
 */
#include "app/flags.h"

#include <cstdint>
#include <optional>
#include <string_view>

namespace corvane::app {
namespace {

using Seconds = std::chrono::seconds;

// One option: where its value goes decides its kind.
struct Flag {
  std::string_view name;
  std::string_view usage;
  // The alternative held picks the parser in ParseFlags and the type word in the usage; the
  // pointer is where the parsed value is stored.
  std::variant<std::string CommandLine::*, bool CommandLine::*, Seconds CommandLine::*,
               int CommandLine::*>
      value;
  // Read only for string flags: false turns an empty value into an error instead of storing it. In
  // kFlags, data-dir, listen, role, tls-cert and tls-key set it to false.
  bool may_be_empty = true;  // strings only
  // Only shown in the usage; the starting value itself comes from CommandLine's initializers, so
  // the two must be kept in step by hand.
  std::string_view default_text = {};
};

// In the order the usage lists them: by name.
const Flag kFlags[] = {
    {"action",
     "Action to perform (refresh: reset the database; add-operator: add a sign-in account; "
     "backup FILE: copy the database to FILE; restore FILE: put a backup in place of the "
     "database while the server is stopped)",
     &CommandLine::action},
    {"allowed-hosts", "More host names the server answers to, comma-separated",
     &CommandLine::allowed_hosts},
    {"allowed-origins",
     "More page origins (scheme://host[:port]) that may change things and open WebSockets, "
     "comma-separated, such as a TLS reverse proxy's https://shop.example; the server's own "
     "origin always may",
     &CommandLine::allowed_origins},
    {"anonymous-idle",
     "How long a kept-alive connection waits for its next request when its last one came from "
     "no signed-in operator (an operator's waits 2m0s)",
     &CommandLine::anonymous_idle, false, "10s"},
    {"data-dir", "Directory of the database, secret.key and known_hosts (default $HOME/.tamberly)",
     &CommandLine::data_dir, false},
    {"header-timeout",
     "How long a client has to send a request's head, counted from the accept (a TLS handshake "
     "included) for the first request and from the first byte for later ones",
     &CommandLine::header_timeout, false, "10s"},
    {"ledger-sync",
     "How often the sales ledger lists the router's hotspot users while a router is connected",
     &CommandLine::ledger_sync, false, "15m0s"},
    {"listen", "Address to listen on (default every interface)", &CommandLine::listen, false},
    {"max-connections",
     "Connections open at once, WebSockets included; at the cap the connection idle the longest "
     "(never sent a request, or waiting between requests; an operator's last) makes room, and a "
     "new one is refused only when every one is busy or a WebSocket",
     &CommandLine::max_connections, false, "512"},
    {"max-connections-per-address",
     "Connections open at once from one client address; behind a reverse proxy every client "
     "shares the proxy's address, so set it as high as -max-connections there",
     &CommandLine::max_connections_per_address, false, "64"},
    {"max-connections-per-prefix",
     "Connections open at once from the addresses of one IPv6 /64 together (a host may use any "
     "address of its /64, and a hotspot's guests share one)",
     &CommandLine::max_connections_per_prefix, false, "256"},
    {"max-reply-rows",
     "Rows one router reply may hold, streamed listings included; a reply with more fails with "
     "\"reply too large\" (the default fits 100,000 hotspot users)",
     &CommandLine::max_reply_rows, false, "150000"},
    {"name", "Operator name for -action add-operator", &CommandLine::name},
    {"open-browser", "Open a web browser on the server's address at start",
     &CommandLine::open_browser, false, "true"},
    {"role", "Role for -action add-operator: admin or seller", &CommandLine::role, false, "admin"},
    {"session-idle", "Sign-in sessions end after this long unused", &CommandLine::session_idle,
     false, "12h0m0s"},
    {"session-max", "Sign-in sessions end this long after sign-in", &CommandLine::session_max,
     false, "168h0m0s"},
    {"site-figures-wait",
     "How long the sites overview waits for a connected site's figures before it shows the site "
     "as not answering",
     &CommandLine::site_figures_wait, false, "5s"},
    {"site-idle",
     "A site's router session closes after this long unused by any operator and any stream",
     &CommandLine::site_idle, false, "30m0s"},
    {"ssh-setup-timeout",
     "How long a terminal's SSH connection to the router may take to set up (connect, handshake, "
     "login and shell)",
     &CommandLine::ssh_setup_timeout, false, "15s"},
    {"tls", "Serve HTTPS (with -tls-cert and -tls-key, or a generated self-signed certificate)",
     &CommandLine::tls},
    {"tls-cert", "PEM certificate file for -tls", &CommandLine::tls_cert, false},
    {"tls-key", "PEM private key file for -tls", &CommandLine::tls_key, false},
    {"trust-local",
     "Requests from this machine to localhost act as the local admin without signing in",
     &CommandLine::trust_local, false, "true"},
    {"with-key",
     "With -action backup: the backup holds the secret key too, so that saved router passwords "
     "open on another box (the file is then as secret as the key)",
     &CommandLine::with_key},
};

// The leading space lets Usage append it straight after the name: "  -listen string", but "  -tls"
// for a boolean, which takes no separate argument.
std::string_view TypeName(const Flag& flag) {
  if (std::holds_alternative<bool CommandLine::*>(flag.value)) return "";
  if (std::holds_alternative<Seconds CommandLine::*>(flag.value)) return " duration";
  if (std::holds_alternative<int CommandLine::*>(flag.value)) return " int";
  return " string";
}

// Each flag gives a line "  -name type" and a line of four spaces, a tab and its usage; a default
// is appended quoted for strings, as (default "admin") for -role, and bare otherwise, as (default
// 10s).
std::string Usage(std::string_view program) {
  std::string out = "Usage of ";
  out.append(program).append(":\n");
  for (const Flag& flag : kFlags) {
    out.append("  -").append(flag.name).append(TypeName(flag)).append("\n    \t");
    out.append(flag.usage);
    if (!flag.default_text.empty()) {
      const bool quoted = std::holds_alternative<std::string CommandLine::*>(flag.value);
      out.append(quoted ? " (default \"" : " (default ").append(flag.default_text);
      out.append(quoted ? "\")" : ")");
    }
    out.append("\n");
  }
  return out;
}

// A linear search over the table; "h" and "help" are not in it, so ParseFlags handles them only
// after a miss.
const Flag* FindFlag(std::string_view name) {
  for (const Flag& flag : kFlags) {
    if (flag.name == name) return &flag;
  }
  return nullptr;
}

// Only these six spellings each way are accepted; "", "yes" or "on" give nothing, which ParseFlags
// reports as a parse error.
std::optional<bool> ParseBool(std::string_view text) {
  if (text == "1" || text == "t" || text == "T" || text == "true" || text == "TRUE" ||
      text == "True") {
    return true;
  }
  if (text == "0" || text == "f" || text == "F" || text == "false" || text == "FALSE" ||
      text == "False") {
    return false;
  }
  return std::nullopt;
}

// "1h30m", "90s", "12h": whole numbers of hours, minutes and seconds; more
// than zero in all.
std::optional<Seconds> ParseDuration(std::string_view text) {
  if (text.empty()) return std::nullopt;
  std::int64_t total = 0;
  while (!text.empty()) {
    std::size_t digits = 0;
    while (digits < text.size() && text[digits] >= '0' && text[digits] <= '9') ++digits;
    // Each part needs digits and a unit after them: "90" fails because its digits run to the end,
    // "h" because it has none. Nine digits at most keep n under a billion, so n times 3600 stays
    // far inside 64 bits.
    if (digits == 0 || digits > 9 || digits == text.size()) return std::nullopt;
    std::int64_t n = 0;
    // For "1h30m" the first pass reads 1 and 'h' and adds 3600, the second reads 30 and 'm' and
    // adds 1800: 5400 seconds.
    for (std::size_t i = 0; i < digits; ++i) n = n * 10 + (text[i] - '0');
    const char unit = text[digits];
    if (unit == 'h') {
      n *= 3600;
    } else if (unit == 'm') {
      n *= 60;
    } else if (unit != 's') {
      return std::nullopt;
    }
    total += n;
    text.remove_prefix(digits + 1);
  }
  // Parts of zero such as "0s" or "0h0m" sum to nothing and are refused; a unit may repeat, "1m1m"
  // giving 120 seconds.
  if (total <= 0) return std::nullopt;
  return Seconds(total);
}

// A count: decimal digits, from 1 to a million (far beyond what one small box
// can hold open, and well inside an int).
std::optional<int> ParseCount(std::string_view text) {
  constexpr int kMaxCount = 1'000'000;
  // Refusing more than seven characters keeps n at most 9,999,999, so it never overflows an int;
  // leading zeros count towards the seven, so "0000001" gives 1 but "00000001" is refused, and "0"
  // is refused below.
  if (text.empty() || text.size() > 7) return std::nullopt;
  int n = 0;
  for (const char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    n = n * 10 + (c - '0');
  }
  if (n < 1 || n > kMaxCount) return std::nullopt;
  return n;
}

// Trailing slashes go first, but a lone "/" stays whole: "/usr/bin/corvane" and
// "/usr/bin/corvane/" give "corvane", "corvane" stays as it is, and "/" gives "/".
std::string_view BaseName(std::string_view path) {
  while (path.size() > 1 && path.back() == '/') path.remove_suffix(1);
  const auto slash = path.rfind('/');
  return slash == std::string_view::npos || path.size() == 1 ? path : path.substr(slash + 1);
}

// Status 2 with the message, a newline and the full usage, the form every parse error takes.
FlagExit Failure(std::string_view program, const std::string& message) {
  return FlagExit{2, message + "\n" + Usage(program)};
}

}  // namespace

std::variant<CommandLine, FlagExit> ParseFlags(int argc, const char* const* argv) {
  // The program name only labels the usage; with argc 0 a fixed name is used.
  const std::string_view program = argc > 0 ? BaseName(argv[0]) : "corvane";
  CommandLine result;
  int i = 1;
  while (i < argc) {
    const std::string_view arg = argv[i];
    // A lone "-" and anything not starting with '-' are arguments, not options.
    if (arg.size() < 2 || arg[0] != '-') break;
    std::size_t dashes = 1;
    if (arg[1] == '-') {
      dashes = 2;
      if (arg.size() == 2) {  // "--" ends the options and is itself dropped
        ++i;
        break;
      }
    }
    std::string_view name = arg.substr(dashes);
    // Catches "---x", "-=x" and "--=x": a name must start with neither a dash nor an '='.
    if (name.empty() || name[0] == '-' || name[0] == '=') {
      return Failure(program, "bad flag syntax: " + std::string(arg));
    }
    ++i;

    std::string_view value;
    bool has_value = false;
    // Split at the first '=': "-listen=a=b" gives name listen and value "a=b", and "-listen=" an
    // attached empty value.
    if (const auto eq = name.find('='); eq != std::string_view::npos) {
      value = name.substr(eq + 1);
      name = name.substr(0, eq);
      has_value = true;
    }

    const Flag* flag = FindFlag(name);
    if (flag == nullptr) {
      // Help is answered only for a name missing from the table, with status 0 and no error line.
      if (name == "h" || name == "help") return FlagExit{0, Usage(program)};
      return Failure(program, "flag provided but not defined: -" + std::string(name));
    }
    if (auto* member = std::get_if<bool CommandLine::*>(&flag->value)) {
      // A boolean takes its value only when attached: "-tls false" is -tls
      // followed by an argument.
      const std::optional<bool> b = has_value ? ParseBool(value) : true;
      if (!b) {
        return Failure(program, "invalid boolean value \"" + std::string(value) + "\" for -" +
                                    std::string(name) + ": parse error");
      }
      result.*(*member) = *b;
      continue;
    }
    // A value not attached is the next argument whatever it looks like: "-name -tls" sets name to
    // "-tls".
    if (!has_value) {
      if (i >= argc) return Failure(program, "flag needs an argument: -" + std::string(name));
      value = argv[i++];
    }
    if (auto* member = std::get_if<Seconds CommandLine::*>(&flag->value)) {
      const std::optional<Seconds> d = ParseDuration(value);
      if (!d) {
        return Failure(program, "invalid value \"" + std::string(value) + "\" for flag -" +
                                    std::string(name) + ": parse error");
      }
      result.*(*member) = *d;
      continue;
    }
    if (auto* member = std::get_if<int CommandLine::*>(&flag->value)) {
      const std::optional<int> n = ParseCount(value);
      if (!n) {
        return Failure(program, "invalid value \"" + std::string(value) + "\" for flag -" +
                                    std::string(name) + ": not a whole number from 1 to 1000000");
      }
      result.*(*member) = *n;
      continue;
    }
    // An empty directory most likely comes from an unset variable in a script;
    // quietly using the default one instead would put the data elsewhere.
    if (value.empty() && !flag->may_be_empty) {
      // Only these three flags call it a path; listen and role, the other strings that refuse
      // empty, call it a value.
      const bool path = flag->name == "data-dir" || flag->name.starts_with("tls-");
      return Failure(program, "invalid value \"\" for flag -" + std::string(name) +
                                  (path ? ": empty path" : ": empty value"));
    }
    result.*(std::get<std::string CommandLine::*>(flag->value)) = value;  // the last one wins
  }
  // Everything from the first non-option, or after "--", is kept in order, options included:
  // "corvane x -tls" leaves tls false and args {"x", "-tls"}.
  for (; i < argc; ++i) result.args.emplace_back(argv[i]);
  return result;
}

}  // namespace corvane::app
