/*
 * Turns TZif bytes into a ZoneRules and answers offset queries from it. Load checks the name and
 * joins it to the directory, LoadFile reads at most a megabyte, and Parse reads the header counts,
 * then the transitions, their type indices and the types, and hands the footer text to ParsePosix.
 * At answers from the transition table up to the last entry and from the footer rule after it.
 * ToInstant, WallClockText and FirstOffsetDifference all build on UtcOffsetAt. LocalZoneName and
 * LocalZoneRules look in the environment and in /etc for this machine's zone and fall back to UTC.
 */
#include "common/zone_rules.h"

#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>

namespace corvane {

namespace chr = std::chrono;

namespace {

// TZif files are a few kilobytes; anything this large is not one.
constexpr std::size_t kMaxFileSize = std::size_t{1} << 20;

// Every parse failure is invalid input, so callers can tell a bad file from ReadFile's not-found.
Error Invalid(std::string message) {
  return Error{std::move(message), ErrorKind::kInvalidInput};
}

// Reads `width` bytes, the most significant first. A 4-byte value is sign-extended through int32,
// so FF FF FF FF gives -1, while 8 bytes fill the whole int64.
std::int64_t ReadBigEndian(std::string_view bytes, std::size_t at, std::size_t width) {
  std::uint64_t value = 0;
  for (std::size_t i = 0; i < width; ++i) {
    value = (value << 8) | static_cast<unsigned char>(bytes[at + i]);
  }
  if (width == 4) return static_cast<std::int32_t>(static_cast<std::uint32_t>(value));
  return static_cast<std::int64_t>(value);
}

// Splits the name at each '/' and checks every part. The loop runs once more after a trailing
// slash, so "Europe/", "/UTC" and "a//b" each yield an empty part and fail. With "." and ".."
// refused, the path Load builds stays below `dir`.
bool ValidZoneName(std::string_view name) {
  if (name.empty() || name.size() > 255) return false;
  std::size_t start = 0;
  while (start <= name.size()) {
    const std::size_t slash = std::min(name.find('/', start), name.size());
    const std::string_view part = name.substr(start, slash - start);
    if (part.empty() || part == "." || part == "..") return false;
    for (const char c : part) {
      const bool ok = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
                      c == '_' || c == '+' || c == '-' || c == '.';
      if (!ok) return false;
    }
    start = slash + 1;
  }
  return true;
}

Result<std::string> ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  // Any failure to open is reported as not-found, whatever the cause.
  if (!in) return Error{"open " + path + ": no such zone file", ErrorKind::kNotFound};
  std::string bytes;
  char buffer[4096];
  // Reads in 4096-byte chunks and stops once the total passes kMaxFileSize, so an oversized file
  // is never read whole. The last partial chunk fails the read but leaves gcount above zero, so it
  // is still appended.
  while (in.read(buffer, sizeof buffer) || in.gcount() > 0) {
    bytes.append(buffer, static_cast<std::size_t>(in.gcount()));
    if (bytes.size() > kMaxFileSize) return Invalid(path + ": too large for a zone file");
  }
  return bytes;
}

// A cursor over a POSIX TZ string.
struct Scanner {
  std::string_view text;
  std::size_t pos = 0;

  bool done() const { return pos >= text.size(); }
  char peek() const { return done() ? '\0' : text[pos]; }
  bool eat(char c) {
    if (peek() != c) return false;
    ++pos;
    return true;
  }
  // Reads at most `max_digits` digits into `out` (0 when there are none). It fails only when no
  // digit is present, and then pos stays where it was.
  bool number(int& out, int max_digits) {
    const std::size_t start = pos;
    int value = 0;
    while (!done() && pos - start < static_cast<std::size_t>(max_digits) && peek() >= '0' &&
           peek() <= '9') {
      value = value * 10 + (text[pos++] - '0');
    }
    out = value;
    return pos > start;
  }
  // "EST" or "<+0530>".
  bool name(std::string& out) {
    // The bracketed form takes everything up to '>' as it is, such as "+0530" or "-03"; a '<' with
    // no '>' fails.
    if (eat('<')) {
      const std::size_t close = text.find('>', pos);
      if (close == std::string_view::npos) return false;
      out = std::string(text.substr(pos, close - pos));
      pos = close + 1;
      return out.size() >= 3;
    }
    const std::size_t start = pos;
    while (!done() && ((peek() >= 'A' && peek() <= 'Z') || (peek() >= 'a' && peek() <= 'z'))) ++pos;
    out = std::string(text.substr(start, pos - start));
    return out.size() >= 3;
  }
  // [+-]hh[:mm[:ss]] as seconds; hours up to 167 for rule times.
  bool clock(std::int32_t& out) {
    int sign = 1;
    if (eat('-')) {
      sign = -1;
    } else {
      eat('+');
    }
    int h = 0;
    int m = 0;
    int s = 0;
    // Up to three hour digits are allowed, so "-5:30" gives -19800 and "+2" gives 7200.
    if (!number(h, 3) || h > 167) return false;
    // Minutes and seconds are optional, but a ':' must be followed by digits.
    if (eat(':') && (!number(m, 2) || m > 59)) return false;
    if (eat(':') && (!number(s, 2) || s > 59)) return false;
    out = sign * (h * 3600 + m * 60 + s);
    return true;
  }
};

// Gives the UTC day in year `y` on which a DateRule falls; the caller adds the rule's local time
// and subtracts the offset.
chr::sys_days RuleDay(const auto& rule, chr::year y) {
  if (rule.kind == 'J') {
    // Day 1-365, February 29 never counted.
    const int shift = y.is_leap() && rule.day >= 60 ? 1 : 0;
    return chr::sys_days(y / chr::January / 1) + chr::days(rule.day - 1 + shift);
  }
  // D counts from zero: D0 is January 1, and in a leap year D59 is February 29.
  if (rule.kind == 'D') return chr::sys_days(y / chr::January / 1) + chr::days(rule.day);
  const chr::month m{static_cast<unsigned>(rule.month)};
  const chr::weekday wd{static_cast<unsigned>(rule.weekday)};
  // Week 5 means the month's last such weekday, and weeks 1 to 4 the nth, so M3.2.0 is the second
  // Sunday of March. Weekday 0 is Sunday both here and in chrono::weekday.
  if (rule.week == 5) return chr::sys_days(y / m / wd[chr::last]);
  return chr::sys_days(y / m / wd[static_cast<unsigned>(rule.week)]);
}

}  // namespace

Result<ZoneRules> ZoneRules::Load(std::string_view name, std::string_view dir) {
  if (!ValidZoneName(name)) return Invalid("invalid time zone name \"" + std::string(name) + "\"");
  std::string path(dir);
  path.append("/").append(name);
  return LoadFile(path, std::string(name));
}

Result<ZoneRules> ZoneRules::LoadFile(const std::string& path, std::string name) {
  Result<std::string> bytes = ReadFile(path);
  if (!bytes) return bytes.error();
  Result<ZoneRules> rules = Parse(*bytes, std::move(name));
  // Parse errors get the path in front, while ReadFile's own errors already name it.
  if (!rules) return rules.error().Wrap(path);
  return rules;
}

ZoneRules ZoneRules::Fixed(chr::seconds offset, std::string name) {
  ZoneRules z;
  z.name_ = std::move(name);
  // With no transitions and no footer, At always falls back to types_.front(), which is this
  // single type.
  z.types_.push_back(Type{static_cast<std::int32_t>(offset.count()), false, z.name_});
  return z;
}

Result<ZoneRules> ZoneRules::Parse(std::string_view bytes, std::string name) {
  constexpr std::size_t kHeader = 44;
  ZoneRules z;
  z.name_ = std::move(name);
  // The version 1 block uses 4-byte times, later blocks 8-byte ones; read the
  // second block whenever the file has one.
  std::size_t at = 0;
  for (int block = 0; block < 2; ++block) {
    // Each block begins with its own header, so the magic is checked again for the second one.
    if (bytes.size() < at + kHeader || bytes.substr(at, 4) != "TZif") {
      return Invalid("not a TZif file");
    }
    const char version = bytes[at + 4];
    // The six counts are 32-bit big-endian values at bytes 20 to 43 of the header. They are cast
    // back through uint32, so a count with its top bit set stays large instead of turning
    // negative.
    const auto count = [&](std::size_t i) {
      return static_cast<std::size_t>(
          static_cast<std::uint32_t>(ReadBigEndian(bytes, at + 20 + 4 * i, 4)));
    };
    const std::size_t isutcnt = count(0), isstdcnt = count(1), leapcnt = count(2),
                      timecnt = count(3), typecnt = count(4), charcnt = count(5);
    const std::size_t width = block == 0 ? 4 : 8;
    // The data length follows RFC 8536's layout: transition times, one type index per transition,
    // six bytes per type, the abbreviation characters, leap records (a time plus a 4-byte
    // correction), then one indicator byte each for standard/wall and UT/local.
    const std::size_t size = timecnt * width + timecnt + typecnt * 6 + charcnt +
                             leapcnt * (width + 4) + isstdcnt + isutcnt;
    // The caps bound this sum and the vectors it fills. A typecnt of 0 is refused because At reads
    // types_.front().
    if (typecnt == 0 || timecnt > 100000 || typecnt > 256 || charcnt > 4096 ||
        bytes.size() < at + kHeader + size) {
      return Invalid("truncated TZif file");
    }
    // A version 1 file ('\0') has only the 32-bit block, and that block is parsed. Any later
    // version skips past it by the size just computed and loops to the 64-bit block.
    if (block == 0 && version != '\0') {
      at += kHeader + size;  // on to the 64-bit block
      continue;
    }
    std::size_t p = at + kHeader;
    z.transitions_.clear();
    z.transition_types_.clear();
    z.types_.clear();
    for (std::size_t i = 0; i < timecnt; ++i, p += width) {
      z.transitions_.push_back(ReadBigEndian(bytes, p, width));
    }
    for (std::size_t i = 0; i < timecnt; ++i, ++p) {
      const auto type = static_cast<std::uint8_t>(bytes[p]);
      // Each index must name one of the typecnt types, so At's lookup into types_ stays in range.
      if (type >= typecnt) return Invalid("TZif transition of an unknown type");
      z.transition_types_.push_back(type);
    }
    // The abbreviation characters start right after the six-byte type records.
    const std::size_t names = p + typecnt * 6;
    for (std::size_t i = 0; i < typecnt; ++i, p += 6) {
      Type t;
      t.utc_offset = static_cast<std::int32_t>(ReadBigEndian(bytes, p, 4));
      t.dst = bytes[p + 4] != 0;
      const auto index = static_cast<std::size_t>(static_cast<unsigned char>(bytes[p + 5]));
      if (index >= charcnt) return Invalid("TZif abbreviation out of range");
      const std::string_view chars = bytes.substr(names, charcnt);
      // An abbreviation runs to the next NUL, or to the end of the characters block when there is
      // none.
      const std::size_t end = chars.find('\0', index);
      t.abbreviation = std::string(chars.substr(index, end - index));
      z.types_.push_back(std::move(t));
    }
    // At's upper_bound needs the times in ascending order; equal neighbours pass.
    if (!std::is_sorted(z.transitions_.begin(), z.transitions_.end())) {
      return Invalid("TZif transitions out of order");
    }
    if (block == 1) {
      // The footer: "\n" TZ-string "\n".
      const std::size_t footer = at + kHeader + size;
      // With no footer, or an empty line between the newlines, footer_ stays empty, and At then
      // keeps the last transition's type for every later instant.
      if (footer < bytes.size() && bytes[footer] == '\n') {
        const std::size_t close = bytes.find('\n', footer + 1);
        if (close == std::string_view::npos) return Invalid("unterminated TZif footer");
        const std::string_view text = bytes.substr(footer + 1, close - footer - 1);
        if (!text.empty()) {
          Result<PosixRule> rule = ParsePosix(text);
          if (!rule) return rule.error();
          z.footer_ = std::move(*rule);
        }
      }
    }
    break;
  }
  return z;
}

Result<ZoneRules::PosixRule> ZoneRules::ParsePosix(std::string_view text) {
  const auto bad = [&text]() { return Invalid("invalid TZ rule \"" + std::string(text) + "\""); };
  Scanner s{text};
  PosixRule rule;
  std::int32_t west = 0;
  if (!s.name(rule.standard.abbreviation) || !s.clock(west)) return bad();
  // POSIX counts offsets west of UTC, so "EST5" gives west 18000 and a utc_offset of -18000, and
  // "CET-1" gives +3600.
  rule.standard.utc_offset = -west;
  // A name and an offset alone describe a zone without daylight saving.
  if (s.done()) return rule;
  Type daylight;
  daylight.dst = true;
  if (!s.name(daylight.abbreviation)) return bad();
  // Without an explicit offset, daylight time is one hour ahead of standard, so "CET-1CEST" gives
  // CEST +7200.
  daylight.utc_offset = rule.standard.utc_offset + 3600;
  // Any text after the daylight name other than ',' must be that name's own offset, as in
  // "EST5EDT4,...".
  if (!s.done() && s.peek() != ',') {
    if (!s.clock(west)) return bad();
    daylight.utc_offset = -west;
  }
  rule.daylight = daylight;
  // Without dates POSIX leaves the rule to the implementation; the tz
  // database's own choice is the United States' rule.
  const std::string_view dates =
      s.done() ? std::string_view(",M3.2.0,M11.1.0") : text.substr(s.pos);
  Scanner d{dates};
  // Both dates share one grammar, and each needs its leading comma.
  for (DateRule* date : {&rule.start, &rule.end}) {
    if (!d.eat(',')) return bad();
    if (d.eat('M')) {
      date->kind = 'M';
      if (!d.number(date->month, 2) || !d.eat('.') || !d.number(date->week, 1) || !d.eat('.') ||
          !d.number(date->weekday, 1) || date->month < 1 || date->month > 12 || date->week < 1 ||
          date->week > 5 || date->weekday > 6) {
        return bad();
      }
    } else if (d.eat('J')) {
      date->kind = 'J';
      if (!d.number(date->day, 3) || date->day < 1 || date->day > 365) return bad();
    } else {
      date->kind = 'D';
      if (!d.number(date->day, 3) || date->day > 365) return bad();
    }
    // A date without "/time" keeps the DateRule default of 02:00.
    if (d.eat('/') && !d.clock(date->time)) return bad();
  }
  // Trailing text of any kind makes the whole rule invalid.
  if (!d.done()) return bad();
  return rule;
}

ZoneRules::Offset ZoneRules::FromPosix(const PosixRule& rule, chr::sys_seconds t) {
  const auto offset_of = [](const Type& type) {
    return Offset{chr::seconds(type.utc_offset), type.dst, type.abbreviation};
  };
  if (!rule.daylight) return offset_of(rule.standard);
  // The year is read from the standard-time wall clock, so near New Year the rule dates are those
  // of the local year, not the UTC one.
  const chr::year y =
      chr::year_month_day(chr::floor<chr::days>(t + chr::seconds(rule.standard.utc_offset))).year();
  // Each change happens at a wall-clock time of the offset in force before it.
  const chr::sys_seconds start = RuleDay(rule.start, y) + chr::seconds(rule.start.time) -
                                 chr::seconds(rule.standard.utc_offset);
  // For "CET-1CEST,M3.5.0,M10.5.0/3", the start is the last Sunday of March at 02:00 minus 3600
  // (01:00 UTC), and the end is the last Sunday of October at 03:00 minus 7200 (also 01:00 UTC).
  const chr::sys_seconds end =
      RuleDay(rule.end, y) + chr::seconds(rule.end.time) - chr::seconds(rule.daylight->utc_offset);
  // Southern zones start daylight saving late in the year and end it early.
  const bool in_daylight = start < end ? (t >= start && t < end) : (t >= start || t < end);
  // The start instant is included and the end excluded, so each change instant already reads the
  // new offset.
  return offset_of(in_daylight ? *rule.daylight : rule.standard);
}

ZoneRules::Offset ZoneRules::At(chr::sys_seconds t) const {
  const std::int64_t when = t.time_since_epoch().count();
  // From the last transition on, the footer rule decides; this is how the slim files' later years
  // are answered.
  if (!transitions_.empty() && when >= transitions_.back() && footer_) {
    return FromPosix(*footer_, t);
  }
  if (transitions_.empty() && footer_) return FromPosix(*footer_, t);
  // upper_bound finds the first transition after `when`, and the one before it is in force. With
  // transitions at 100 and 200, a `when` of 150 takes the type of the transition at 100.
  const auto after = std::upper_bound(transitions_.begin(), transitions_.end(), when);
  // Before the first transition the zone keeps its first type.
  const Type& type =
      after == transitions_.begin()
          ? types_.front()
          : types_[transition_types_[static_cast<std::size_t>(after - transitions_.begin() - 1)]];
  return Offset{chr::seconds(type.utc_offset), type.dst, type.abbreviation};
}

chr::sys_seconds ZoneRules::ToInstant(chr::local_seconds local) const {
  // This reads `local` as if it were UTC; subtracting an assumed offset then gives a candidate
  // instant.
  const chr::sys_seconds naive(local.time_since_epoch());
  // The offsets in force a day either side cover every gap and overlap.
  const chr::seconds before = UtcOffsetAt(naive - chr::days(1));
  const chr::seconds after = UtcOffsetAt(naive + chr::days(1));
  std::optional<chr::sys_seconds> best;
  for (const chr::seconds offset : {before, after}) {
    const chr::sys_seconds candidate = naive - offset;
    // A candidate counts only if the zone's offset at that instant is the one assumed. When both
    // count, as in an overlap, the earlier one wins.
    if (UtcOffsetAt(candidate) == offset && (!best || candidate < *best)) best = candidate;
  }
  // In a gap neither counts. For Berlin at 02:30 on the spring change day, before is +1h and after
  // is +2h, giving 01:30 UTC (where the offset is +2h) and 00:30 UTC (where it is +1h), so the
  // result is 01:30 UTC, which reads 03:30.
  return best.value_or(naive - before);
}

std::string WallClockText(chr::local_seconds wall) {
  // floor rounds down before 1970 as well, so the time of day is never negative.
  const chr::local_days day = chr::floor<chr::days>(wall);
  const chr::year_month_day ymd(day);
  const chr::hh_mm_ss<chr::seconds> time(wall - day);
  const int year = static_cast<int>(ymd.year());
  // The year range keeps the year to four digits, so the text fits in buf.
  if (year < 0 || year > 9999) return {};
  char buf[32];
  std::snprintf(buf, sizeof buf, "%04d-%02u-%02u %02d:%02d:%02d", year,
                static_cast<unsigned>(ymd.month()), static_cast<unsigned>(ymd.day()),
                static_cast<int>(time.hours().count()), static_cast<int>(time.minutes().count()),
                static_cast<int>(time.seconds().count()));
  return buf;
}

std::string WallClockText(const ZoneRules& zone, chr::sys_seconds t) {
  // Adds the offset in force at `t` to get the wall reading, then formats it.
  return WallClockText(chr::local_seconds((t + zone.UtcOffsetAt(t)).time_since_epoch()));
}

std::optional<chr::sys_seconds> FirstOffsetDifference(const ZoneRules& a, const ZoneRules& b,
                                                      chr::sys_seconds from, chr::seconds span,
                                                      chr::seconds step) {
  // A step of zero or less would never advance, so it is replaced by one hour.
  if (step <= chr::seconds(0)) step = chr::hours(1);
  // Samples `from`, `from + step` and onward while below `from + span`; a difference that begins
  // and ends between two samples is not seen.
  for (chr::sys_seconds t = from; t < from + span; t += step) {
    if (a.UtcOffsetAt(t) != b.UtcOffsetAt(t)) return t;
  }
  return std::nullopt;
}

std::optional<std::string> LocalZoneName() {
  // An empty TZ counts as unset, and ":Europe/Berlin" gives "Europe/Berlin". A path or anything
  // else ValidZoneName refuses falls through to the files.
  if (const char* tz = std::getenv("TZ"); tz != nullptr && *tz != '\0') {
    std::string_view name(tz);
    if (name.front() == ':') name.remove_prefix(1);
    if (ValidZoneName(name)) return std::string(name);
  }
  char target[4096];
  // readlink writes no terminating NUL, so only the n bytes it returns are used. It fails when
  // /etc/localtime is not a symlink, and the search falls through.
  const ssize_t n = ::readlink("/etc/localtime", target, sizeof target - 1);
  if (n > 0) {
    const std::string_view link(target, static_cast<std::size_t>(n));
    // The last "zoneinfo/" wins, so "/usr/share/zoneinfo/Europe/Berlin" gives "Europe/Berlin".
    const std::size_t at = link.rfind("zoneinfo/");
    if (at != std::string_view::npos && ValidZoneName(link.substr(at + 9))) {
      return std::string(link.substr(at + 9));
    }
  }
  std::ifstream timezone("/etc/timezone");
  std::string line;
  // Only the first line counts, and it must be a valid name exactly as it stands, with no
  // trimming.
  if (timezone && std::getline(timezone, line) && ValidZoneName(line)) return line;
  return std::nullopt;
}

// Each step falls back on any error, so the result is never an error; at worst it is a fixed UTC
// zone.
ZoneRules LocalZoneRules() {
  if (const std::optional<std::string> name = LocalZoneName()) {
    if (Result<ZoneRules> zone = ZoneRules::Load(*name)) return std::move(*zone);
  }
  // When there is no name, or the named zone fails to load, /etc/localtime is still read as a TZif
  // file.
  if (Result<ZoneRules> zone = ZoneRules::LoadFile("/etc/localtime", "localtime")) {
    return std::move(*zone);
  }
  return ZoneRules::Fixed(chr::seconds(0), "UTC");
}

}  // namespace corvane
