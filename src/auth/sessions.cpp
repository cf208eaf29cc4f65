/*
 * Keeps sign-in sessions in the sessions table, keyed by the SHA-256 of each token, with
 * per-process last-use times and end watchers alongside. Start makes a token and stores its
 * digest. Resolve hashes a presented token and joins it with its operator. It then judges the idle
 * and total limits against the newer of the stored and in-memory last use. End, EndForOperator and
 * Sweep delete rows and hand the ended keys to Ended, which clears last_use_ and fires and removes
 * the watchers that OnEnd registered.
 */
#include "auth/sessions.h"

#include <SQLiteCpp/Statement.h>
#include <sodium.h>

#include <array>
#include <cstring>
#include <exception>
#include <utility>

#include "common/hex.h"
#include "common/log.h"
#include "db/db.h"

namespace corvane::auth {
namespace {

// 32 random bytes make 256 bits; unpadded base64url needs ceil(256 / 6) = 43 characters, which is
// kTokenChars.
constexpr std::size_t kTokenBytes = 32;
// A token is exactly this long; anything else is not looked up.
constexpr std::size_t kTokenChars = 43;
// Stored time of last use is refreshed when it is this old.
constexpr std::int64_t kLastUseWriteSeconds = 60;

using Digest = std::array<unsigned char, crypto_hash_sha256_BYTES>;

// Hashes the token's text as sent, not its decoded bytes; every statement matches rows on this
// 32-byte digest.
Digest TokenHash(std::string_view token) {
  Digest d{};
  crypto_hash_sha256(d.data(), reinterpret_cast<const unsigned char*>(token.data()), token.size());
  return d;
}

// 64 hex characters; the key for last_use_, watchers_ and SignedIn::key.
std::string KeyOf(const Digest& d) {
  return HexEncode(d.data(), d.size());
}

// KeyOf's inverse, as a blob for a statement.
std::string BlobOfKey(const std::string& key) {
  // A key that is not valid hex becomes an empty blob.
  return HexDecode(key).value_or(std::string());
}

void LogFailure(std::string_view what, const std::exception& e) {
  Log("sessions: " + std::string(what) + ": " + e.what());
}

}  // namespace

std::int64_t UnixNow() {
  return std::chrono::duration_cast<std::chrono::seconds>(
             std::chrono::system_clock::now().time_since_epoch())
      .count();
}

SessionStore::SessionStore(db::Database& db, SessionLimits limits, UnixClock now)
    : db_(db), limits_(limits), now_(std::move(now)) {
  // Start draws random bytes, so libsodium must be ready first; failure stops the process.
  if (sodium_init() < 0) Fatal("libsodium failed to initialise");
}

// Clears the flag that live Watch handles share, so their destructors skip Forget.
SessionStore::~SessionStore() {
  *alive_ = false;
}

Result<std::string> SessionStore::Start(std::int64_t operator_id) {
  std::array<unsigned char, kTokenBytes> random{};
  randombytes_buf(random.data(), random.size());
  std::array<char, sodium_base64_ENCODED_LEN(kTokenBytes, sodium_base64_VARIANT_URLSAFE_NO_PADDING)>
      text{};
  sodium_bin2base64(text.data(), text.size(), random.data(), random.size(),
                    sodium_base64_VARIANT_URLSAFE_NO_PADDING);
  // The random bytes and the encoded buffer are zeroed, leaving the token only in the returned
  // string.
  sodium_memzero(random.data(), random.size());
  std::string token(text.data());
  sodium_memzero(text.data(), text.size());

  const Digest digest = TokenHash(token);
  const std::int64_t now = now_();
  try {
    SQLite::Statement insert(
        db_.Sql(),
        "INSERT INTO sessions (token_hash, operator_id, created, last_used) VALUES (?, ?, ?, ?)");
    insert.bind(1, digest.data(), static_cast<int>(digest.size()));
    insert.bind(2, operator_id);
    insert.bind(3, now);
    insert.bind(4, now);
    insert.exec();
  } catch (const std::exception& e) {
    return Error{std::string("start session: ") + e.what()};
  }
  // Seeds the in-memory last use so an early Resolve needs no write.
  last_use_[KeyOf(digest)] = now;
  return token;
}

std::int64_t SessionStore::LastUse(const std::string& key, std::int64_t stored) const {
  const auto it = last_use_.find(key);
  // The later of the two wins: stored 1000 and in memory 1045 give 1045.
  return it != last_use_.end() && it->second > stored ? it->second : stored;
}

std::optional<SignedIn> SessionStore::Resolve(std::string_view token) {
  // A 42- or 44-character string returns nothing without hashing or querying.
  if (token.size() != kTokenChars) return std::nullopt;
  const Digest digest = TokenHash(token);
  std::string key = KeyOf(digest);
  const std::int64_t now = now_();
  SignedIn found;
  std::int64_t created = 0;
  std::int64_t stored_use = 0;
  try {
    // Prepared once: every request with a cookie runs it. Reset as soon as
    // its row is read, so that it holds no read snapshot of the database.
    if (!resolve_query_) {
      resolve_query_ = std::make_unique<SQLite::Statement>(
          db_.Sql(),
          "SELECT s.created, s.last_used, o.id, o.name, o.role, o.created, "
          "o.disabled FROM sessions s JOIN operators o ON o.id = s.operator_id "
          "WHERE s.token_hash = ?");
    }
    SQLite::Statement& q = *resolve_query_;
    // Resets the statement on every way out, a throw and an early return included.
    struct ResetAfter {
      SQLite::Statement& q;
      ~ResetAfter() { q.tryReset(); }
    } reset_after{q};
    q.tryReset();
    q.bind(1, digest.data(), static_cast<int>(digest.size()));
    if (!q.executeStep()) {
      // No row: the session is gone, so its in-memory time goes too.
      last_use_.erase(key);
      return std::nullopt;
    }
    created = q.getColumn(0).getInt64();
    stored_use = q.getColumn(1).getInt64();
    found.op.id = q.getColumn(2).getInt64();
    found.op.name = q.getColumn(3).getString();
    // A role string ParseRole does not know is treated as a seller.
    found.op.role = ParseRole(q.getColumn(4).getString()).value_or(Role::kSeller);
    found.op.created = q.getColumn(5).getInt64();
    found.op.disabled = q.getColumn(6).getInt() != 0;
  } catch (const std::exception& e) {
    LogFailure("look up", e);
    return std::nullopt;
  }
  const std::int64_t last = LastUse(key, stored_use);
  // With a 12-hour idle limit (43200 s), last use 1000 and now 44200 give 43200, so the session
  // ends; End deletes it and tells its watchers.
  if (found.op.disabled || now - last >= limits_.idle.count() ||
      now - created >= limits_.max.count()) {
    End(token);
    return std::nullopt;
  }
  // Recorded before the throttled write below, so the idle check always sees this use.
  last_use_[key] = now;
  // Stored 1000: a request at 1030 writes nothing, one at 1060 writes 1060.
  if (now - stored_use >= kLastUseWriteSeconds) {
    try {
      SQLite::Statement touch(db_.Sql(), "UPDATE sessions SET last_used = ? WHERE token_hash = ?");
      touch.bind(1, now);
      touch.bind(2, digest.data(), static_cast<int>(digest.size()));
      touch.exec();
    } catch (const std::exception& e) {
      // A failed write is only logged; the session still resolves.
      LogFailure("record use", e);
    }
  }
  found.key = std::move(key);
  return found;
}

void SessionStore::End(std::string_view token) {
  const Digest digest = TokenHash(token);
  try {
    SQLite::Statement del(db_.Sql(), "DELETE FROM sessions WHERE token_hash = ?");
    del.bind(1, digest.data(), static_cast<int>(digest.size()));
    del.exec();
  } catch (const std::exception& e) {
    LogFailure("end", e);
  }
  // Watchers are told even when the delete failed.
  Ended({KeyOf(digest)});
}

void SessionStore::EndForOperator(std::int64_t operator_id) {
  std::vector<std::string> keys;
  try {
    SQLite::Statement del(db_.Sql(),
                          "DELETE FROM sessions WHERE operator_id = ? RETURNING token_hash");
    del.bind(1, operator_id);
    while (del.executeStep()) {
      const SQLite::Column blob = del.getColumn(0);
      Digest d{};
      // A blob that is not 32 bytes is still deleted but gives no key to notify.
      if (static_cast<std::size_t>(blob.getBytes()) != d.size()) continue;
      std::memcpy(d.data(), blob.getBlob(), d.size());
      keys.push_back(KeyOf(d));
    }
  } catch (const std::exception& e) {
    LogFailure("end for operator", e);
  }
  Ended(keys);
}

void SessionStore::Sweep() {
  const std::int64_t now = now_();
  std::vector<std::string> expired;
  try {
    // Expired keys are gathered first and deleted after the scan; the disabled flag is not checked
    // here.
    SQLite::Statement q(db_.Sql(), "SELECT token_hash, created, last_used FROM sessions");
    while (q.executeStep()) {
      const SQLite::Column blob = q.getColumn(0);
      Digest d{};
      if (static_cast<std::size_t>(blob.getBytes()) != d.size()) continue;
      std::memcpy(d.data(), blob.getBlob(), d.size());
      std::string key = KeyOf(d);
      const std::int64_t last = LastUse(key, q.getColumn(2).getInt64());
      if (now - last >= limits_.idle.count() ||
          now - q.getColumn(1).getInt64() >= limits_.max.count()) {
        expired.push_back(std::move(key));
      }
    }
    for (const std::string& key : expired) {
      SQLite::Statement del(db_.Sql(), "DELETE FROM sessions WHERE token_hash = ?");
      const std::string blob = BlobOfKey(key);
      del.bind(1, blob.data(), static_cast<int>(blob.size()));
      del.exec();
    }
  } catch (const std::exception& e) {
    LogFailure("sweep", e);
  }
  // Runs on the keys gathered so far, even when a failure stopped the deletes part way.
  Ended(expired);
}

void SessionStore::Ended(const std::vector<std::string>& keys) {
  for (const std::string& key : keys) {
    last_use_.erase(key);
    const auto it = watchers_.find(key);
    if (it == watchers_.end()) continue;
    // A callback may drop its own watch or start others; run a copy.
    std::vector<Watcher> watchers = std::move(it->second);
    watchers_.erase(it);
    for (Watcher& w : watchers) w.on_end();
  }
}

std::unique_ptr<SessionStore::Watch> SessionStore::OnEnd(const std::string& key,
                                                         std::function<void()> on_end) {
  // Ids only increase, so Forget removes just this watcher, even among several on one key.
  const std::uint64_t id = next_watcher_++;
  watchers_[key].push_back(Watcher{id, std::move(on_end)});
  return std::make_unique<Watch>(*this, key, id, alive_);
}

void SessionStore::Forget(const std::string& key, std::uint64_t id) {
  const auto it = watchers_.find(key);
  if (it == watchers_.end()) return;
  std::erase_if(it->second, [id](const Watcher& w) { return w.id == id; });
  // An empty list is removed so watchers_ holds only keys with watchers.
  if (it->second.empty()) watchers_.erase(it);
}

SessionStore::Watch::~Watch() {
  // Forgets only while the store's flag is still alive and true.
  if (const auto alive = alive_.lock(); alive && *alive) store_.Forget(key_, id_);
}

}  // namespace corvane::auth
