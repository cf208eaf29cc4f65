// What a router says about itself: its RouterOS version and board
// ("/system/resource/print"), its clock and time zone ("/system/clock/print")
// and whether its NTP client is on ("/system/ntp/client/print"). The same
// menus exist on RouterOS 6 and 7 with the members read here; members that one
// generation or one release lacks are optional and their absence is no error.
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <string_view>

#include <boost/asio/awaitable.hpp>

#include "common/result.h"

namespace corvane::routeros {

class Client;

// A RouterOS version as "/system/resource" prints it: "7.14.2 (stable)",
// "6.49.10 (long-term)", "7.16 (stable)" (no patch: 0), "7.15rc3 (testing)"
// (the pre-release tag ends the numbers).
struct RouterOsVersion {
  std::string text;  // as printed
  int major = 0;
  int minor = 0;
  int patch = 0;
};
Result<RouterOsVersion> ParseRouterOsVersion(std::string_view text);

// Whether routers of this version print dates as "2006-01-02" (7.10 and
// later) rather than "jan/02/2006".
bool PrintsIsoDates(const RouterOsVersion& version);

struct RouterResource {
  RouterOsVersion version;
  std::string board_name;  // empty when not printed
};

// The router's clock: its wall-clock time and the zone that wall clock is in.
struct RouterClock {
  std::chrono::local_seconds local_time;  // "date" and "time"
  std::string zone_name;                  // "time-zone-name": a tz name or "manual"
  std::chrono::seconds utc_offset{0};     // "gmt-offset", daylight saving included
  std::optional<bool> dst_active;         // "dst-active"
  std::optional<bool> zone_autodetect;    // "time-zone-autodetect" (6.27 and later)

  // The instant the router's clock shows.
  std::chrono::sys_seconds Instant() const {
    return std::chrono::sys_seconds(local_time.time_since_epoch() - utc_offset);
  }
};

// "+01:00", "-03:30", "+05:45" and the unsigned "01:00" as seconds east of UTC.
Result<std::chrono::seconds> ParseGmtOffset(std::string_view text);

struct NtpClientState {
  bool enabled = false;  // "enabled"
  std::string mode;      // "mode"; empty when not printed
  std::string status;    // "status" (RouterOS 7); empty when not printed
};

// "yes"/"true" and "no"/"false", as the API prints booleans.
std::optional<bool> ParseRouterBool(std::string_view text);

// "/system/resource/print". A version that cannot be read is an invalid-input
// error ("read version: ...").
boost::asio::awaitable<Result<RouterResource>> ReadResource(Client& client);
// "/system/clock/print". The date, the time and the UTC offset are required
// ("read clock: ..."); the rest is optional.
boost::asio::awaitable<Result<RouterClock>> ReadClock(Client& client);
// "/system/ntp/client/print"; "enabled" is required ("read ntp client: ...").
boost::asio::awaitable<Result<NtpClientState>> ReadNtpClient(Client& client);

// Which router this is, for records that must outlive a change of its address:
// "serial:<serial-number>" where "/system/routerboard/print" prints one, else
// "identity:<name>" of "/system/identity/print". A router without the
// routerboard menu (or one that refuses it) counts as one without a serial.
// Failures read "read identity: ...".
boost::asio::awaitable<Result<std::string>> ReadRouterKey(Client& client);

// "/system/clock/set =time-zone-name=<zone>", with "=time-zone-autodetect=no"
// when `stop_autodetect` (a router that detects its zone would soon set
// another). The router judges the name; its refusal reads "set time zone: ...".
boost::asio::awaitable<Status> SetClockZone(Client& client, std::string zone_name,
                                            bool stop_autodetect);

}  // namespace corvane::routeros
