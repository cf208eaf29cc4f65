// The simulated router's configuration: ordered menu tables and the RouterOS
// command semantics over them (print with queries, add, set, remove and the few
// menu-specific verbs). No I/O and no locking: Simulator owns one Router and
// serialises every call with its mutex.
#pragma once

#include <chrono>
#include <cstdint>
#include <map>
#include <optional>
#include <random>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "common/zone_rules.h"
#include "routersim/wire.h"

namespace routersim {

using Attributes = std::vector<std::pair<std::string, std::string>>;

// One object of a menu, attributes in print order; table rows carry ".id" first.
struct Entry {
  Attributes attributes;

  // Empty text when absent, as RouterOS clients read it.
  std::string Get(std::string_view name) const;
  bool Has(std::string_view name) const;
  void Set(std::string_view name, std::string value);
  void Erase(std::string_view name);
};

// The voucher cleanup script that the program installs; running a script whose
// source is exactly this text removes expired vouchers as the router would.
inline constexpr std::string_view kVoucherCleanupScript =
    "/ip hotspot user\n"
    ":foreach u in=[find where comment~\"exp:\"] do={\n"
    "    :local comment [get $u comment]\n"
    "    :local expPart [:pick $comment 4 23]\n"
    "    :local expDate [:totime $expPart]\n"
    "    :if ([:timestamp] > $expDate) do={\n"
    "        :log info (\"Removing expired voucher: \" . [get $u name])\n"
    "        remove $u\n"
    "    }\n"
    "}";

struct MenuDef;

// What the router says about its software and its time: the RouterOS version
// it plays (which also decides how it prints dates: "jan/02/2006" before
// 7.10, "2006-01-02" from 7.10), the time zone its clock shows, how far its
// clock is from the real time, and whether its NTP client is on.
struct ClockSettings {
  std::string ros_version = "7.16";  // "7.16", "6.49.10", or with a channel: "7.14.2 (stable)"
  std::string zone = {};             // a tz name; empty: this machine's zone
  std::chrono::seconds skew{0};      // the router's clock minus the real time
  bool ntp_enabled = true;
};

class Router {
 public:
  explicit Router(uint64_t random_seed = 1);

  // The factory-like router every simulator starts from; `username` becomes a
  // full-rights /user with `password`.
  void SeedDefaults(const std::string& username, const std::string& password);
  // What "/system/routerboard" prints: a RouterBOARD with this serial number,
  // or, when empty, a router without one.
  void SetSerialNumber(const std::string& serial);
  // `count` vouchers (some expired), three plain users, sessions and queues for
  // about one voucher in ten.
  void SeedUsers(int count);
  // Moves the counters of active sessions and the rates of their queues as if
  // `seconds` of traffic had passed.
  void TickTraffic(double seconds);

  // Applies `settings` to /system/resource, /system/clock and
  // /system/ntp/client; an error text, and nothing changed, when the version
  // or the zone cannot be read.
  std::optional<std::string> Configure(const ClockSettings& settings);
  const ClockSettings& Clock() const { return clock_; }

  // Runs one command of a logged-in session. The reply is complete: data
  // sentences, then "!done" (or "!trap" and "!done").
  std::vector<wire::Sentence> Execute(const wire::Sentence& words, bool send_empty);

  // The login check against /user; nullopt when the user is unknown or disabled.
  std::optional<std::string> PasswordOf(std::string_view user) const;

  // Direct state access for tests; no validation.
  std::vector<Entry> Table(std::string_view menu) const;
  std::string Add(std::string_view menu, const Attributes& attrs);
  bool Set(std::string_view menu, std::string_view id, const Attributes& attrs);
  bool Remove(std::string_view menu, std::string_view id);
  void Clear(std::string_view menu);

 private:
  struct Menu {
    const MenuDef* def = nullptr;
    std::vector<Entry> rows;
    uint64_t next_id = 1;
  };

  Menu* find(std::string_view path);
  const Menu* find(std::string_view path) const;
  std::string insert(Menu& menu, const Attributes& attrs);
  bool exists(std::string_view menu, std::string_view attr, std::string_view value) const;
  std::optional<std::string> validate(const Menu& menu, Entry& row, const Entry* old);
  std::optional<std::string> resolveIds(Menu& menu, std::string_view list,
                                        std::vector<size_t>& out) const;
  void runCleanupScript();
  void refreshResource();
  void refreshClock();
  std::vector<wire::Sentence> setClock(const Attributes& args);
  // The router's clock now: the real time plus the skew.
  std::chrono::sys_seconds routerNow() const;

  std::vector<wire::Sentence> print(Menu& menu, const std::vector<std::string>& queries,
                                    const Attributes& args, bool send_empty);
  std::vector<wire::Sentence> add(Menu& menu, const Attributes& args);
  std::vector<wire::Sentence> set(Menu& menu, const Attributes& args);
  std::vector<wire::Sentence> remove(Menu& menu, const Attributes& args);
  std::vector<wire::Sentence> runScript(Menu& menu, const Attributes& args);
  std::vector<wire::Sentence> monitorQueues(Menu& menu, const Attributes& args);

  std::map<std::string, Menu, std::less<>> menus_;
  std::mt19937_64 rng_;
  std::chrono::steady_clock::time_point started_ = std::chrono::steady_clock::now();
  ClockSettings clock_;
  corvane::ZoneRules zone_ = corvane::ZoneRules::Fixed(std::chrono::seconds(0), "UTC");
  bool iso_dates_ = true;
  // RouterOS 6 prints time values as "1d02:00:00", 7 as "1d2h".
  bool clock_durations_ = false;
};

}  // namespace routersim
