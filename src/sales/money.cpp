/*
 * Validates, reads and writes the operator's single currency, kept as three name/value rows in the
 * settings table. CurrencyProblem is the one gate for both directions: WriteCurrency refuses to
 * store a currency that fails it, and ReadCurrency replaces whatever fails it with the default
 * Currency instead of returning an error. Database failures surface as errors, prefixed with the
 * operation that hit them.
 */
#include "sales/money.h"

#include <SQLiteCpp/Statement.h>
#include <SQLiteCpp/Transaction.h>

#include <exception>

#include "common/utf8.h"
#include "db/db.h"

namespace corvane::sales {

namespace {

constexpr const char* kCode = "currency_code";
constexpr const char* kSymbol = "currency_symbol";
constexpr const char* kDecimals = "currency_decimals";

}  // namespace

// An empty code skips the letter check, so "no currency set" is valid; "usd" or "USDT" fail it.
std::optional<std::string> CurrencyProblem(const Currency& c) {
  if (!c.code.empty()) {
    bool letters = c.code.size() == 3;
    for (char ch : c.code) letters = letters && ch >= 'A' && ch <= 'Z';
    if (!letters) return "currency code must be three capital letters, such as USD";
  }
  // Size is counted in bytes, so a multibyte symbol uses several of its eight; a symbol that
  // ToValidUtf8 would change is not valid UTF-8.
  if (c.symbol.size() > 8 || ToValidUtf8(c.symbol) != c.symbol) {
    return "currency symbol must be at most 8 bytes of text";
  }
  // Unsigned bytes keep UTF-8 continuation bytes (0x80 and above) from looking negative; only
  // ASCII control bytes and DEL are refused.
  for (unsigned char ch : c.symbol) {
    if (ch < 0x20 || ch == 0x7f) return "currency symbol must be at most 8 bytes of text";
  }
  if (c.decimals < 0 || c.decimals > kMaxDecimals) {
    return "currency decimals must be between 0 and " + std::to_string(kMaxDecimals);
  }
  return std::nullopt;
}

Result<Currency> ReadCurrency(db::Database& db) {
  try {
    Currency c;
    SQLite::Statement q(db.Sql(), "SELECT name, value FROM settings WHERE name IN (?, ?, ?)");
    q.bind(1, kCode);
    q.bind(2, kSymbol);
    q.bind(3, kDecimals);
    // Names that are absent leave their defaults, so an empty settings table yields the default
    // Currency.
    while (q.executeStep()) {
      const std::string name = q.getColumn(0).getString();
      std::string value = q.getColumn(1).getString();
      if (name == kCode) {
        c.code = std::move(value);
      } else if (name == kSymbol) {
        c.symbol = std::move(value);
      } else if (name == kDecimals) {
        // Only a one-character value is read, as a digit; "2" gives 2, while "" or "12" give 0,
        // and a non-digit gives a value outside 0 to kMaxDecimals that the check below rejects.
        c.decimals = value.size() == 1 ? value[0] - '0' : 0;
      }
    }
    // A stored value that breaks the rules makes the whole currency fall back to the default, not
    // just the bad field.
    if (CurrencyProblem(c)) return Currency{};
    return c;
  } catch (const std::exception& e) {
    return Error{std::string("read currency: ") + e.what()};
  }
}

Status WriteCurrency(db::Database& db, const Currency& c) {
  if (auto problem = CurrencyProblem(c)) return Error{*problem, ErrorKind::kInvalidInput};
  try {
    // All three rows change together: an exception before commit leaves the transaction
    // uncommitted, and SQLiteCpp rolls it back when it is destroyed.
    SQLite::Transaction tx(db.Sql());
    SQLite::Statement put(db.Sql(),
                          "INSERT INTO settings (name, value) VALUES (?, ?) "
                          "ON CONFLICT (name) DO UPDATE SET value = excluded.value");
    for (const auto& [name, value] : {std::pair{kCode, c.code}, std::pair{kSymbol, c.symbol},
                                      std::pair{kDecimals, std::to_string(c.decimals)}}) {
      put.bind(1, name);
      put.bind(2, value);
      put.exec();
      // reset lets the same prepared statement run again with the next pair's bindings.
      put.reset();
    }
    tx.commit();
    return {};
  } catch (const std::exception& e) {
    return Error{std::string("write currency: ") + e.what()};
  }
}

}  // namespace corvane::sales
