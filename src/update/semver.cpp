/*
 * Parses "major.minor.patch" version strings into three integers and compares them part by part.
 */
#include "update/semver.h"

#include <charconv>

namespace corvane::update {

namespace {

// Go's strconv.Atoi, forgiving: an optional sign and decimal digits, the whole
// part and nothing else, within range; any other text counts as 0.
long long PartValue(std::string_view part) {
  // std::from_chars takes no leading "+", so one is stripped by hand; "+-5" is refused and reads
  // as 0.
  if (!part.empty() && part.front() == '+') {
    part.remove_prefix(1);
    if (!part.empty() && part.front() == '-') return 0;
  }
  long long value = 0;
  const char* end = part.data() + part.size();
  auto [ptr, ec] = std::from_chars(part.data(), end, value);
  if (part.empty() || ec != std::errc() || ptr != end) return 0;
  return value;
}

}  // namespace

Semver ParseSemver(std::string_view v) {
  if (!v.empty() && v.front() == 'v') v.remove_prefix(1);
  long long parts[3] = {0, 0, 0};
  for (int i = 0; i < 3; ++i) {
    const std::size_t dot = i < 2 ? v.find('.') : std::string_view::npos;
    parts[i] = PartValue(v.substr(0, dot));
    // A version with fewer dots leaves the remaining parts at 0: "1" reads as 1.0.0.
    if (dot == std::string_view::npos) break;
    v.remove_prefix(dot + 1);
  }
  return Semver{parts[0], parts[1], parts[2]};
}

int SemverCmp(std::string_view a, std::string_view b) {
  const Semver x = ParseSemver(a);
  const Semver y = ParseSemver(b);
  for (auto [p, q] :
       {std::pair{x.major, y.major}, std::pair{x.minor, y.minor}, std::pair{x.patch, y.patch}}) {
    // The first part that differs decides: 1.10.0 against 1.9.9 gives 1, since minor 10 > 9.
    if (p != q) return p > q ? 1 : -1;
  }
  return 0;
}

bool SemverGt(std::string_view a, std::string_view b) {
  return SemverCmp(a, b) > 0;
}

bool SemverLt(std::string_view a, std::string_view b) {
  return SemverCmp(a, b) < 0;
}

}  // namespace corvane::update
