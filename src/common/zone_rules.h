// Time zone rules from the system's tz database (/usr/share/zoneinfo), read
// without the C library's global TZ state: localtime_r under a TZ that is set
// for the moment is not thread-safe, and GCC 12's <chrono> has no time zone
// database. A ZoneRules is one TZif file (RFC 8536) held in memory: its
// transitions, and the POSIX TZ rule of its footer that continues them past
// the last one (the "slim" files of newer tzdata leave every predictable
// transition to that rule). Immutable once loaded, so it may be shared
// between threads.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/result.h"

namespace corvane {

class ZoneRules {
 public:
  // What the zone's clocks read at one instant.
  struct Offset {
    std::chrono::seconds utc_offset{0};  // east of UTC
    bool dst = false;
    std::string abbreviation;  // "CET", "+0530", ...
  };

  // The zone `name` ("Europe/Berlin", "UTC") of the tz database under `dir`.
  // Names are tz names only: letters, digits and "/_+-", no empty, "." or
  // ".." component; anything else, a missing file or a file that is not
  // TZif is an error (invalid-input for the name, not-found for the file).
  static Result<ZoneRules> Load(std::string_view name,
                                std::string_view dir = "/usr/share/zoneinfo");
  // A TZif file by path (/etc/localtime), known as `name`.
  static Result<ZoneRules> LoadFile(const std::string& path, std::string name);
  // TZif bytes, known as `name`.
  static Result<ZoneRules> Parse(std::string_view bytes, std::string name);
  // A zone that is always `offset` east of UTC, without daylight saving.
  static ZoneRules Fixed(std::chrono::seconds offset, std::string name);

  Offset At(std::chrono::sys_seconds t) const;
  std::chrono::seconds UtcOffsetAt(std::chrono::sys_seconds t) const { return At(t).utc_offset; }
  // The instant at which this zone's clocks read `local`. In a gap (spring
  // forward) the reading before the gap's offset applies, as mktime does; in
  // an overlap the earlier instant.
  std::chrono::sys_seconds ToInstant(std::chrono::local_seconds local) const;
  const std::string& name() const { return name_; }

 private:
  struct Type {
    std::int32_t utc_offset = 0;
    bool dst = false;
    std::string abbreviation;
  };
  // A POSIX TZ rule ("CET-1CEST,M3.5.0,M10.5.0/3"), for instants after the
  // last transition.
  struct DateRule {
    char kind = 'M';  // 'J': Julian day 1-365 without Feb 29; 'D': day 0-365; 'M': month rule
    int day = 0;      // J and D
    int month = 0, week = 0, weekday = 0;  // M
    std::int32_t time = 7200;              // seconds after local midnight
  };
  struct PosixRule {
    Type standard;
    std::optional<Type> daylight;
    DateRule start, end;
  };

  static Result<PosixRule> ParsePosix(std::string_view text);
  static Offset FromPosix(const PosixRule& rule, std::chrono::sys_seconds t);

  std::string name_;
  std::vector<std::int64_t> transitions_;  // ascending
  std::vector<std::uint8_t> transition_types_;
  std::vector<Type> types_;
  std::optional<PosixRule> footer_;
};

// The first sampled instant of [from, from + span) at which `a` and `b` give
// different UTC offsets, sampling every `step` from `from`; none when they
// agree at every sample. One hour finds every difference of the tz database,
// whose transitions last at least that long.
std::optional<std::chrono::sys_seconds> FirstOffsetDifference(
    const ZoneRules& a, const ZoneRules& b, std::chrono::sys_seconds from,
    std::chrono::seconds span = std::chrono::days(366),
    std::chrono::seconds step = std::chrono::hours(1));

// A wall-clock reading as "2026-12-17 10:04:05"; empty outside the years
// 0 to 9999.
std::string WallClockText(std::chrono::local_seconds wall);
// What the clocks of `zone` read at `t`, as WallClockText writes it.
std::string WallClockText(const ZoneRules& zone, std::chrono::sys_seconds t);

// This machine's zone name: $TZ when it names a zone (a leading ':' dropped),
// else the target of /etc/localtime below a "zoneinfo/" directory, else the
// first line of /etc/timezone; none when none of these says.
std::optional<std::string> LocalZoneName();

// This machine's zone: the zone LocalZoneName gives, else /etc/localtime,
// else UTC.
ZoneRules LocalZoneRules();

}  // namespace corvane
