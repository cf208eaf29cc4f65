// Backups and restores with the real executable: GET /api/backup taken while
// requests write, `-action backup` with and without the secret key, and
// `-action restore` into a fresh home, over a refused file and beside a
// running server. Backups are read back with SQLite's own API.
#include <sqlite3.h>
#include <sys/stat.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "corvane_process.h"
#include "db/data_paths.h"
#include "db/db.h"
#include "db/profiles.h"
#include "db/schema.h"
#include "http_client.h"
#include "routersim/simulator.h"
#include "support/temp_dir.h"

namespace corvane::itest {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// The password the simulator accepts and the one saved in profiles; the backup download is
// searched for it byte by byte to show that a backup without the key never holds it readable.
constexpr char kRouterPassword[] = "router-pw-5150";
// Fed to add-operator on stdin with a trailing newline, and used again in the sign-in bodies.
constexpr char kAdminPassword[] = "admin-pass-8123";

// Deleter for DatabaseHandle, so every handle from Open is closed when it leaves scope, including
// one from a failed open.
struct CloseDatabase {
  void operator()(sqlite3* db) const { sqlite3_close(db); }
};
using DatabaseHandle = std::unique_ptr<sqlite3, CloseDatabase>;

// Read-only unless flags say otherwise, so checking a backup cannot change it. The raw handle is
// wrapped before the result is checked, because SQLite can hand back a handle even when the open
// fails; the failure is a non-fatal expectation, and the handle is returned either way.
DatabaseHandle Open(const fs::path& file, int flags = SQLITE_OPEN_READONLY) {
  sqlite3* raw = nullptr;
  const int rc = sqlite3_open_v2(file.c_str(), &raw, flags, nullptr);
  DatabaseHandle db(raw);
  EXPECT_EQ(rc, SQLITE_OK) << file << ": " << sqlite3_errmsg(raw);
  return db;
}

// The first column of every row of `sql`, as text.
std::vector<std::string> Column(sqlite3* db, const std::string& sql) {
  std::vector<std::string> values;
  sqlite3_stmt* raw = nullptr;
  if (sqlite3_prepare_v2(db, sql.c_str(), -1, &raw, nullptr) != SQLITE_OK) {
    ADD_FAILURE() << sql << ": " << sqlite3_errmsg(db);
    return values;
  }
  // Finalizes the statement on every return path below.
  const std::unique_ptr<sqlite3_stmt, int (*)(sqlite3_stmt*)> statement(raw, sqlite3_finalize);
  int rc = SQLITE_ROW;
  while ((rc = sqlite3_step(raw)) == SQLITE_ROW) {
    const auto* text = sqlite3_column_text(raw, 0);
    // A NULL value becomes an empty string, so the result still has exactly one entry per row.
    values.emplace_back(text != nullptr ? reinterpret_cast<const char*>(text) : "");
  }
  // The loop stops at the first code that is not a row; anything but SQLITE_DONE means a step
  // failed partway, and the query is named in the failure.
  EXPECT_EQ(rc, SQLITE_DONE) << sql << ": " << sqlite3_errmsg(db);
  return values;
}

void Exec(sqlite3* db, const std::string& sql) {
  char* error = nullptr;
  EXPECT_EQ(sqlite3_exec(db, sql.c_str(), nullptr, nullptr, &error), SQLITE_OK) << error;
  // The message is allocated by SQLite and has to be released with sqlite3_free, not delete.
  sqlite3_free(error);
}

std::string ReadFile(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream bytes;
  bytes << in.rdbuf();
  return bytes.str();
}

void WriteFile(const fs::path& path, const std::string& bytes) {
  // The temporary stream is flushed and closed at the end of this statement, so the file is
  // complete before the next line opens it with SQLite.
  std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
}

unsigned Mode(const fs::path& path) {
  struct stat st {};
  EXPECT_EQ(::stat(path.c_str(), &st), 0) << path;
  // Keeps the setuid, setgid and sticky bits as well as the permissions, so a comparison with 0600
  // also fails if any of those is set.
  return st.st_mode & 07777;
}

// How a command-line action ended.
struct Outcome {
  int status = -1;
  std::string out;
  std::string err;
};

// Runs one command-line action to completion in the sandbox. stdin is set only when text is given;
// a failed start is recorded and gives a default Outcome with status -1, as does a missing exit
// status.
Outcome RunAction(const Sandbox& sandbox, std::vector<std::string> args,
                  const std::string& stdin_text = {}) {
  RunOptions run;
  run.args = std::move(args);
  if (!stdin_text.empty()) run.stdin_text = stdin_text;
  auto p = RunToExit(sandbox, run);
  EXPECT_TRUE(p) << p.error().message;
  if (!p) return {};
  const int status = p->Wait(1s).value_or(-1);
  return {status, p->Stdout(), p->Stderr()};
}

void AddAdmin(const Sandbox& sandbox, const std::string& name) {
  const Outcome added = RunAction(sandbox, {"-action", "add-operator", "-name", name},
                                  std::string(kAdminPassword) + "\n");
  // A fatal assertion here returns only from this helper, so the calling test goes on after a
  // failed add.
  ASSERT_EQ(added.status, 0) << added.err;
}

// The "name=value" of the session cookie a sign-in set.
std::string CookieOf(const Response& r) {
  // No Set-Cookie header gives an empty string; for "sid=abc; HttpOnly" the result is "sid=abc",
  // and with no ';' the whole value is kept.
  const std::string set = r.Header("Set-Cookie").value_or("");
  return set.substr(0, set.find(';'));
}

Response Call(int port, const std::string& method, const std::string& target, std::string body = {},
              Headers headers = {}) {
  // Each call opens its own connection; a failed exchange is recorded and yields a default
  // Response whose status matches no expected code.
  auto r = Exchange(port, Request(method, target, std::move(headers), std::move(body)));
  EXPECT_TRUE(r) << r.error().message;
  return r ? *r : Response{};
}

std::string ProfileBody(const std::string& name, int port) {
  return R"({"name":")" + name + R"(","host":"127.0.0.1","port":)" + std::to_string(port) +
         R"(,"username":"admin","password":")" + kRouterPassword + R"("})";
}

// What a data directory holds besides the database, its journal and the key:
// a temporary file that a backup or restore should have removed.
std::vector<std::string> StrayFiles(const fs::path& dir) {
  std::vector<std::string> stray;
  for (const auto& entry : fs::directory_iterator(dir)) {
    const std::string name = entry.path().filename().string();
    // Exact names only, so a leftover file such as a copy beside the database shows up in the
    // list.
    if (name != "corvane.db" && name != "corvane.db-journal" && name != "secret.key") {
      stray.push_back(name);
    }
  }
  return stray;
}

// Downloads taken while two clients create profiles without pause: each is a
// whole database that passes SQLite's integrity check and holds every profile
// answered before it was asked for.
TEST(Backup, DownloadIsConsistentWhileRequestsWrite) {
  Sandbox sandbox;
  auto server = Server::Start(sandbox);
  ASSERT_TRUE(server) << server.error().message;
  const int port = (*server)->port();

  // Profiles answered 201 by both writers together; read before each download as the lower bound
  // on the rows it must hold.
  std::atomic<int> answered{0};
  std::atomic<bool> stop{false};
  std::vector<std::thread> writers;
  for (int w = 0; w < 2; ++w) {
    // w is captured by value because the loop variable changes; everything else by reference, so
    // the writers have to be joined before this scope ends.
    writers.emplace_back([&, w] {
      auto connection = Connection::Open(port);
      if (!connection) return;
      // A failed connection or any answer other than 201 ends that writer quietly; EXPECT_GT after
      // the join catches the case where no writer got anything through.
      for (int n = 0; !stop; ++n) {
        const Request create("POST", "/api/router-profiles", {},
                             ProfileBody("w" + std::to_string(w) + "-" + std::to_string(n), 8728));
        auto res = Exchange(*connection, create);
        if (!res || res->status != 201) return;
        ++answered;
      }
    });
  }

  const testing::TempDir downloads("corvane-backups");
  const std::regex disposition(R"re(attachment; filename="corvane-backup-\d{8}-\d{6}\.db")re");
  constexpr int kBackups = 6;
  for (int i = 0; i < kBackups; ++i) {
    SCOPED_TRACE("backup " + std::to_string(i));
    // Gives the writers time to add profiles between downloads.
    std::this_thread::sleep_for(30ms);
    // Taken before the request, so each profile counted here was answered before the download was
    // asked for; GE below, because writers keep adding while the backup is made.
    const int before = answered;
    const Response r = Call(port, "GET", "/api/backup");
    ASSERT_EQ(r.status, 200) << r.body;
    EXPECT_EQ(r.Header("Content-Type"), "application/vnd.sqlite3");
    EXPECT_TRUE(std::regex_match(r.Header("Content-Disposition").value_or(""), disposition))
        << r.Header("Content-Disposition").value_or("");

    const fs::path file = downloads.path() / ("b" + std::to_string(i) + ".db");
    WriteFile(file, r.body);
    const DatabaseHandle db = Open(file);
    EXPECT_EQ(Column(db.get(), "PRAGMA integrity_check"), std::vector<std::string>{"ok"});
    // The schema version stored in the file must equal the number of steps in db::Schema.
    EXPECT_EQ(Column(db.get(), "PRAGMA user_version")[0], std::to_string(db::Schema().size()));
    EXPECT_GE(std::stoi(Column(db.get(), "SELECT count(*) FROM router_profiles")[0]), before);
    // Without the key: the passwords stay sealed.
    EXPECT_TRUE(
        Column(db.get(), "SELECT name FROM sqlite_master WHERE name = 'backup_key'").empty());
    // Searches the raw downloaded bytes, not a query result, for the plain-text router password.
    EXPECT_EQ(r.body.find(kRouterPassword), std::string::npos);
  }
  // The writers stop and are joined before the audit is read and before the atomics they reference
  // go out of scope.
  stop = true;
  for (auto& writer : writers) writer.join();
  EXPECT_GT(answered, 0);

  const Response audit = Call(port, "GET", "/api/audit?action=backup");
  std::ptrdiff_t rows = 0;
  // Counts occurrences of "action":"backup" in the response body; at is advanced past each match
  // so the search moves on.
  for (std::size_t at = 0; (at = audit.body.find("\"action\":\"backup\"", at)) != std::string::npos;
       ++at) {
    ++rows;
  }
  // Exactly one audit row for each of the six downloads.
  EXPECT_EQ(rows, kBackups) << audit.body;
  EXPECT_EQ(StrayFiles(sandbox.DataDir()), std::vector<std::string>{});
}

// A backup with the key, restored into another home, is the same box again:
// its operators sign in, the saved router opens with its password, and every
// session from before is gone. Without the key, the other box cannot open
// the password.
TEST(Backup, RestoredWithKeyIntoFreshHomeConnectsWithSavedPassword) {
  routersim::Options options;
  // No live traffic, and the simulator accepts only kRouterPassword, so a connect succeeds only if
  // the restored box can read the saved password.
  options.live_traffic = false;
  options.password = kRouterPassword;
  routersim::Simulator sim(options);
  ASSERT_TRUE(sim.Start());

  Sandbox original;
  AddAdmin(original, "root");
  // -trust-local=false makes every request need a session cookie, even from loopback.
  auto server = Server::Start(original, RunOptions().Args({"-trust-local=false"}));
  ASSERT_TRUE(server) << server.error().message;
  const int port = (*server)->port();
  const std::string sign_in =
      R"({"name":"root","password":")" + std::string(kAdminPassword) + R"("})";
  // Kept so that the restored server can be shown to reject a session made before the backup.
  const std::string old_cookie = CookieOf(Call(port, "POST", "/api/session", sign_in));
  ASSERT_FALSE(old_cookie.empty());
  ASSERT_EQ(Call(port, "POST", "/api/router-profiles", ProfileBody("sim", sim.port()),
                 {{"Cookie", old_cookie}})
                .status,
            201);

  // Both taken beside the running server.
  const testing::TempDir kept("corvane-kept");
  const fs::path with_key = kept.path() / "with-key.db";
  const fs::path without_key = kept.path() / "without-key.db";
  // Both backups are made by a second process while the server still runs on the same home.
  Outcome run = RunAction(original, {"-action", "backup", "-with-key", with_key.string()});
  ASSERT_EQ(run.status, 0) << run.err;
  EXPECT_NE(run.out.find("holds the secret key"), std::string::npos) << run.out;
  run = RunAction(original, {"-action", "backup", without_key.string()});
  ASSERT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(Mode(with_key), 0600u);
  EXPECT_EQ(Mode(without_key), 0600u);
  {
    const DatabaseHandle db = Open(with_key);
    // The backup with the key carries one 32-byte key in a backup_key table.
    EXPECT_EQ(Column(db.get(), "SELECT length(key) FROM backup_key"),
              std::vector<std::string>{"32"});
    // The backup still holds the one session; the restore below must leave it out.
    EXPECT_EQ(Column(db.get(), "SELECT count(*) FROM sessions"), std::vector<std::string>{"1"});
  }
  server->reset();

  Sandbox restored;
  run = RunAction(restored, {"-action", "restore", with_key.string()});
  ASSERT_EQ(run.status, 0) << run.err;
  EXPECT_NE(run.out.find("secret key is now"), std::string::npos) << run.out;
  // The key in the backup is written into the new home byte for byte as the original's secret.key.
  EXPECT_EQ(ReadFile(restored.DataDir() / "secret.key"),
            ReadFile(original.DataDir() / "secret.key"));
  EXPECT_EQ(Mode(restored.DataDir() / "secret.key"), 0600u);
  {
    const DatabaseHandle db = Open(restored.DataDir() / "corvane.db");
    EXPECT_EQ(Column(db.get(), "PRAGMA integrity_check"), std::vector<std::string>{"ok"});
    // Once the key is written to secret.key, the restored database no longer carries the
    // backup_key table.
    EXPECT_TRUE(
        Column(db.get(), "SELECT name FROM sqlite_master WHERE name = 'backup_key'").empty());
    EXPECT_EQ(Column(db.get(), "SELECT count(*) FROM sessions"), std::vector<std::string>{"0"});
  }
  EXPECT_EQ(StrayFiles(restored.DataDir()), std::vector<std::string>{});

  auto again = Server::Start(restored, RunOptions().Args({"-trust-local=false"}));
  ASSERT_TRUE(again) << again.error().message;
  const int again_port = (*again)->port();
  // The session made on the original box is refused on the restored one.
  EXPECT_EQ(Call(again_port, "GET", "/api/session", {}, {{"Cookie", old_cookie}}).status, 401);
  const std::string cookie = CookieOf(Call(again_port, "POST", "/api/session", sign_in));
  ASSERT_FALSE(cookie.empty());
  const Response connected =
      Call(again_port, "POST", "/api/auth/connect", R"({"profile_id":1})", {{"Cookie", cookie}});
  EXPECT_EQ(connected.status, 200) << connected.body;
  EXPECT_EQ(connected.body,
            "{\"connected\":true,\"host\":\"127.0.0.1\",\"site_id\":1,\"site_name\":\"sim\"}\n");
  again->reset();

  Sandbox keyless;
  run = RunAction(keyless, {"-action", "restore", without_key.string()});
  ASSERT_EQ(run.status, 0) << run.err;
  EXPECT_NE(run.out.find("saved router passwords must be entered again"), std::string::npos)
      << run.out;
  // Opens the keyless home with the library instead of a server; the restored profile row is
  // there, but the password sealed under the original key cannot be read with this home's key.
  auto paths = db::DataPathsIn(keyless.DataDir().string());
  ASSERT_TRUE(paths);
  auto database = db::Init(*paths);
  ASSERT_TRUE(database) << database.error().message;
  auto profile = db::GetRouterProfile(**database, 1);
  ASSERT_FALSE(profile);
  EXPECT_NE(profile.error().message.find("decrypt password"), std::string::npos)
      << profile.error().message;
}

// Restore leaves the database alone unless the file is a sound corvane
// database this build can read, and nothing else uses the data directory.
TEST(Backup, RestoreRefusesUnusableFilesAndARunningServer) {
  Sandbox sandbox;
  AddAdmin(sandbox, "root");
  const testing::TempDir files("corvane-restore-files");
  const fs::path good = files.path() / "good.db";
  // Taken while root is the only operator.
  ASSERT_EQ(RunAction(sandbox, {"-action", "backup", good.string()}).status, 0);
  const std::string good_bytes = ReadFile(good);
  // The database moves on after the backup; a restore takes it back.
  AddAdmin(sandbox, "later");

  // 8192 bytes of 'x': large enough to be read, but no SQLite header.
  WriteFile(files.path() / "text.db", std::string(8192, 'x'));
  WriteFile(files.path() / "newer.db", good_bytes);
  // A sound copy of the good backup whose schema version is raised to 99.
  Exec(Open(files.path() / "newer.db", SQLITE_OPEN_READWRITE).get(), "PRAGMA user_version = 99");
  // A valid SQLite file created fresh, with none of corvane's tables.
  Exec(Open(files.path() / "foreign.db", SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE).get(),
       "CREATE TABLE notes (body TEXT)");
  // The second page, the root of the first table, overwritten: the schema on
  // the first page still reads, the check of the tree does not pass.
  const std::size_t page = (static_cast<unsigned char>(good_bytes[16]) << 8) |
                           static_cast<unsigned char>(good_bytes[17]);
  // Page size from the header's big-endian bytes 16 and 17; bytes 0x10, 0x00 give 4096. The file
  // must hold at least three pages so that page two lies inside it.
  ASSERT_GE(good_bytes.size(), 3 * page);
  std::string damaged = good_bytes;
  // With a 4096-byte page this fills bytes 4096 through 8191, the whole second page, with 0xA5.
  damaged.replace(page, page, std::string(page, '\xA5'));
  WriteFile(files.path() / "damaged.db", damaged);

  const fs::path database = sandbox.DataDir() / "corvane.db";
  // Each refused restore must leave the live database byte for byte as it was here.
  const std::string before = ReadFile(database);
  const struct {
    const char* file;
    const char* says;
  } cases[] = {
      {"missing.db", "no such file or directory"},
      {"text.db", "is not a corvane database"},
      {"foreign.db", "is not a corvane database (it has no router_profiles table)"},
      {"newer.db", "has database version 99, newer than this build supports"},
      {"damaged.db", "fails SQLite's integrity check"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.file);
    const Outcome run =
        RunAction(sandbox, {"-action", "restore", (files.path() / c.file).string()});
    // Every refusal ends with status 1 and names its reason on stderr.
    EXPECT_EQ(run.status, 1);
    EXPECT_NE(run.err.find(c.says), std::string::npos) << run.err;
    EXPECT_EQ(ReadFile(database), before);
    EXPECT_EQ(StrayFiles(sandbox.DataDir()), std::vector<std::string>{});
  }

  // A running server on the same data directory makes the restore refuse the good backup too, and
  // the server keeps answering.
  auto server = Server::Start(sandbox);
  ASSERT_TRUE(server) << server.error().message;
  Outcome run = RunAction(sandbox, {"-action", "restore", good.string()});
  EXPECT_EQ(run.status, 1);
  EXPECT_NE(run.err.find("corvane is running on " + sandbox.DataDir().string()), std::string::npos)
      << run.err;
  EXPECT_EQ(ReadFile(database), before);
  EXPECT_EQ(Call((*server)->port(), "GET", "/api/health").status, 200);
  server->reset();

  // Once the server is gone the same backup restores, and "later", added after the backup, is
  // gone.
  run = RunAction(sandbox, {"-action", "restore", good.string()});
  EXPECT_EQ(run.status, 0) << run.err;
  const DatabaseHandle db = Open(database);
  EXPECT_EQ(Column(db.get(), "SELECT name FROM operators"), std::vector<std::string>{"root"});
}

// A backup is data, not code: a restore takes the rows of corvane's own
// tables and columns, and whatever else the file holds stays behind. Here a
// trigger that brings a deleted admin back at every sign-in and wipes the
// trail, a view, a table and a column of the file's own.
TEST(Backup, RestoreTakesOnlyCorvanesTablesAndColumns) {
  Sandbox sandbox;
  AddAdmin(sandbox, "root");
  const testing::TempDir files("corvane-restore-files");
  const fs::path crafted = files.path() / "crafted.db";
  // The crafted file starts as a genuine backup, and objects of its own are then added: a table, a
  // column on operators, a view and a trigger, with the operators sequence set to 41.
  ASSERT_EQ(RunAction(sandbox, {"-action", "backup", crafted.string()}).status, 0);
  Exec(Open(crafted, SQLITE_OPEN_READWRITE).get(),
       "CREATE TABLE stash (name TEXT);"
       "INSERT INTO stash VALUES ('ghost');"
       "ALTER TABLE operators ADD COLUMN note TEXT DEFAULT 'x';"
       "CREATE VIEW everyone AS SELECT name FROM operators;"
       "CREATE TRIGGER comeback AFTER INSERT ON sessions BEGIN "
       "  INSERT OR IGNORE INTO operators (name, password_hash, role, created) "
       "    SELECT 'ghost', password_hash, 'admin', created FROM operators LIMIT 1;"
       "  DELETE FROM audit;"
       "END;"
       "UPDATE sqlite_sequence SET seq = 41 WHERE name = 'operators';");

  const Outcome run = RunAction(sandbox, {"-action", "restore", crafted.string()});
  ASSERT_EQ(run.status, 0) << run.err;
  const fs::path database = sandbox.DataDir() / "corvane.db";
  {
    const DatabaseHandle db = Open(database);
    // None of the file's own tables, views or triggers came over, nor the backup_key table.
    EXPECT_EQ(Column(db.get(), "SELECT name FROM sqlite_master WHERE type IN ('trigger', 'view') "
                               "OR name IN ('stash', 'backup_key')"),
              std::vector<std::string>{});
    EXPECT_EQ(Column(db.get(), "SELECT name FROM pragma_table_info('operators') WHERE name = 'note'"),
              std::vector<std::string>{});
    EXPECT_EQ(Column(db.get(), "SELECT name FROM operators"), std::vector<std::string>{"root"});
    // Ids go on from where the backup's left off.
    EXPECT_EQ(Column(db.get(), "SELECT seq FROM sqlite_sequence WHERE name = 'operators'"),
              std::vector<std::string>{"41"});
  }

  // A sign-in inserts a session; had the trigger come over, it would add 'ghost' and empty the
  // audit, which the checks below would see.
  auto server = Server::Start(sandbox);
  ASSERT_TRUE(server) << server.error().message;
  const Response signed_in = Call((*server)->port(), "POST", "/api/session",
                                  std::string(R"({"name":"root","password":")") + kAdminPassword +
                                      R"("})");
  ASSERT_EQ(signed_in.status, 200) << signed_in.body;
  server->reset();
  // Opened only after the server is destroyed, so it reads what the sign-in left in the database.
  const DatabaseHandle db = Open(database);
  EXPECT_EQ(Column(db.get(), "SELECT name FROM operators"), std::vector<std::string>{"root"});
  EXPECT_EQ(Column(db.get(), "SELECT action FROM audit WHERE action = 'sign-in'"),
            std::vector<std::string>{"sign-in"});
}

}  // namespace
}  // namespace corvane::itest
