/*
 * Validates, loads and stores the single print header, kept as one row of the settings table keyed
 * by kHeader. PrintSettingsProblem is the one rule both paths apply. Writing refuses a bad header
 * with an invalid-input error, while reading quietly falls back to the defaults, so what is
 * printed always passes the same check.
 */
#include "print/print_settings.h"

#include <SQLiteCpp/Statement.h>

#include <cstdint>
#include <exception>
#include <string_view>

#include "common/utf8.h"
#include "db/db.h"

namespace corvane::print {

namespace {

constexpr const char* kHeader = "print_header";

}  // namespace

std::optional<std::string> PrintSettingsProblem(const PrintSettings& s) {
  const std::string too_long = "header must be at most " + std::to_string(kMaxHeaderChars) +
                               " characters of text on one line";
  // Walks the header one UTF-8 sequence at a time. A zero length from DecodeUtf8 ends the walk
  // with the same message as an over-long header.
  std::string_view rest = s.header;
  std::size_t chars = 0;
  while (!rest.empty()) {
    std::uint32_t cp = 0;
    const std::size_t n = DecodeUtf8(rest, cp);
    if (n == 0) return too_long;
    // C0 and C1 controls and the line and paragraph separators.
    if (cp < 0x20 || (cp >= 0x7f && cp <= 0x9f) || cp == 0x2028 || cp == 0x2029) return too_long;
    rest.remove_prefix(n);
    // Counts code points, not bytes: 64 two-byte characters such as "é" pass, while a 65th
    // character of any width fails.
    if (++chars > kMaxHeaderChars) return too_long;
  }
  return std::nullopt;
}

Result<PrintSettings> ReadPrintSettings(db::Database& db) {
  try {
    PrintSettings s;
    SQLite::Statement q(db.Sql(), "SELECT value FROM settings WHERE name = ?");
    q.bind(1, kHeader);
    // With no row, the header stays empty.
    if (q.executeStep()) s.header = q.getColumn(0).getString();
    // A row another build wrote beyond today's rules is not printed.
    if (PrintSettingsProblem(s)) return PrintSettings{};
    return s;
  } catch (const std::exception& e) {
    return Error{std::string("read print settings: ") + e.what()};
  }
}

Status WritePrintSettings(db::Database& db, const PrintSettings& s) {
  if (auto problem = PrintSettingsProblem(s)) return Error{*problem, ErrorKind::kInvalidInput};
  try {
    SQLite::Statement put(db.Sql(),
                          "INSERT INTO settings (name, value) VALUES (?, ?) "
                          "ON CONFLICT (name) DO UPDATE SET value = excluded.value");
    put.bind(1, kHeader);
    put.bind(2, s.header);
    put.exec();
    return {};
  } catch (const std::exception& e) {
    return Error{std::string("write print settings: ") + e.what()};
  }
}

}  // namespace corvane::print
