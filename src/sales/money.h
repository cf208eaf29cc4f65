// Money as corvane keeps it: whole numbers of the currency's smallest unit
// (cents for two decimals), never floating point, and the one currency an
// operator sells in, set once for the whole box.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "common/result.h"

namespace corvane::db {
class Database;
}

namespace corvane::sales {

struct Currency {
  std::string code;    // "USD", "KES"; empty: none set
  std::string symbol;  // "$", "KSh"; empty: none
  int decimals = 0;    // digits after the point: prices are counted in 10^-decimals
  bool operator==(const Currency&) const = default;
};

inline constexpr int kMaxDecimals = 4;
// The largest price accepted, in minor units: far above any voucher's, far
// below where sums of a year of sales could overflow.
inline constexpr std::int64_t kMaxPrice = 1'000'000'000'000;

// What is wrong with `c`, in a sentence for the caller; none when it may be
// stored. The code is empty or three capital letters (ISO 4217); the symbol at
// most eight bytes of printable text; decimals 0 to kMaxDecimals.
std::optional<std::string> CurrencyProblem(const Currency& c);

// The stored currency; the default (nothing set, no decimals) when none is.
Result<Currency> ReadCurrency(db::Database& db);
// Stores `c`, which must have no problem.
Status WriteCurrency(db::Database& db, const Currency& c);

}  // namespace corvane::sales
