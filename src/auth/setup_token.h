// The one-time token that lets the first admin be created from a browser on a
// box without a terminal at hand. It lives in memory only, for an hour, and is
// printed in the log at start while no operator exists.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace corvane::auth {

class SetupToken {
 public:
  // A fresh token valid until `now` plus an hour; any earlier one is void.
  std::string Issue(std::int64_t now);
  // True once for the current token before it runs out; compared in constant
  // time. A success voids the token.
  bool Redeem(std::string_view token, std::int64_t now);

 private:
  std::string token_;
  std::int64_t expires_ = 0;
};

}  // namespace corvane::auth
