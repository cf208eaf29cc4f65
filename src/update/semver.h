// Release versions as the update manifest writes them: "1.2.3", optionally
// with a lower-case "v" in front. Anything that is not a plain number reads as
// 0, so malformed versions compare low instead of failing the check.
#pragma once

#include <string_view>

namespace corvane::update {

struct Semver {
  long long major = 0;
  long long minor = 0;
  long long patch = 0;
  bool operator==(const Semver&) const = default;
};

// One leading "v" dropped, then split at "." into at most three parts (the
// third keeps further dots); a part that is not a decimal integer, or is
// missing, is 0. "1.2.3-beta" and "1.2.3.4" read as 1.2.0; "V1.0.0" as 0.0.0.
Semver ParseSemver(std::string_view v);

// -1, 0 or 1 as `a` comes before, equals or comes after `b`.
int SemverCmp(std::string_view a, std::string_view b);
bool SemverGt(std::string_view a, std::string_view b);
bool SemverLt(std::string_view a, std::string_view b);

}  // namespace corvane::update
