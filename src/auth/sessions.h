// Sign-in sessions. The browser holds a random token in a cookie; the store
// keeps only the token's SHA-256, so neither the file nor its backups can be
// replayed, and a restart or a self-update keeps everyone signed in. A session
// ends when it is signed out, after a time unused, after a time in all, and
// when its operator is disabled, deleted or given a new password; whoever
// watches it (an open terminal, a statistics stream) is told.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "auth/operators.h"
#include "common/result.h"

namespace SQLite {  // NOLINT(readability-identifier-naming): the library's own name
class Statement;
}

namespace corvane::db {
class Database;
}

namespace corvane::auth {

struct SessionLimits {
  std::chrono::seconds idle = std::chrono::hours(12);
  std::chrono::seconds max = std::chrono::hours(7 * 24);
};

// A session that is in force, and its operator as the store has it now.
struct SignedIn {
  std::string key;  // the token's hash in hex: names the session, never sent out
  Operator op;
};

// The current time in Unix seconds; tests pass their own clock.
using UnixClock = std::function<std::int64_t()>;
std::int64_t UnixNow();

class SessionStore {
 public:
  SessionStore(db::Database& db, SessionLimits limits, UnixClock now = UnixNow);
  ~SessionStore();
  SessionStore(const SessionStore&) = delete;
  SessionStore& operator=(const SessionStore&) = delete;

  // A new session; the result is the token for the cookie (43 characters of
  // unpadded base64url, 256 random bits).
  Result<std::string> Start(std::int64_t operator_id);

  // The session a cookie's token names, when it is in force and its operator
  // exists and is enabled. Marks it used: the stored time of last use is
  // written at most once a minute per session.
  std::optional<SignedIn> Resolve(std::string_view token);

  // Signing out.
  void End(std::string_view token);
  // Every session of the operator (disabled, deleted, new password).
  void EndForOperator(std::int64_t operator_id);
  // Ends the sessions that ran out of time; the server calls it every minute.
  void Sweep();

  // Calls `on_end` once when the session `key` ends, for as long as the
  // returned handle lives.
  class Watch;
  [[nodiscard]] std::unique_ptr<Watch> OnEnd(const std::string& key, std::function<void()> on_end);

 private:
  struct Watcher {
    std::uint64_t id;
    std::function<void()> on_end;
  };
  void Ended(const std::vector<std::string>& keys);
  void Forget(const std::string& key, std::uint64_t id);
  // The last use of a session as far as this process knows it.
  std::int64_t LastUse(const std::string& key, std::int64_t stored) const;

  db::Database& db_;
  SessionLimits limits_;
  UnixClock now_;
  // Last use seen by this process, per session key; ahead of the stored one
  // by up to a minute.
  std::unordered_map<std::string, std::int64_t> last_use_;
  std::map<std::string, std::vector<Watcher>> watchers_;
  std::uint64_t next_watcher_ = 1;
  // Watches outlive the store only by mistake; they check this first.
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
  // Resolve's query, prepared on first use.
  std::unique_ptr<SQLite::Statement> resolve_query_;
};

class SessionStore::Watch {
 public:
  Watch(SessionStore& store, std::string key, std::uint64_t id, std::weak_ptr<bool> alive)
      : store_(store), key_(std::move(key)), id_(id), alive_(std::move(alive)) {}
  ~Watch();
  Watch(const Watch&) = delete;
  Watch& operator=(const Watch&) = delete;

 private:
  SessionStore& store_;
  std::string key_;
  std::uint64_t id_;
  std::weak_ptr<bool> alive_;
};

}  // namespace corvane::auth
