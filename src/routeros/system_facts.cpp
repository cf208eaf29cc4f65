/*
 * Reads a router's version, board, clock, NTP state and a lasting key, and sets its time zone.
 * Each reader prints one singleton menu through PrintSingleRow, then turns the row's text into
 * typed values with the parsers here or in router_time, wrapping a parse failure with the name of
 * the read. The parsers take plain text and need no router; PrintsIsoDates tells which date
 * spelling a version prints.
 */
#include "routeros/system_facts.h"

#include <utility>
#include <vector>

#include "routeros/client.h"
#include "routeros/router_time.h"

namespace corvane::routeros {

namespace asio = boost::asio;
namespace chr = std::chrono;

namespace {

Error Invalid(std::string_view what, std::string_view text) {
  std::string message(what);
  message.append(" \"").append(text).append("\"");
  return Error{std::move(message), ErrorKind::kInvalidInput};
}

// Leading decimal digits of `text` from `pos` (at most 6), advancing `pos`.
bool ReadNumber(std::string_view text, size_t& pos, int& out) {
  const size_t start = pos;
  int value = 0;
  // The cap of six digits keeps value well inside int range.
  while (pos < text.size() && pos - start < 6 && text[pos] >= '0' && text[pos] <= '9') {
    value = value * 10 + (text[pos] - '0');
    ++pos;
  }
  out = value;
  // Reports whether at least one digit was read; out is set either way, to 0 when none was.
  return pos > start;
}

// The one row of a singleton menu's print; an error when the command failed
// or the router sent no row.
asio::awaitable<Result<Sentence>> PrintSingleRow(Client& client, std::string menu) {
  std::vector<std::string> words{menu + "/print"};
  RunResult r = co_await client.Run(std::move(words));
  if (r.error) co_return *r.error;
  // No rows is an error of kind kRouterNotFound; with several rows only the first is used.
  if (r.reply.re.empty()) {
    co_return Error{"no reply rows from " + menu, ErrorKind::kRouterNotFound};
  }
  co_return r.reply.re.front();
}

}  // namespace

Result<RouterOsVersion> ParseRouterOsVersion(std::string_view text) {
  RouterOsVersion v;
  v.text = std::string(text);
  size_t pos = 0;
  // The || chain reaches ++pos only after the dot is confirmed, so pos moves past it before the
  // minor is read; "7.16 (stable)" stops after this with patch left at 0.
  if (!ReadNumber(text, pos, v.major) || pos >= text.size() || text[pos] != '.' ||
      !ReadNumber(text, ++pos, v.minor)) {
    return Invalid("invalid RouterOS version", text);
  }
  // A patch is read only after a second dot, and a dot with no digits after it fails: "7.14.2"
  // gives patch 2, "7.14." is refused.
  if (pos < text.size() && text[pos] == '.' && !ReadNumber(text, ++pos, v.patch)) {
    return Invalid("invalid RouterOS version", text);
  }
  // What may follow: a pre-release tag ("beta2", "rc1") and the channel in
  // parentheses, separated by a blank.
  for (; pos < text.size(); ++pos) {
    const char c = text[pos];
    const bool word = (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9');
    if (c == ' ') break;
    // Lower-case letters and digits may follow the numbers up to the first blank, as in "7.15rc3
    // (testing)"; nothing after the blank is checked.
    if (!word) return Invalid("invalid RouterOS version", text);
  }
  return v;
}

bool PrintsIsoDates(const RouterOsVersion& version) {
  // Example: 7.9 is false, 7.10 and 8.0 are true, and any 6.x is false.
  return version.major > 7 || (version.major == 7 && version.minor >= 10);
}

Result<chr::seconds> ParseGmtOffset(std::string_view text) {
  if (text.empty()) return Invalid("invalid gmt-offset", text);
  int sign = 1;
  std::string_view rest = text;
  if (rest.front() == '+' || rest.front() == '-') {
    sign = rest.front() == '-' ? -1 : 1;
    rest.remove_prefix(1);
  }
  size_t pos = 0;
  int hours = 0;
  int minutes = 0;
  // rest must be exactly "HH:MM"; pos landing on 2 and then 5 proves each side was two digits.
  // Example: "-03:30" gives -(3·3600 + 30·60) = -12600.
  if (rest.size() != 5 || rest[2] != ':' || !ReadNumber(rest, pos, hours) || pos != 2 ||
      !ReadNumber(rest, ++pos, minutes) || pos != 5 || hours > 23 || minutes > 59) {
    return Invalid("invalid gmt-offset", text);
  }
  return chr::seconds(sign * (hours * 3600 + minutes * 60));
}

std::optional<bool> ParseRouterBool(std::string_view text) {
  if (text == "yes" || text == "true") return true;
  if (text == "no" || text == "false") return false;
  return std::nullopt;
}

asio::awaitable<Result<RouterResource>> ReadResource(Client& client) {
  std::string menu = "/system/resource";
  Result<Sentence> row = co_await PrintSingleRow(client, std::move(menu));
  if (!row) co_return row.error();
  Result<RouterOsVersion> version = ParseRouterOsVersion(row->Get("version"));
  if (!version) co_return version.error().Wrap("read version");
  co_return RouterResource{.version = std::move(*version),
                           .board_name = std::string(row->Get("board-name"))};
}

asio::awaitable<Result<RouterClock>> ReadClock(Client& client) {
  std::string menu = "/system/clock";
  Result<Sentence> row = co_await PrintSingleRow(client, std::move(menu));
  if (!row) co_return row.error();
  Result<chr::local_seconds> local = ParseRouterDateTime(row->Get("date"), row->Get("time"));
  if (!local) co_return local.error().Wrap("read clock");
  Result<chr::seconds> offset = ParseGmtOffset(row->Get("gmt-offset"));
  if (!offset) co_return offset.error().Wrap("read clock");
  // dst-active and time-zone-autodetect stay optional: text ParseRouterBool does not recognise
  // gives none rather than an error.
  co_return RouterClock{.local_time = *local,
                        .zone_name = std::string(row->Get("time-zone-name")),
                        .utc_offset = *offset,
                        .dst_active = ParseRouterBool(row->Get("dst-active")),
                        .zone_autodetect = ParseRouterBool(row->Get("time-zone-autodetect"))};
}

asio::awaitable<Result<NtpClientState>> ReadNtpClient(Client& client) {
  std::string menu = "/system/ntp/client";
  Result<Sentence> row = co_await PrintSingleRow(client, std::move(menu));
  if (!row) co_return row.error();
  const std::optional<bool> enabled = ParseRouterBool(row->Get("enabled"));
  // Unlike the clock's booleans, an unrecognised "enabled" fails the whole read.
  if (!enabled) co_return Invalid("invalid enabled", row->Get("enabled")).Wrap("read ntp client");
  co_return NtpClientState{.enabled = *enabled,
                           .mode = std::string(row->Get("mode")),
                           .status = std::string(row->Get("status"))};
}

asio::awaitable<Result<std::string>> ReadRouterKey(Client& client) {
  std::string board_menu = "/system/routerboard";
  Result<Sentence> board = co_await PrintSingleRow(client, std::move(board_menu));
  // Any failure of the routerboard read, or an empty serial, falls through to the identity instead
  // of failing.
  if (board && !board->Get("serial-number").empty()) {
    co_return "serial:" + std::string(board->Get("serial-number"));
  }
  std::string identity_menu = "/system/identity";
  Result<Sentence> identity = co_await PrintSingleRow(client, std::move(identity_menu));
  if (!identity) co_return identity.error().Wrap("read identity");
  // The prefixes keep a serial and an identity name with the same text from giving the same key.
  co_return "identity:" + std::string(identity->Get("name"));
}

asio::awaitable<Status> SetClockZone(Client& client, std::string zone_name, bool stop_autodetect) {
  std::vector<std::string> words{"/system/clock/set", "=time-zone-name=" + zone_name};
  if (stop_autodetect) words.emplace_back("=time-zone-autodetect=no");
  RunResult r = co_await client.Run(std::move(words));
  if (r.error) co_return r.error->Wrap("set time zone");
  co_return Status{};
}

}  // namespace corvane::routeros
