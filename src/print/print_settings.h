// What every printed voucher shares, set once for the whole box so that all
// operators' slips and cards read the same: a header line such as the
// business's name and its Wi-Fi network's. Knows nothing of HTTP.
#pragma once

#include <cstddef>
#include <optional>
#include <string>

#include "common/result.h"

namespace corvane::db {
class Database;
}

namespace corvane::print {

struct PrintSettings {
  std::string header;  // one line of plain text; empty: none
  bool operator==(const PrintSettings&) const = default;
};

// A receipt roll of 58 mm fits about 32 characters a line; twice that leaves
// room for a second line on the slip and still bounds what is stored.
inline constexpr std::size_t kMaxHeaderChars = 64;

// What is wrong with `s`, in a sentence for the caller; none when it may be
// stored. The header is valid UTF-8 of at most kMaxHeaderChars characters,
// without control characters (a line break included).
std::optional<std::string> PrintSettingsProblem(const PrintSettings& s);

// The stored settings; the defaults (no header) when none are.
Result<PrintSettings> ReadPrintSettings(db::Database& db);
// Stores `s`, which must have no problem.
Status WritePrintSettings(db::Database& db, const PrintSettings& s);

}  // namespace corvane::print
