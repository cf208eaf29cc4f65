/*
 * Simulates a RouterOS router's configuration menus and answers API sentences the way the router
 * would. Router keeps one Menu per path in the static MenuDef table. Execute splits a sentence
 * into arguments (=name=value) and queries (?...), finds the menu and verb from the path, and
 * sends the work to print, add, set, remove, runScript or monitorQueues. Add and set apply the
 * arguments to a copy of a row and validate it before storing it, so a refused command leaves the
 * menu as it was. The public Table/Add/Set/Remove/Clear calls and the seeding code write rows
 * directly with no validation. Configure holds the clock, zone and version state that later
 * printing and validation read.
 */
#include "routersim/router.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <ctime>
#include <regex>
#include <set>

namespace routersim {

using wire::Sentence;
using Reply = std::vector<Sentence>;

// What a menu looks like from the API: which verbs it answers besides print, which
// attributes it knows (in print order), what add fills in, and which attribute
// must be unique.
struct MenuDef {
  // Menu path, e.g. "/ip/address"; Execute takes everything before the last slash of a command as
  // this path.
  std::string_view path;
  // A singleton menu holds exactly one row, created by the constructor, with no .id, and print
  // shows it whatever the queries say.
  bool singleton = false;
  // The verbs a menu accepts besides print, which every menu answers; "set" on /system/clock goes
  // to setClock instead of set.
  std::vector<std::string_view> verbs;
  // Also the list applyArgs accepts (any other name is refused as an unknown parameter) and the
  // print order orderRow sorts rows into.
  std::vector<std::string_view> attributes;
  // Filled in by insert and add for each attribute the row does not already have.
  Attributes defaults;
  // Attribute whose value must differ from every other row's; empty means the menu has no such
  // rule.
  std::string_view unique;
  std::string_view duplicate_message;
  // Attributes kept in the row but never printed; /user passwords stay readable through
  // PasswordOf.
  std::vector<std::string_view> hidden;
};

namespace {

// Shared duplicate-name message for the menus that have no wording of their own.
constexpr std::string_view kSameName = "failure: already have such name";

// A function-local static, built once; each Menu keeps a pointer into this vector, so the vector
// must never change after it is built.
const std::vector<MenuDef>& menuDefs() {
  static const std::vector<MenuDef> defs = {
      {"/interface",
       false,
       {"set"},
       {"name", "type", "mtu", "mac-address", "running", "disabled", "comment"},
       {{"mtu", "1500"}, {"running", "true"}, {"disabled", "false"}},
       "name",
       "failure: already have interface with such name",
       {}},
      {"/interface/bridge/port",
       false,
       {"add", "set", "remove"},
       {"interface", "bridge", "disabled", "comment"},
       {{"disabled", "false"}},
       "",
       "",
       {}},
      {"/interface/wireless",
       false,
       {"set"},
       {"name", "mac-address", "mode", "ssid", "band", "frequency", "running", "disabled"},
       {{"running", "true"}, {"disabled", "false"}},
       "name",
       kSameName,
       {}},
      {"/ip/address",
       false,
       {"add", "set", "remove"},
       {"address", "network", "interface", "disabled", "comment"},
       {{"disabled", "false"}},
       "",
       "",
       {}},
      {"/ip/pool",
       false,
       {"add", "set", "remove"},
       {"name", "ranges", "next-pool", "comment"},
       {},
       "name",
       kSameName,
       {}},
      {"/ip/hotspot",
       false,
       {"add", "set", "remove"},
       {"name", "interface", "address-pool", "profile", "idle-timeout", "keepalive-timeout",
        "login-timeout", "addresses-per-mac", "disabled"},
       {{"address-pool", "none"},
        {"profile", "default"},
        {"idle-timeout", "5m"},
        {"keepalive-timeout", "none"},
        {"login-timeout", "none"},
        {"addresses-per-mac", "2"},
        {"disabled", "false"}},
       "name",
       kSameName,
       {}},
      {"/ip/hotspot/profile",
       false,
       {"add", "set", "remove"},
       {"name", "hotspot-address", "dns-name", "html-directory", "html-directory-override",
        "rate-limit", "http-proxy", "smtp-server", "login-by", "http-cookie-lifetime",
        "split-user-domain", "use-radius"},
       {{"hotspot-address", "0.0.0.0"},
        {"dns-name", ""},
        {"html-directory", "hotspot"},
        {"smtp-server", "0.0.0.0"},
        {"login-by", "cookie,http-chap"},
        {"http-cookie-lifetime", "3d"},
        {"split-user-domain", "false"},
        {"use-radius", "false"}},
       "name",
       kSameName,
       {}},
      {"/ip/hotspot/user",
       false,
       {"add", "set", "remove"},
       {"server", "name", "password", "profile", "mac-address", "email", "address", "limit-uptime",
        "limit-bytes-in", "limit-bytes-out", "limit-bytes-total", "comment", "uptime", "bytes-in",
        "bytes-out", "packets-in", "packets-out", "disabled"},
       {{"server", "all"},
        {"profile", "default"},
        {"uptime", "0s"},
        {"bytes-in", "0"},
        {"bytes-out", "0"},
        {"packets-in", "0"},
        {"packets-out", "0"},
        {"disabled", "false"}},
       "name",
       "failure: already have user with this name",
       {}},
      {"/ip/hotspot/user/profile",
       false,
       {"add", "set", "remove"},
       {"name", "address-pool", "idle-timeout", "keepalive-timeout", "status-autorefresh",
        "shared-users", "rate-limit", "session-timeout", "add-mac-cookie", "transparent-proxy"},
       {{"idle-timeout", "none"},
        {"keepalive-timeout", "2m"},
        {"status-autorefresh", "1m"},
        {"shared-users", "1"},
        {"add-mac-cookie", "true"},
        {"transparent-proxy", "false"}},
       "name",
       kSameName,
       {}},
      {"/ip/hotspot/active",
       false,
       {"remove"},
       {"server", "user", "domain", "address", "mac-address", "login-by", "uptime", "idle-time",
        "session-time-left", "bytes-in", "bytes-out", "packets-in", "packets-out"},
       {{"server", "hotspot1"},
        {"login-by", "http-chap"},
        {"uptime", "0s"},
        {"idle-time", "0s"},
        {"bytes-in", "0"},
        {"bytes-out", "0"},
        {"packets-in", "0"},
        {"packets-out", "0"}},
       "",
       "",
       {}},
      {"/ip/dhcp-server",
       false,
       {"add", "set", "remove"},
       {"name", "interface", "address-pool", "lease-time", "authoritative", "disabled"},
       {{"address-pool", "static-only"},
        {"lease-time", "30m"},
        {"authoritative", "yes"},
        {"disabled", "false"}},
       "name",
       kSameName,
       {}},
      {"/ip/dhcp-server/network",
       false,
       {"add", "set", "remove"},
       {"address", "gateway", "netmask", "dns-server", "domain", "comment"},
       {},
       "",
       "",
       {}},
      {"/ip/firewall/nat",
       false,
       {"add", "set", "remove"},
       {"chain", "action", "src-address", "dst-address", "protocol", "dst-port", "in-interface",
        "out-interface", "to-addresses", "to-ports", "comment", "disabled"},
       {{"action", "accept"}, {"disabled", "false"}},
       "",
       "",
       {}},
      {"/ip/dns",
       true,
       {"set"},
       {"servers", "dynamic-servers", "allow-remote-requests", "max-udp-packet-size", "cache-size",
        "cache-max-ttl", "cache-used"},
       {},
       "",
       "",
       {}},
      {"/ip/settings",
       true,
       {"set"},
       {"ip-forward", "send-redirects", "accept-source-route", "accept-redirects",
        "secure-redirects", "allow-fast-path", "rp-filter", "tcp-syncookies", "arp-timeout"},
       {},
       "",
       "",
       {}},
      {"/ip/service",
       false,
       {"set"},
       {"name", "port", "address", "certificate", "disabled", "invalid"},
       {{"address", ""}, {"disabled", "false"}, {"invalid", "false"}},
       "name",
       kSameName,
       {}},
      {"/user",
       false,
       {"add", "set", "remove"},
       {"name", "group", "password", "address", "last-logged-in", "disabled", "comment"},
       {{"group", "read"}, {"address", ""}, {"disabled", "false"}},
       "name",
       "failure: already have user with this name",
       {"password"}},
      {"/system/script",
       false,
       {"add", "set", "remove", "run"},
       {"name", "owner", "policy", "dont-require-permissions", "run-count", "last-started",
        "source", "comment", "invalid"},
       {{"owner", "admin"},
        {"policy", "ftp,reboot,read,write,policy,test,password,sniff,sensitive,romon"},
        {"dont-require-permissions", "false"},
        {"run-count", "0"},
        {"source", ""},
        {"invalid", "false"}},
       "name",
       kSameName,
       {}},
      {"/system/scheduler",
       false,
       {"add", "set", "remove"},
       {"name", "start-date", "start-time", "interval", "on-event", "owner", "policy", "run-count",
        "next-run", "comment", "disabled"},
       {{"start-time", "startup"},
        {"interval", "0s"},
        {"owner", "admin"},
        {"policy", "ftp,reboot,read,write,policy,test,password,sniff,sensitive,romon"},
        {"run-count", "0"},
        {"disabled", "false"}},
       "name",
       kSameName,
       {}},
      {"/system/resource",
       true,
       {},
       {"uptime", "version", "build-time", "free-memory", "total-memory", "cpu", "cpu-count",
        "cpu-frequency", "cpu-load", "free-hdd-space", "total-hdd-space", "architecture-name",
        "board-name", "platform"},
       {},
       "",
       "",
       {}},
      {"/system/identity", true, {"set"}, {"name"}, {}, "", "", {}},
      {"/system/routerboard",
       true,
       {},
       {"routerboard", "board-name", "model", "serial-number", "firmware-type", "factory-firmware",
        "current-firmware", "upgrade-firmware"},
       {},
       "",
       "",
       {}},
      // The clock follows the real time and ClockSettings; only its zone can
      // be set (setClock).
      {"/system/clock",
       true,
       {"set"},
       {"time", "date", "time-zone-autodetect", "time-zone-name", "gmt-offset", "dst-active"},
       {},
       "",
       "",
       {}},
      // The members of both generations: RouterOS 7 prints servers, vrf and
      // status, RouterOS 6 primary-ntp, secondary-ntp and server-dns-names.
      {"/system/ntp/client",
       true,
       {"set"},
       {"enabled", "mode", "servers", "vrf", "primary-ntp", "secondary-ntp", "server-dns-names",
        "status"},
       {},
       "",
       "",
       {}},
      {"/queue/simple",
       false,
       {"add", "set", "remove", "monitor"},
       {"name", "target", "parent", "max-limit", "limit-at", "rate", "disabled", "comment"},
       {{"parent", "none"},
        {"max-limit", "0/0"},
        {"limit-at", "0/0"},
        {"rate", "0/0"},
        {"disabled", "false"}},
       "name",
       kSameName,
       {}},
  };
  return defs;
}

// Attributes applyArgs normalises: "yes"/"true" are stored as "true", "no"/"false" as "false", and
// any other value refuses the command.
const std::set<std::string_view> kBooleans = {"disabled",          "running",
                                              "use-radius",        "allow-remote-requests",
                                              "allow-fast-path",   "ip-forward",
                                              "send-redirects",    "accept-source-route",
                                              "accept-redirects",  "secure-redirects",
                                              "add-mac-cookie",    "transparent-proxy",
                                              "split-user-domain", "dont-require-permissions",
                                              "invalid",           "enabled"};

// The reply to a refused command: a !trap carrying the message, then the !done that ends every
// reply.
Reply trap(std::string message) {
  return {{"!trap", "=message=" + std::move(message)}, {"!done"}};
}

// Row id as "*" followed by uppercase hex, e.g. 26 gives "*1A"; 24 bytes hold "*", the 16 hex
// digits of any 64-bit value, and the terminator.
std::string hexId(uint64_t n) {
  char buf[24];
  std::snprintf(buf, sizeof buf, "*%llX", static_cast<unsigned long long>(n));
  return buf;
}

std::optional<uint32_t> parseIpv4(std::string_view text) {
  uint32_t out = 0;
  const char* p = text.data();
  const char* end = p + text.size();
  for (int i = 0; i < 4; ++i) {
    unsigned octet = 0;
    auto [next, ec] = std::from_chars(p, end, octet);
    // next - p > 3 refuses padded octets such as "0001" even though their value fits.
    if (ec != std::errc{} || next == p || next - p > 3 || octet > 255) return std::nullopt;
    out = (out << 8) | octet;
    p = next;
    if (i < 3) {
      if (p == end || *p != '.') return std::nullopt;
      ++p;
    }
  }
  if (p != end) return std::nullopt;
  return out;
}

std::string formatIpv4(uint32_t a) {
  return std::to_string(a >> 24) + "." + std::to_string((a >> 16) & 255) + "." +
         std::to_string((a >> 8) & 255) + "." + std::to_string(a & 255);
}

struct Cidr {
  uint32_t address;
  int prefix;
  // Prefix 0 is handled apart because shifting a 32-bit value by 32 is undefined; prefix 24 gives
  // ~0 << 8 = 0xFFFFFF00.
  uint32_t mask() const { return prefix == 0 ? 0 : ~uint32_t{0} << (32 - prefix); }
};

// RouterOS takes a bare address as a /32.
std::optional<Cidr> parseCidr(std::string_view text, bool allow_bare) {
  const auto slash = text.find('/');
  if (slash == std::string_view::npos) {
    if (!allow_bare) return std::nullopt;
    auto a = parseIpv4(text);
    if (!a) return std::nullopt;
    return Cidr{*a, 32};
  }
  auto a = parseIpv4(text.substr(0, slash));
  const std::string_view len = text.substr(slash + 1);
  int prefix = -1;
  auto [next, ec] = std::from_chars(len.data(), len.data() + len.size(), prefix);
  if (!a || ec != std::errc{} || next != len.data() + len.size() || prefix < 0 || prefix > 32) {
    return std::nullopt;
  }
  return Cidr{*a, prefix};
}

// "a.b.c.d", "a.b.c.d-e.f.g.h" or CIDR, comma-separated.
bool validRanges(std::string_view text) {
  if (text.empty()) return false;
  size_t start = 0;
  while (start <= text.size()) {
    const size_t comma = std::min(text.find(',', start), text.size());
    const std::string_view item = text.substr(start, comma - start);
    const size_t dash = item.find('-');
    // An item with a dash must have a plain address on each side; an item without one may be a
    // bare address or a CIDR.
    const bool ok = dash == std::string_view::npos
                        ? parseCidr(item, true).has_value()
                        : parseIpv4(item.substr(0, dash)) && parseIpv4(item.substr(dash + 1));
    if (!ok) return false;
    start = comma + 1;
  }
  return true;
}

// rx[/tx] [burst-rx[/tx] [threshold-rx[/tx] [burst-time-rx[/tx] [priority [min-rx[/tx]]]]]]
bool validRateLimit(std::string_view text) {
  if (text.empty()) return true;
  int groups = 0;
  size_t start = 0;
  while (start < text.size()) {
    size_t space = text.find(' ', start);
    if (space == std::string_view::npos) space = text.size();
    const std::string_view group = text.substr(start, space - start);
    if (group.empty() || ++groups > 6) return false;
    int parts = 0;
    size_t s = 0;
    while (s <= group.size()) {
      const size_t slash = std::min(group.find('/', s), group.size());
      std::string_view token = group.substr(s, slash - s);
      // Each group has at most an rx and a tx part, so "1M/2M/3M" is refused.
      if (++parts > 2) return false;
      // One trailing unit letter from k, K, M, G or s may follow the digits; "s" covers the
      // burst-time group, e.g. "8s/8s".
      if (!token.empty() &&
          std::string_view("kKMGs").find(token.back()) != std::string_view::npos) {
        token.remove_suffix(1);
      }
      if (token.empty() ||
          !std::all_of(token.begin(), token.end(), [](char c) { return c >= '0' && c <= '9'; })) {
        return false;
      }
      s = slash + 1;
    }
    start = space + 1;
  }
  return true;
}

// Reads a leading signed decimal and returns 0 when there is none: "12abc" gives 12 because
// from_chars stops at the first non-digit, and "abc" gives 0.
int64_t toInt(std::string_view text) {
  int64_t v = 0;
  auto [p, ec] = std::from_chars(text.data(), text.data() + text.size(), v);
  return ec == std::errc{} ? v : 0;
}

// RouterOS durations: "1w2d3h4m5s", any unit may be missing; "0s" for zero.
int64_t parseDuration(std::string_view text) {
  int64_t total = 0;
  int64_t number = 0;
  for (char c : text) {
    if (c >= '0' && c <= '9') {
      number = number * 10 + (c - '0');
      continue;
    }
    const int64_t unit = c == 'w' ? 604800 : c == 'd' ? 86400 : c == 'h' ? 3600 : c == 'm' ? 60 : 1;
    total += number * unit;
    number = 0;
  }
  return total + number;
}

// Units that are zero are left out: 90061 = 86400 + 3661 gives "1d1h1m1s", and 0 or any negative
// number gives "0s".
std::string formatDuration(int64_t seconds) {
  if (seconds <= 0) return "0s";
  std::string out;
  for (auto [unit, letter] :
       {std::pair<int64_t, char>{604800, 'w'}, {86400, 'd'}, {3600, 'h'}, {60, 'm'}, {1, 's'}}) {
    if (seconds >= unit) {
      out += std::to_string(seconds / unit) + letter;
      seconds %= unit;
    }
  }
  return out;
}

// "7.16", "6.49.10", "7.15rc3 (testing)": the major and minor numbers.
std::optional<std::pair<int, int>> versionNumbers(std::string_view text) {
  int major = 0;
  int minor = 0;
  const char* end = text.data() + text.size();
  auto [p, ec] = std::from_chars(text.data(), end, major);
  if (ec != std::errc{} || p == end || *p != '.') return std::nullopt;
  auto [q, ec2] = std::from_chars(p + 1, end, minor);
  if (ec2 != std::errc{} || q == p + 1) return std::nullopt;
  return std::pair{major, minor};
}

// Pads only values under 10; larger values keep every digit, so 123 stays "123".
std::string twoDigits(long long n) {
  // Built by appends: GCC 12 at -O3 misreads `"0" + std::to_string(n)` as an
  // overlapping copy (-Wrestrict).
  std::string text;
  if (n < 10) text += '0';
  text += std::to_string(n);
  return text;
}

// A time value as RouterOS takes one on input: units of weeks to seconds
// ("1h30m"), the clock with optional weeks and days before it ("1d02:00:00"),
// or a bare number of seconds; nothing for anything else.
std::optional<int64_t> parseTimeValue(std::string_view text) {
  // In kUnits, groups 2, 4, 6, 8 and 10 hold the numbers for w, d, h, m and s; in kClock, 2 and 4
  // hold weeks and days and 5, 6 and 7 hold the clock fields.
  static const std::regex kUnits(R"(((\d+)w)?((\d+)d)?((\d+)h)?((\d+)m)?((\d+)s)?)");
  static const std::regex kClock(R"(((\d+)w)?((\d+)d)?(\d+):([0-5]\d):([0-5]\d))");
  static const std::regex kSeconds(R"(\d+)");
  const std::string s(text);
  // kUnits also matches the empty string, so empty text must be refused here; the 40-character cap
  // also bounds how much the regexes must match.
  if (s.empty() || s.size() > 40) return std::nullopt;
  std::smatch m;
  const auto group = [&m](int i) -> int64_t { return m[i].matched ? toInt(m[i].str()) : 0; };
  if (std::regex_match(s, m, kSeconds)) return toInt(s);
  if (std::regex_match(s, m, kUnits)) {
    // "1h30m" gives 3600 + 1800 = 5400.
    return group(2) * 604800 + group(4) * 86400 + group(6) * 3600 + group(8) * 60 + group(10);
  }
  if (std::regex_match(s, m, kClock)) {
    // "1d02:00:00" gives 86400 + 2 * 3600 = 93600; minutes and seconds above 59 do not match
    // kClock and give nothing.
    return group(2) * 604800 + group(4) * 86400 + group(5) * 3600 + group(6) * 60 + group(7);
  }
  return std::nullopt;
}

// RouterOS 6's print of a time value: weeks and days, then the clock.
std::string formatClockDuration(int64_t seconds) {
  std::string out;
  if (seconds >= 604800) out += std::to_string(seconds / 604800) + "w";
  seconds %= 604800;
  if (seconds >= 86400) out += std::to_string(seconds / 86400) + "d";
  seconds %= 86400;
  out += twoDigits(seconds / 3600) + ":" + twoDigits(seconds / 60 % 60) + ":" +
         twoDigits(seconds % 60);
  return out;
}

// Uses the process's local zone, not the zone the router is configured with.
std::string localTimeText(std::time_t t) {
  std::tm tm{};
  localtime_r(&t, &tm);
  char buf[32];
  std::strftime(buf, sizeof buf, "%Y-%m-%d %H:%M:%S", &tm);
  return buf;
}

// The cleanup script's [:totime] of a voucher expiry, in local time; with
// `as_utc`, the wall-clock reading itself as seconds since the epoch.
std::optional<std::time_t> parseLocalTime(const std::string& text, bool as_utc = false) {
  std::tm tm{};
  const char* end = strptime(text.c_str(), "%Y-%m-%d %H:%M:%S", &tm);
  if (end == nullptr || *end != '\0') return std::nullopt;
  tm.tm_isdst = -1;
  const std::time_t t = as_utc ? timegm(&tm) : std::mktime(&tm);
  if (t == static_cast<std::time_t>(-1)) return std::nullopt;
  return t;
}

// Query words evaluated as RouterOS does: each pushes a truth value, "?#" words
// combine the stack, and whatever is left must all hold.
bool matches(const Entry& e, const std::vector<std::string>& queries) {
  // Popping an empty stack gives false, so a combining word with too few operands does not crash;
  // it pushes a false result instead.
  std::vector<bool> stack;
  auto pop = [&stack]() {
    if (stack.empty()) return false;
    const bool v = stack.back();
    stack.pop_back();
    return v;
  };
  // Each query word starts with '?', which substr(1) drops. E.g. "?disabled=false",
  // "?running=true", "?#|" leaves one value that is true if either holds. With no queries the
  // stack stays empty and every row matches.
  for (const auto& q : queries) {
    std::string_view body = std::string_view(q).substr(1);
    if (!body.empty() && body.front() == '#') {
      for (char op : body.substr(1)) {
        // '!' negates the top value, '&' and '|' combine the top two, and '.' pushes a copy of the
        // top value.
        if (op == '!') {
          stack.push_back(!pop());
        } else if (op == '&' || op == '|') {
          const bool b = pop();
          const bool a = pop();
          stack.push_back(op == '&' ? (a && b) : (a || b));
        } else if (op == '.' && !stack.empty()) {
          stack.push_back(stack.back());
        }
      }
      continue;
    }
    // "?=name=value" and "?name=value" mean the same; "?-name" holds when the row lacks the
    // attribute.
    if (!body.empty() && body.front() == '=') body.remove_prefix(1);
    if (!body.empty() && body.front() == '-') {
      stack.push_back(!e.Has(body.substr(1)));
      continue;
    }
    const char cmp =
        !body.empty() && (body.front() == '<' || body.front() == '>') ? body.front() : '\0';
    if (cmp != 0) body.remove_prefix(1);
    const size_t eq = body.find('=');
    // A bare "?name" holds when the row has the attribute, whatever its value.
    if (eq == std::string_view::npos) {
      stack.push_back(e.Has(body));
      continue;
    }
    const std::string have = e.Get(body.substr(0, eq));
    const std::string_view want = body.substr(eq + 1);
    // '<' and '>' compare as integers through toInt, so a missing or non-numeric value counts as
    // 0; other comparisons are exact string equality, and a missing attribute reads as empty.
    if (cmp == '<') {
      stack.push_back(toInt(have) < toInt(want));
    } else if (cmp == '>') {
      stack.push_back(toInt(have) > toInt(want));
    } else {
      stack.push_back(have == want);
    }
  }
  return std::all_of(stack.begin(), stack.end(), [](bool b) { return b; });
}

// True when attr is one of the menu's printable attributes, the same list applyArgs accepts.
bool known(const MenuDef& def, std::string_view attr) {
  return std::find(def.attributes.begin(), def.attributes.end(), attr) != def.attributes.end();
}

// ".id" first, then the menu's attributes in print order, then anything else.
void orderRow(const MenuDef& def, Entry& row) {
  // .id ranks 0, known attributes rank 1..n in definition order, and every other name ranks n+1;
  // the stable sort keeps unknown names in the order they were added.
  auto rank = [&def](const std::string& name) -> size_t {
    if (name == ".id") return 0;
    auto it = std::find(def.attributes.begin(), def.attributes.end(), name);
    return it == def.attributes.end() ? def.attributes.size() + 1
                                      : static_cast<size_t>(it - def.attributes.begin()) + 1;
  };
  std::stable_sort(row.attributes.begin(), row.attributes.end(),
                   [&rank](const auto& a, const auto& b) { return rank(a.first) < rank(b.first); });
}

// Applies command arguments to a row: unknown names and bad booleans refuse the
// whole command before anything changes.
std::optional<std::string> applyArgs(const MenuDef& def, const Attributes& args, Entry& row) {
  for (const auto& [name, value] : args) {
    // .id, .proplist and numbers select or shape a command; they are not row attributes.
    if (name.empty() || name.front() == '.' || name == "numbers") continue;
    if (!known(def, name)) return "unknown parameter " + name;
    if (kBooleans.count(name) != 0) {
      if (value == "yes" || value == "true") {
        row.Set(name, "true");
      } else if (value == "no" || value == "false") {
        row.Set(name, "false");
      } else {
        return "invalid value for argument " + name;
      }
      continue;
    }
    row.Set(name, value);
  }
  return std::nullopt;
}

// Returns the first match; `found` tells an absent argument apart from one given with an empty
// value, which count-only and the id selectors rely on.
std::string argValue(const Attributes& args, std::string_view name, bool* found = nullptr) {
  for (const auto& [n, v] : args) {
    if (n == name) {
      if (found != nullptr) *found = true;
      return v;
    }
  }
  if (found != nullptr) *found = false;
  return {};
}

}  // namespace

Router::Router(uint64_t random_seed) : rng_(random_seed) {
  for (const auto& def : menuDefs()) {
    Menu m;
    m.def = &def;
    // Singletons get their one empty row now, so insert, set and print can always use
    // rows.front().
    if (def.singleton) m.rows.emplace_back();
    menus_.emplace(std::string(def.path), std::move(m));
  }
}

// nullptr for an unknown path; code that looks up a path from the MenuDef table dereferences the
// result unchecked, since the constructor creates every one.
Router::Menu* Router::find(std::string_view path) {
  auto it = menus_.find(path);
  return it == menus_.end() ? nullptr : &it->second;
}

const Router::Menu* Router::find(std::string_view path) const {
  auto it = menus_.find(path);
  return it == menus_.end() ? nullptr : &it->second;
}

// Stores without any validation. Singleton attributes are merged into the one row and an empty id
// is returned. Other rows get the next id from the menu's counter, which only grows, so ids of
// removed rows are never reused; any .id in attrs is ignored and menu defaults fill the gaps.
std::string Router::insert(Menu& menu, const Attributes& attrs) {
  if (menu.def->singleton) {
    for (const auto& [n, v] : attrs) menu.rows.front().Set(n, v);
    orderRow(*menu.def, menu.rows.front());
    return {};
  }
  Entry row;
  std::string id = hexId(menu.next_id++);
  row.Set(".id", id);
  for (const auto& [n, v] : attrs) {
    if (n != ".id") row.Set(n, v);
  }
  for (const auto& [n, v] : menu.def->defaults) {
    if (!row.Has(n)) row.Set(n, v);
  }
  orderRow(*menu.def, row);
  menu.rows.push_back(std::move(row));
  return id;
}

// False for an unknown menu; a row without attr reads as empty, so searching for "" also matches
// rows that lack it.
bool Router::exists(std::string_view menu, std::string_view attr, std::string_view value) const {
  const Menu* m = find(menu);
  return m != nullptr && std::any_of(m->rows.begin(), m->rows.end(),
                                     [&](const Entry& e) { return e.Get(attr) == value; });
}

// Runs the per-menu checks, which may rewrite the row, then the uniqueness rule. `old` is the
// stored row being replaced, and the duplicate scans skip it by .id so setting a row to its own
// name passes; add passes nullptr.
std::optional<std::string> Router::validate(const Menu& menu, Entry& row, const Entry* old) {
  const MenuDef& def = *menu.def;
  const std::string_view path = def.path;
  // Holds when the attribute is absent, equals an allowed placeholder such as "none", or equals
  // the name of some row in the target menu.
  auto refers =
      [&](std::string_view attr, std::string_view target,
          std::initializer_list<std::string_view> also_allowed = {}) -> std::optional<std::string> {
    if (!row.Has(attr)) return std::nullopt;
    const std::string value = row.Get(attr);
    for (auto a : also_allowed) {
      if (value == a) return std::nullopt;
    }
    if (exists(target, "name", value)) return std::nullopt;
    return "input does not match any value of " + std::string(attr);
  };

  if (path == "/ip/address") {
    auto cidr = parseCidr(row.Get("address"), true);
    if (!cidr) return "invalid value for argument address";
    row.Set("address", formatIpv4(cidr->address) + "/" + std::to_string(cidr->prefix));
    row.Set("network", formatIpv4(cidr->address & cidr->mask()));
    if (!row.Has("interface")) return "failure: interface not set";
    if (auto e = refers("interface", "/interface")) return e;
    // Only the same address on the same interface is a duplicate; the same address on two
    // interfaces passes.
    for (const Entry& other : menu.rows) {
      if (old != nullptr && other.Get(".id") == old->Get(".id")) continue;
      if (other.Get("address") == row.Get("address") &&
          other.Get("interface") == row.Get("interface")) {
        return "failure: already have such address";
      }
    }
  } else if (path == "/ip/pool") {
    if (!validRanges(row.Get("ranges"))) return "invalid value for argument ranges";
  } else if (path == "/ip/hotspot") {
    if (!row.Has("interface")) return "failure: interface not set";
    if (auto e = refers("interface", "/interface")) return e;
    if (auto e = refers("address-pool", "/ip/pool", {"none"})) return e;
    if (auto e = refers("profile", "/ip/hotspot/profile")) return e;
  } else if (path == "/ip/hotspot/user") {
    if (auto e = refers("profile", "/ip/hotspot/user/profile")) return e;
    // Limits print as the router stores them: bytes as a number, the uptime
    // in this version's time format.
    if (row.Has("limit-bytes-total")) {
      const std::string bytes = row.Get("limit-bytes-total");
      if (bytes.empty() || bytes.size() > 19 ||
          !std::all_of(bytes.begin(), bytes.end(), [](char c) { return c >= '0' && c <= '9'; })) {
        return "invalid value for argument limit-bytes-total";
      }
      // Re-printing through toInt drops leading zeros, so "0010" is stored as "10".
      row.Set("limit-bytes-total", std::to_string(toInt(bytes)));
    }
    if (row.Has("limit-uptime")) {
      // Accepts any parseTimeValue form and stores it in the configured version's style: "5400"
      // becomes "1h30m", or "01:30:00" when clock_durations_ is set (versions before 7).
      const std::optional<int64_t> uptime = parseTimeValue(row.Get("limit-uptime"));
      if (!uptime) return "invalid value for argument limit-uptime";
      row.Set("limit-uptime",
              clock_durations_ ? formatClockDuration(*uptime) : formatDuration(*uptime));
    }
  } else if (path == "/ip/hotspot/user/profile") {
    if (!validRateLimit(row.Get("rate-limit"))) return "invalid value for argument rate-limit";
  } else if (path == "/ip/dhcp-server") {
    if (!row.Has("interface")) return "failure: interface not set";
    if (auto e = refers("interface", "/interface")) return e;
    if (auto e = refers("address-pool", "/ip/pool", {"static-only"})) return e;
  } else if (path == "/ip/dhcp-server/network") {
    if (!parseCidr(row.Get("address"), false)) return "invalid value for argument address";
    if (!row.Get("gateway").empty() && !parseIpv4(row.Get("gateway"))) {
      return "invalid value for argument gateway";
    }
  } else if (path == "/ip/firewall/nat") {
    static const std::set<std::string_view> actions = {
        "accept", "masquerade", "dst-nat", "src-nat",     "redirect", "netmap",
        "return", "jump",       "log",     "passthrough", "same",     "endpoint-independent-nat"};
    // A chain set to the empty string is refused just like a missing one.
    if (row.Get("chain").empty()) return "failure: chain not set";
    if (actions.count(row.Get("action")) == 0) return "input does not match any value of action";
    // Source and destination addresses are checked only when present; a bare address is accepted
    // as a /32.
    for (auto attr : {"src-address", "dst-address"}) {
      if (row.Has(attr) && !parseCidr(row.Get(attr), true)) {
        return "invalid value for argument " + std::string(attr);
      }
    }
  } else if (path == "/interface/bridge/port") {
    if (auto e = refers("interface", "/interface")) return e;
    const Menu* ifaces = find("/interface");
    const std::string bridge = row.Get("bridge");
    // The bridge must name an interface whose type is "bridge", so naming a plain ethernet
    // interface is refused.
    const bool is_bridge = std::any_of(ifaces->rows.begin(), ifaces->rows.end(), [&](auto& e) {
      return e.Get("name") == bridge && e.Get("type") == "bridge";
    });
    if (!is_bridge) return "input does not match any value of bridge";
    // An interface may be a port only once across the whole menu.
    for (const Entry& other : menu.rows) {
      if (old != nullptr && other.Get(".id") == old->Get(".id")) continue;
      if (other.Get("interface") == row.Get("interface")) {
        return "device already added as bridge port";
      }
    }
  } else if (path == "/user") {
    static const std::set<std::string_view> groups = {"full", "read", "write"};
    if (groups.count(row.Get("group")) == 0) return "input does not match any value of group";
  } else if (path == "/ip/service") {
    // A non-numeric port reads as 0 through toInt and is refused.
    const int64_t port = toInt(row.Get("port"));
    if (port < 1 || port > 65535) return "invalid value for argument port";
  }

  // Runs after the per-menu checks, so it compares the normalised values that those checks stored.
  if (!def.unique.empty() && row.Has(def.unique)) {
    const std::string value = row.Get(def.unique);
    for (const Entry& other : menu.rows) {
      if (old != nullptr && other.Get(".id") == old->Get(".id")) continue;
      if (other.Get(def.unique) == value) return std::string(def.duplicate_message);
    }
  }
  return std::nullopt;
}

// Takes a comma-separated list. Each item matches a row's .id or, when it does not start with '*',
// the first row with that name. An empty list, an empty item or an unknown one refuses the whole
// list. Indices repeated in the list are kept once, in list order.
std::optional<std::string> Router::resolveIds(Menu& menu, std::string_view list,
                                              std::vector<size_t>& out) const {
  size_t start = 0;
  while (start <= list.size()) {
    const size_t comma = std::min(list.find(',', start), list.size());
    const std::string_view item = list.substr(start, comma - start);
    // The API also takes an object's name where an id is expected.
    auto it = std::find_if(menu.rows.begin(), menu.rows.end(), [&](const Entry& e) {
      return e.Get(".id") == item ||
             (!item.empty() && item.front() != '*' && e.Get("name") == item);
    });
    if (item.empty() || it == menu.rows.end()) return "no such item";
    const auto index = static_cast<size_t>(it - menu.rows.begin());
    if (std::find(out.begin(), out.end(), index) == out.end()) out.push_back(index);
    start = comma + 1;
  }
  return std::nullopt;
}

std::vector<Sentence> Router::Execute(const Sentence& words, bool send_empty) {
  // words must not be empty: the first word is the command path, e.g. "/ip/address/print" names
  // menu "/ip/address" and verb "print".
  const std::string& path = words.front();
  if (path == "/cancel") return {{"!done"}};

  Attributes args;
  std::vector<std::string> queries;
  for (size_t i = 1; i < words.size(); ++i) {
    const std::string& w = words[i];
    if (w.empty()) continue;
    // "=name=value" becomes an argument, and "=name" with no second '=' gets an empty value;
    // queries are kept whole, and other words are ignored.
    if (w.front() == '=') {
      const size_t eq = w.find('=', 1);
      if (eq == std::string::npos) {
        args.emplace_back(w.substr(1), "");
      } else {
        args.emplace_back(w.substr(1, eq - 1), w.substr(eq + 1));
      }
    } else if (w.front() == '?') {
      queries.push_back(w);
    }
  }

  const size_t slash = path.rfind('/');
  // slash == 0 means a single-segment path such as "/interface". If the whole path is a menu, the
  // verb is missing and the reply is "no such command"; otherwise the menu itself is unknown and
  // the reply is "no such command prefix".
  if (path.empty() || path.front() != '/' || slash == 0) {
    return trap(find(path) != nullptr ? "no such command" : "no such command prefix");
  }
  Menu* menu = find(std::string_view(path).substr(0, slash));
  const std::string_view verb = std::string_view(path).substr(slash + 1);
  if (menu == nullptr) {
    return trap(find(path) != nullptr ? "no such command" : "no such command prefix");
  }
  const auto& verbs = menu->def->verbs;
  // print is answered on every menu; any other verb must be listed in the menu's definition.
  if (verb != "print" && std::find(verbs.begin(), verbs.end(), verb) == verbs.end()) {
    return trap("no such command");
  }
  if (verb == "print") return print(*menu, queries, args, send_empty);
  if (verb == "add") return add(*menu, args);
  if (verb == "set" && menu->def->path == "/system/clock") return setClock(args);
  if (verb == "set") return set(*menu, args);
  if (verb == "remove") return remove(*menu, args);
  if (verb == "run") return runScript(*menu, args);
  if (verb == "monitor") return monitorQueues(*menu, args);
  return trap("no such command");
}

std::vector<Sentence> Router::print(Menu& menu, const std::vector<std::string>& queries,
                                    const Attributes& args, bool send_empty) {
  // Computed rows are refreshed just before they are printed, so uptime and the clock show the
  // moment of the print.
  if (menu.def->path == "/system/resource") refreshResource();
  if (menu.def->path == "/system/clock") refreshClock();
  bool has_proplist = false;
  const std::string proplist = argValue(args, ".proplist", &has_proplist);
  std::set<std::string, std::less<>> props;
  // .proplist is a comma list of names to print; when it is absent, every attribute is printed.
  for (size_t s = 0; has_proplist && s <= proplist.size();) {
    const size_t comma = std::min(proplist.find(',', s), proplist.size());
    props.insert(proplist.substr(s, comma - s));
    s = comma + 1;
  }
  const auto& hidden = menu.def->hidden;
  Reply reply;
  size_t count = 0;
  for (const Entry& row : menu.rows) {
    if (!menu.def->singleton && !matches(row, queries)) continue;
    ++count;
    Sentence s{"!re"};
    for (const auto& [n, v] : row.attributes) {
      // Hidden attributes are left out even when .proplist names them.
      if (std::find(hidden.begin(), hidden.end(), n) != hidden.end()) continue;
      if (has_proplist && props.count(n) == 0) continue;
      std::string word = "=";
      word.append(n).append("=").append(v);
      s.push_back(std::move(word));
    }
    reply.push_back(std::move(s));
  }
  // Only the presence of count-only matters, not its value; the reply is then a single !done
  // carrying the match count, and the rows are dropped.
  bool count_only = false;
  argValue(args, "count-only", &count_only);
  if (count_only) return {{"!done", "=ret=" + std::to_string(count)}};
  // With send_empty, a print that matched nothing answers !empty before !done.
  if (reply.empty() && send_empty) reply.push_back({"!empty"});
  reply.push_back({"!done"});
  return reply;
}

std::vector<Sentence> Router::add(Menu& menu, const Attributes& args) {
  Entry row;
  if (auto err = applyArgs(*menu.def, args, row)) return trap(*err);
  // Defaults go in before validation so the checks see them, e.g. a /user row without a group is
  // checked as "read".
  for (const auto& [n, v] : menu.def->defaults) {
    if (!row.Has(n)) row.Set(n, v);
  }
  // An unnamed queue takes the next id's number, so with next_id at 3 it becomes "queue3" and
  // insert then gives it the id "*3".
  if (menu.def->path == "/queue/simple" && row.Get("name").empty()) {
    row.Set("name", "queue" + std::to_string(menu.next_id));
  }
  if (auto err = validate(menu, row, nullptr)) return trap(*err);
  const std::string id = insert(menu, row.attributes);
  return {{"!done", "=ret=" + id}};
}

std::vector<Sentence> Router::set(Menu& menu, const Attributes& args) {
  // A singleton set skips validate: only applyArgs' name and boolean checks apply.
  if (menu.def->singleton) {
    Entry row = menu.rows.front();
    if (auto err = applyArgs(*menu.def, args, row)) return trap(*err);
    orderRow(*menu.def, row);
    menu.rows.front() = std::move(row);
    return {{"!done"}};
  }
  bool found = false;
  // .id is tried before numbers; when neither is given, ids is empty and resolveIds refuses it
  // with "no such item".
  std::string ids = argValue(args, ".id", &found);
  if (!found) ids = argValue(args, "numbers", &found);
  std::vector<size_t> targets;
  if (auto err = resolveIds(menu, ids, targets)) return trap(*err);
  // Validate every target before changing any, so a refused set changes nothing.
  std::vector<Entry> updated;
  for (size_t index : targets) {
    Entry row = menu.rows[index];
    if (auto err = applyArgs(*menu.def, args, row)) return trap(*err);
    if (auto err = validate(menu, row, &menu.rows[index])) return trap(*err);
    orderRow(*menu.def, row);
    updated.push_back(std::move(row));
  }
  // Written back only after every target has passed, by index, in the same order as targets.
  for (size_t i = 0; i < targets.size(); ++i) menu.rows[targets[i]] = std::move(updated[i]);
  return {{"!done"}};
}

std::vector<Sentence> Router::remove(Menu& menu, const Attributes& args) {
  bool found = false;
  std::string ids = argValue(args, ".id", &found);
  if (!found) ids = argValue(args, "numbers", &found);
  std::vector<size_t> targets;
  if (auto err = resolveIds(menu, ids, targets)) return trap(*err);
  const std::string_view path = menu.def->path;
  // The default profiles are checked across all targets before any row is erased, so a list that
  // includes one removes nothing.
  for (size_t index : targets) {
    if ((path == "/ip/hotspot/profile" || path == "/ip/hotspot/user/profile") &&
        menu.rows[index].Get("name") == "default") {
      return trap("failure: cannot remove default profile");
    }
  }
  std::vector<std::string> users;
  // Erasing from the highest index down keeps the lower indices in targets valid.
  std::sort(targets.rbegin(), targets.rend());
  for (size_t index : targets) {
    // Only /ip/hotspot/active rows have "user"; for other menus the collected names are empty and
    // go unused.
    users.push_back(menu.rows[index].Get("user"));
    menu.rows.erase(menu.rows.begin() + static_cast<std::ptrdiff_t>(index));
  }
  // A hotspot logout takes the session's dynamic queue with it.
  if (path == "/ip/hotspot/active") {
    for (const auto& user : users) {
      // The session's queue is the one named after the user, matching how SeedUsers names it.
      std::erase_if(find("/queue/simple")->rows,
                    [&user](const Entry& q) { return q.Get("name") == user; });
    }
  }
  return {{"!done"}};
}

std::vector<Sentence> Router::runScript(Menu& menu, const Attributes& args) {
  std::string target;
  // The first of these selectors present in the arguments wins, even when its value is empty.
  for (const char* key : {".id", "number", "numbers", "name"}) {
    bool found = false;
    target = argValue(args, key, &found);
    if (found) break;
  }
  std::vector<size_t> targets;
  if (auto err = resolveIds(menu, target, targets)) return trap(*err);
  for (size_t index : targets) {
    Entry& script = menu.rows[index];
    // A missing run-count reads as 0, so the first run stores "1"; last-started uses the process's
    // local zone.
    script.Set("run-count", std::to_string(toInt(script.Get("run-count")) + 1));
    script.Set("last-started", localTimeText(std::time(nullptr)));
    orderRow(*menu.def, script);
    // Only a script whose source is exactly kVoucherCleanupScript does anything beyond the
    // counters; any other source runs nothing.
    if (script.Get("source") == kVoucherCleanupScript) runCleanupScript();
  }
  return {{"!done"}};
}

std::vector<Sentence> Router::monitorQueues(Menu& menu, const Attributes& args) {
  bool found = false;
  const std::string ids = argValue(args, "numbers", &found);
  std::vector<size_t> targets;
  // Without numbers, every queue is reported. Each queue gets one !re with its current rate, and
  // the reply ends after that one pass.
  if (found) {
    if (auto err = resolveIds(menu, ids, targets)) return trap(*err);
  } else {
    for (size_t i = 0; i < menu.rows.size(); ++i) targets.push_back(i);
  }
  Reply reply;
  for (size_t index : targets) {
    const Entry& q = menu.rows[index];
    reply.push_back({"!re", "=.id=" + q.Get(".id"), "=name=" + q.Get("name"),
                     "=target=" + q.Get("target"), "=rate=" + q.Get("rate")});
  }
  reply.push_back({"!done"});
  return reply;
}

void Router::runCleanupScript() {
  // The script reads the comment's time as the router's own wall clock and
  // compares it with the router's clock, skew and zone included.
  const std::time_t now = std::chrono::system_clock::to_time_t(routerNow());
  const bool local_zone = clock_.zone.empty();
  // Users whose comment has no "exp:" or whose time fails to parse are kept; a user is removed
  // only once the router's time is strictly past the expiry.
  std::erase_if(find("/ip/hotspot/user")->rows, [&](const Entry& u) {
    const std::string comment = u.Get("comment");
    if (comment.find("exp:") == std::string::npos || comment.size() < 4) return false;
    std::optional<std::time_t> expiry;
    // With no configured zone, the time is read in the process's zone; otherwise the wall reading
    // is placed in zone_, which handles daylight-saving changes.
    if (local_zone) {
      expiry = parseLocalTime(comment.substr(4, 19));
    } else if (const auto wall = parseLocalTime(comment.substr(4, 19), /*as_utc=*/true)) {
      const std::chrono::local_seconds local{std::chrono::seconds(*wall)};
      expiry = std::chrono::system_clock::to_time_t(zone_.ToInstant(local));
    }
    return expiry && now > *expiry;
  });
}

// Real time cut to whole seconds and moved by the configured skew; the clock menu, the expiry
// checks and refreshClock all read it.
std::chrono::sys_seconds Router::routerNow() const {
  return std::chrono::floor<std::chrono::seconds>(std::chrono::system_clock::now()) + clock_.skew;
}

// The version and zone are both checked before anything is stored, so a refusal leaves the old
// settings in place. An empty zone follows the process's local zone rules.
std::optional<std::string> Router::Configure(const ClockSettings& settings) {
  const auto numbers = versionNumbers(settings.ros_version);
  if (!numbers) return "invalid RouterOS version \"" + settings.ros_version + "\"";
  std::optional<corvane::ZoneRules> zone;
  if (settings.zone.empty()) {
    zone = corvane::LocalZoneRules();
  } else {
    corvane::Result<corvane::ZoneRules> loaded = corvane::ZoneRules::Load(settings.zone);
    if (!loaded) return loaded.error().message;
    zone = std::move(*loaded);
  }
  clock_ = settings;
  zone_ = std::move(*zone);
  const auto [major, minor] = *numbers;
  // ISO dates from 7.10 on and clock-style durations before 7, e.g. "6.49.10" gives (6, 49): old
  // dates and "01:30:00" durations. Rows already stored keep the format they were written in.
  iso_dates_ = major > 7 || (major == 7 && minor >= 10);
  clock_durations_ = major < 7;

  // "7.16" is shown as "7.16 (stable)"; a version that already has a suffix after a space, such as
  // "7.15rc3 (testing)", is kept as given.
  std::string version = settings.ros_version;
  if (version.find(' ') == std::string::npos) version += " (stable)";
  find("/system/resource")->rows.front().Set("version", version);

  // The NTP row is rebuilt with the attributes of its generation, so the members of the other
  // generation disappear.
  Menu* ntp = find("/system/ntp/client");
  ntp->rows.front().attributes.clear();
  const std::string enabled = settings.ntp_enabled ? "true" : "false";
  if (major >= 7) {
    insert(*ntp, {{"enabled", enabled},
                  {"mode", "unicast"},
                  {"servers", "pool.ntp.org"},
                  {"vrf", "main"},
                  {"status", settings.ntp_enabled ? "synchronized" : "stopped"}});
  } else {
    insert(*ntp, {{"enabled", enabled},
                  {"mode", "unicast"},
                  {"primary-ntp", "0.0.0.0"},
                  {"secondary-ntp", "0.0.0.0"},
                  {"server-dns-names", "pool.ntp.org"}});
  }
  Menu* clock = find("/system/clock");
  // The clock row is cleared so that time-zone-autodetect exists only on versions that have it;
  // setClock relies on this to refuse it on older ones.
  clock->rows.front().attributes.clear();
  // time-zone-autodetect came with 6.27.
  const bool autodetect = major > 6 || (major == 6 && minor >= 27);
  if (autodetect) insert(*clock, {{"time-zone-autodetect", "false"}});
  refreshClock();
  return std::nullopt;
}

std::vector<Sentence> Router::setClock(const Attributes& args) {
  // Works on a copy, so a refused argument leaves the clock unchanged.
  ClockSettings next = clock_;
  for (const auto& [name, value] : args) {
    if (name == "time-zone-name") {
      // Named zones only: "manual" (an offset set by hand) is not played here.
      if (!corvane::ZoneRules::Load(value)) {
        return trap("input does not match any value of time-zone-name");
      }
      next.zone = value;
    } else if (name == "time-zone-autodetect") {
      // Accepted only when the current clock row has it, i.e. on 6.27 and later.
      if (!find("/system/clock")->rows.front().Has(name)) return trap("unknown parameter " + name);
    } else {
      // Date, time and offset follow the real clock and --clock-skew here.
      return trap("unknown parameter " + name);
    }
  }
  // Configure rebuilds the clock row with autodetect set to "false", so the requested value is put
  // back afterwards; e.g. "=time-zone-autodetect=yes" ends as "true".
  if (auto error = Configure(next)) return trap(*error);
  for (const auto& [name, value] : args) {
    if (name == "time-zone-autodetect") {
      insert(*find("/system/clock"),
             {{name, value == "yes" || value == "true" ? "true" : "false"}});
    }
  }
  return {{"!done"}};
}

void Router::refreshClock() {
  const std::chrono::sys_seconds now = routerNow();
  // wall is the zone's local reading, e.g. a -3h30m offset moves UTC back 12600 seconds before the
  // date and time are split out.
  const corvane::ZoneRules::Offset offset = zone_.At(now);
  const std::chrono::sys_seconds wall = now + offset.utc_offset;
  const std::chrono::sys_days day = std::chrono::floor<std::chrono::days>(wall);
  const std::chrono::year_month_day ymd(day);
  const long long of_day = (wall - day).count();
  static constexpr std::string_view kMonths[] = {"jan", "feb", "mar", "apr", "may", "jun",
                                                 "jul", "aug", "sep", "oct", "nov", "dec"};
  const std::string year = std::to_string(static_cast<int>(ymd.year()));
  const auto month = static_cast<unsigned>(ymd.month());
  const std::string dd = twoDigits(static_cast<unsigned>(ymd.day()));
  // ISO gives "2024-09-20"; the older style gives "sep/20/2024".
  const std::string date = iso_dates_ ? year + "-" + twoDigits(month) + "-" + dd
                                      : std::string(kMonths[month - 1]) + "/" + dd + "/" + year;
  // Negative offsets print with a sign and the magnitude: -210 minutes gives "-03:30", and +60
  // gives "+01:00".
  const long long offset_minutes = offset.utc_offset.count() / 60;
  const long long magnitude = offset_minutes < 0 ? -offset_minutes : offset_minutes;
  Entry& row = find("/system/clock")->rows.front();
  row.Set("time", twoDigits(of_day / 3600) + ":" + twoDigits(of_day / 60 % 60) + ":" +
                      twoDigits(of_day % 60));
  row.Set("date", date);
  // Without a configured zone, the name comes from the process's zone rules.
  row.Set("time-zone-name", clock_.zone.empty() ? zone_.name() : clock_.zone);
  row.Set("gmt-offset", std::string(offset_minutes < 0 ? "-" : "+") + twoDigits(magnitude / 60) +
                            ":" + twoDigits(magnitude % 60));
  row.Set("dst-active", offset.dst ? "true" : "false");
  orderRow(*find("/system/clock")->def, row);
}

// Uptime counts from started_ on the steady clock, so it ignores --clock-skew and changes to the
// wall clock.
void Router::refreshResource() {
  const auto up =
      std::chrono::duration_cast<std::chrono::seconds>(std::chrono::steady_clock::now() - started_)
          .count();
  find("/system/resource")->rows.front().Set("uptime", formatDuration(up));
}

// Returns the first enabled user with this name; a disabled or unknown user gives nothing, which a
// login can tell apart from an empty password.
std::optional<std::string> Router::PasswordOf(std::string_view user) const {
  for (const Entry& e : find("/user")->rows) {
    if (e.Get("name") == user && e.Get("disabled") != "true") return e.Get("password");
  }
  return std::nullopt;
}

// A copy of the rows; an unknown menu gives an empty list.
std::vector<Entry> Router::Table(std::string_view menu) const {
  const Menu* m = find(menu);
  return m == nullptr ? std::vector<Entry>{} : m->rows;
}

// Goes through insert with no applyArgs or validate, so seeded rows skip name, reference and
// boolean checks; an unknown menu, like any singleton, gives an empty id.
std::string Router::Add(std::string_view menu, const Attributes& attrs) {
  Menu* m = find(menu);
  return m == nullptr ? std::string{} : insert(*m, attrs);
}

// A singleton takes its one row whatever id is passed; otherwise only the first row with that
// exact .id is changed, with no validation.
bool Router::Set(std::string_view menu, std::string_view id, const Attributes& attrs) {
  Menu* m = find(menu);
  if (m == nullptr) return false;
  for (Entry& row : m->rows) {
    if (m->def->singleton || row.Get(".id") == id) {
      for (const auto& [n, v] : attrs) row.Set(n, v);
      orderRow(*m->def, row);
      return true;
    }
  }
  return false;
}

// Matches the exact .id only, unlike the API's remove, which also accepts names.
bool Router::Remove(std::string_view menu, std::string_view id) {
  Menu* m = find(menu);
  return m != nullptr &&
         std::erase_if(m->rows, [id](const Entry& e) { return e.Get(".id") == id; }) > 0;
}

void Router::Clear(std::string_view menu) {
  Menu* m = find(menu);
  if (m == nullptr) return;
  if (m->def->singleton) {
    // A singleton keeps its one row, emptied, so code that uses rows.front() still finds it.
    m->rows.front().attributes.clear();
  } else {
    m->rows.clear();
  }
}

// Add does not validate, so these rows would go in even if some refer to others added later.
void Router::SeedDefaults(const std::string& username, const std::string& password) {
  for (int i = 1; i <= 5; ++i) {
    Add("/interface", {{"name", "ether" + std::to_string(i)},
                       {"type", "ether"},
                       {"mac-address", "4C:5E:0C:10:00:0" + std::to_string(i)},
                       {"running", i <= 2 ? "true" : "false"}});
  }
  Add("/interface", {{"name", "wlan1"}, {"type", "wlan"}, {"mac-address", "4C:5E:0C:10:00:06"}});
  Add("/interface",
      {{"name", "bridge1"}, {"type", "bridge"}, {"mac-address", "4C:5E:0C:10:00:02"}});
  for (const char* port : {"ether2", "ether3", "ether4", "ether5", "wlan1"}) {
    Add("/interface/bridge/port", {{"interface", port}, {"bridge", "bridge1"}});
  }
  Add("/interface/wireless", {{"name", "wlan1"},
                              {"mac-address", "4C:5E:0C:10:00:06"},
                              {"mode", "ap-bridge"},
                              {"ssid", "MikroTik"},
                              {"band", "2ghz-b/g/n"},
                              {"frequency", "2412"}});
  Add("/ip/address",
      {{"address", "192.168.88.1/24"}, {"network", "192.168.88.0"}, {"interface", "bridge1"}});
  Add("/ip/hotspot/profile", {{"name", "default"}});
  Add("/ip/hotspot/user/profile", {{"name", "default"}});
  Add("/ip/dns", {{"servers", ""},
                  {"dynamic-servers", ""},
                  {"allow-remote-requests", "false"},
                  {"max-udp-packet-size", "4096"},
                  {"cache-size", "2048KiB"},
                  {"cache-max-ttl", "1w"},
                  {"cache-used", "24KiB"}});
  Add("/ip/settings", {{"ip-forward", "true"},
                       {"send-redirects", "true"},
                       {"accept-source-route", "false"},
                       {"accept-redirects", "false"},
                       {"secure-redirects", "true"},
                       {"allow-fast-path", "true"},
                       {"rp-filter", "no"},
                       {"tcp-syncookies", "false"},
                       {"arp-timeout", "30s"}});
  for (auto [name, port] : {std::pair<const char*, const char*>{"telnet", "23"},
                            {"ftp", "21"},
                            {"www", "80"},
                            {"ssh", "22"},
                            {"www-ssl", "443"},
                            {"api", "8728"},
                            {"winbox", "8291"},
                            {"api-ssl", "8729"}}) {
    Add("/ip/service", {{"name", name}, {"port", port}});
  }
  // This account is the API login: PasswordOf reads it.
  Add("/user", {{"name", username}, {"group", "full"}, {"password", password}});
  Add("/system/resource", {{"uptime", "0s"},
                           {"version", "7.16 (stable)"},
                           {"build-time", "2024-09-20 13:00:27"},
                           {"free-memory", "209715200"},
                           {"total-memory", "268435456"},
                           {"cpu", "ARM"},
                           {"cpu-count", "4"},
                           {"cpu-frequency", "716"},
                           {"cpu-load", "3"},
                           {"free-hdd-space", "98304000"},
                           {"total-hdd-space", "134217728"},
                           {"architecture-name", "arm"},
                           {"board-name", "hAP ac^2"},
                           {"platform", "MikroTik"}});
  Add("/system/identity", {{"name", "MikroTik"}});
  SetSerialNumber("HEC08A1B2C3D");
  // Default ClockSettings rebuild the version, NTP and clock rows; any refusal returned by
  // Configure is ignored here.
  Configure(ClockSettings{});
}

void Router::SetSerialNumber(const std::string& serial) {
  Menu* board = find("/system/routerboard");
  board->rows.front().attributes.clear();
  // An empty serial leaves only routerboard=false, which stands for a device without RouterBOARD
  // data.
  if (serial.empty()) {
    insert(*board, {{"routerboard", "false"}});
    return;
  }
  insert(*board, {{"routerboard", "true"},
                  {"board-name", "hAP ac^2"},
                  {"model", "RBD52G-5HacD2HnD"},
                  {"serial-number", serial},
                  {"firmware-type", "ipq4000L"},
                  {"factory-firmware", "6.45.9"},
                  {"current-firmware", "7.16"},
                  {"upgrade-firmware", "7.16"}});
}

void Router::SeedUsers(int count) {
  // Each code is 8 symbols from this 32-symbol alphabet; the taken set makes the draw repeat until
  // a code is new.
  static constexpr std::string_view kAlphabet = "ABCDEFGHJKLMNPQRSTUVWXYZ23456789";
  std::set<std::string> taken;
  const std::time_t now = std::time(nullptr);
  int sessions = 0;
  for (int i = 0; i < count; ++i) {
    std::string code;
    do {
      code.clear();
      for (int c = 0; c < 8; ++c) code.push_back(kAlphabet[rng_() % kAlphabet.size()]);
    } while (!taken.insert(code).second);
    // One in three already expired, the rest valid for up to a month.
    const bool expired = i % 3 == 2;
    const auto hours = static_cast<std::time_t>(1 + rng_() % (expired ? 72 : 720));
    const std::time_t expiry = expired ? now - hours * 3600 : now + hours * 3600;
    const auto bytes_in = rng_() % 50'000'000;
    const auto bytes_out = rng_() % 500'000'000;
    // The "exp:" comment holds the expiry as wall time in zone_, in the form runCleanupScript
    // reads back.
    Add("/ip/hotspot/user",
        {{"name", code},
         {"password", code},
         {"profile", "default"},
         {"comment",
          "exp:" + WallClockText(zone_, std::chrono::sys_seconds{std::chrono::seconds(expiry)}) +
              "|validity:1 day|profile:default"},
         {"bytes-in", std::to_string(bytes_in)},
         {"bytes-out", std::to_string(bytes_out)}});
    if (!expired && i % 10 == 0) {
      ++sessions;
      const std::string address = "10.5.50." + std::to_string(10 + sessions % 240);
      char mac[24];
      std::snprintf(mac, sizeof mac, "02:00:00:00:%02X:%02X", (sessions >> 8) & 0xFF,
                    sessions & 0xFF);
      Add("/ip/hotspot/active", {{"user", code},
                                 {"address", address},
                                 {"mac-address", mac},
                                 {"uptime", formatDuration(static_cast<int64_t>(rng_() % 7200))},
                                 {"bytes-in", std::to_string(rng_() % 5'000'000)},
                                 {"bytes-out", std::to_string(rng_() % 50'000'000)}});
      // The queue is named after the user and targets the session's /32 address, the two keys
      // TickTraffic and remove match on.
      Add("/queue/simple",
          {{"name", code}, {"target", address + "/32"}, {"max-limit", "5M/10M"}, {"rate", "0/0"}});
    }
  }
  // The fixed users have no "exp:" comment, so the cleanup script never removes them.
  for (const char* name : {"staff", "guest", "lobby"}) {
    Add("/ip/hotspot/user", {{"name", name}, {"password", std::string(name) + "-pass"}});
  }
}

void Router::TickTraffic(double seconds) {
  // Zero or negative elapsed time changes nothing; it would also divide by zero in the rate below.
  if (seconds <= 0) return;
  Menu* queues = find("/queue/simple");
  for (Entry& session : find("/ip/hotspot/active")->rows) {
    // Mostly light browsing with the odd burst; sometimes idle.
    const bool idle = rng_() % 10 == 0;
    // About one session in ten is idle for the tick. The others move 2,000 to 61,999 bytes up and
    // 20,000 to 419,999 bytes down per second, scaled by the elapsed seconds.
    const auto up =
        idle ? 0 : static_cast<int64_t>(static_cast<double>(2'000 + rng_() % 60'000) * seconds);
    const auto down =
        idle ? 0 : static_cast<int64_t>(static_cast<double>(20'000 + rng_() % 400'000) * seconds);
    session.Set("bytes-in", std::to_string(toInt(session.Get("bytes-in")) + up));
    session.Set("bytes-out", std::to_string(toInt(session.Get("bytes-out")) + down));
    // Packet counts assume about 600-byte packets up and 1200-byte packets down.
    session.Set("packets-in", std::to_string(toInt(session.Get("packets-in")) + up / 600));
    session.Set("packets-out", std::to_string(toInt(session.Get("packets-out")) + down / 1200));
    session.Set("uptime",
                formatDuration(parseDuration(session.Get("uptime")) + std::llround(seconds)));
    const std::string user = session.Get("user");
    const std::string target = session.Get("address") + "/32";
    // The queue rate is bits per second: with seconds = 2 and a draw of 5000, up = 7000 * 2 =
    // 14000 bytes, and 14000 * 8 / 2 = 56000.
    const auto up_bits = static_cast<int64_t>(static_cast<double>(up) * 8 / seconds);
    const auto down_bits = static_cast<int64_t>(static_cast<double>(down) * 8 / seconds);
    for (Entry& q : queues->rows) {
      if (q.Get("name") == user || q.Get("target") == target) {
        q.Set("rate", std::to_string(up_bits) + "/" + std::to_string(down_bits));
      }
    }
  }
  // CPU load is redrawn each tick, from 2 to 16.
  find("/system/resource")->rows.front().Set("cpu-load", std::to_string(2 + rng_() % 15));
}

}  // namespace routersim
