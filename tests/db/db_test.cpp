/*
 * Exercises the storage layer against real files. It covers where the data directory and its files
 * go and with what modes, the key file and sealed router passwords, and profile creation, listing,
 * lookup, update and deletion. It also covers cleanup of half-written staged files, Refresh, the
 * numbered schema steps with a copy kept of each version left, and the site, TLS pin and SSH host
 * key tables. DbTest gives each test an empty temporary tree with HOME inside it. Open calls Init,
 * which creates the directory, key and database and applies the given steps, and returns null on
 * failure. SchemaTest adds steps of its own and reads files directly through SQLite.
 */
#include <SQLiteCpp/Statement.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "db/backup.h"
#include "db/data_paths.h"
#include "db/db.h"
#include "db/profiles.h"
#include "db/schema.h"
#include "db/sites.h"
#include "db/ssh_host_keys.h"
#include "db/staged_file.h"
#include "db/tls_pins.h"

namespace corvane::db {
namespace {

namespace fs = std::filesystem;
using models::RouterProfile;

// Works in a not-yet-existing data directory inside a fresh temporary tree, so
// every test starts from a first run. HOME points into the tree too, so that
// nothing reaches the real one; the old HOME is restored afterwards.
class DbTest : public ::testing::Test {
 protected:
  // mkdtemp fills in the XXXXXX in place, hence the writable buffer. HOME is set to users/op below
  // the new root, a path that does not exist yet, so a first run must create its missing parents
  // too.
  void SetUp() override {
    std::string tmpl = (fs::temp_directory_path() / "corvane-db-XXXXXX").string();
    ASSERT_NE(::mkdtemp(tmpl.data()), nullptr);
    root_ = tmpl;
    if (const char* old = std::getenv("HOME")) old_home_ = old;
    home_ = root_ / "users" / "op";
    SetHome(home_.string());
  }
  // HOME goes back before the tree is removed. The error_code overload keeps a failed removal from
  // throwing during teardown.
  void TearDown() override {
    if (old_home_) {
      ::setenv("HOME", old_home_->c_str(), 1);
    } else {
      ::unsetenv("HOME");
    }
    std::error_code ec;
    fs::remove_all(root_, ec);
  }

  static void SetHome(const std::string& home) { ::setenv("HOME", home.c_str(), 1); }

  // Built from home_ directly, not through DefaultDataDir, so tests do not rely on the code under
  // test to find the directory.
  fs::path DataDir() const { return home_ / ".tamberly"; }
  fs::path DatabaseFile() const { return DataDir() / "corvane.db"; }

  // On failure, a test failure is recorded and an empty DataPaths returned, so the test reaches
  // its own assertions instead of dereferencing an error.
  static DataPaths PathsIn(const fs::path& dir) {
    auto paths = DataPathsIn(dir.string());
    EXPECT_TRUE(paths) << paths.error().message;
    return paths ? *paths : DataPaths{};
  }
  DataPaths Paths() const { return PathsIn(DataDir()); }

  // Defaults to every step of today's schema. SchemaTest passes shorter or longer step lists to
  // stand for older and newer builds.
  std::unique_ptr<Database> Open(std::span<const Migration> schema = Schema()) {
    auto db = Init(Paths(), schema);
    EXPECT_TRUE(db) << db.error().message;
    return db ? std::move(*db) : nullptr;
  }

  // The id is 0 because creation assigns one and ignores what it is given.
  static RouterProfile Profile(const std::string& name, const std::string& password = "pw") {
    return RouterProfile{.id = 0,
                         .name = name,
                         .host = "192.168.88.1",
                         .port = 8729,
                         .username = "admin",
                         .password = password,
                         .tls = true};
  }

  // Reads the password column as stored, without the decryption GetRouterProfile applies, so tests
  // can see and damage the sealed text.
  static std::string StoredPassword(Database& db, int64_t id) {
    SQLite::Statement q(db.Sql(), "SELECT password FROM router_profiles WHERE id = ?");
    q.bind(1, id);
    EXPECT_TRUE(q.executeStep());
    return q.getColumn(0).getString();
  }

  static void SetStoredPassword(Database& db, int64_t id, const std::string& value) {
    SQLite::Statement q(db.Sql(), "UPDATE router_profiles SET password = ? WHERE id = ?");
    q.bind(1, value);
    q.bind(2, id);
    q.exec();
  }

  static std::string ReadFile(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  }

  static void WriteFile(const fs::path& path, const std::string& bytes) {
    std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
  }

  // Keeps the permission, setuid, setgid and sticky bits and drops the file type, so a private
  // directory with st_mode 040700 yields 0700.
  static unsigned Mode(const fs::path& path) {
    struct stat st {};
    EXPECT_EQ(::stat(path.c_str(), &st), 0) << path;
    return st.st_mode & 07777;
  }

  // Sorted, because directory iteration order is unspecified.
  static std::vector<std::string> Names(const fs::path& dir) {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(dir)) {
      names.push_back(entry.path().filename().string());
    }
    std::sort(names.begin(), names.end());
    return names;
  }

  fs::path root_;
  fs::path home_;
  std::optional<std::string> old_home_;
};

TEST_F(DbTest, FirstRunCreatesPrivateDirectoryAndFiles) {
  auto db = Open();
  ASSERT_TRUE(db);
  EXPECT_EQ(Mode(DataDir()), 0700u);
  EXPECT_EQ(Mode(home_), 0700u) << "missing parents are created private too";
  EXPECT_EQ(Mode(DataDir() / "corvane.db"), 0600u);
  // The key is a file of its own beside the database: 32 bytes on a first run, and private like
  // the database.
  EXPECT_EQ(Mode(DataDir() / "secret.key"), 0600u);
  EXPECT_EQ(ReadFile(DataDir() / "secret.key").size(), 32u);

  auto list = ListRouterProfiles(*db);
  ASSERT_TRUE(list) << list.error().message;
  EXPECT_TRUE(list->empty());
}

TEST_F(DbTest, FirstRunLeavesNoTemporaryFiles) {
  ASSERT_TRUE(Open());
  EXPECT_EQ(Names(DataDir()), (std::vector<std::string>{"corvane.db", "secret.key"}));
  // A rollback-journal database (format versions 1), as SQLite itself creates.
  const std::string header = ReadFile(DataDir() / "corvane.db").substr(0, 20);
  ASSERT_EQ(header.size(), 20u);
  // Bytes 18 and 19 hold the write and read format versions; a WAL database would hold 2 there.
  EXPECT_EQ(header.substr(0, 16), std::string("SQLite format 3\0", 16));
  EXPECT_EQ(header[18], 1);
  EXPECT_EQ(header[19], 1);
}

// A process killed while it staged the database, the key or a backup cannot
// remove the temporary names; the next start does, and leaves alone what a
// live process stages right now and whatever else the directory holds.
TEST_F(DbTest, StartRemovesWhatAKilledStartLeftHalfMade) {
  ASSERT_TRUE(Open());
  // Three targets for StagedFile: the database, the key and a version-1 backup name.
  const std::string backup = DatabaseFile().string() + ".v1.bak";
  for (const std::string& path :
       {DatabaseFile().string(), (DataDir() / "secret.key").string(), backup}) {
    // The child ends without running a destructor, as a killed process would.
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    // Runs in the child only: stage a file, write into it, and exit 0 on success. _exit skips
    // destructors and atexit handlers, so the staged name stays on disk.
    if (child == 0) {
      auto file = StagedFile::Create(path);
      ::_exit(file && WriteAll(file->fd(), "half of it") ? 0 : 1);
    }
    int status = -1;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  }
  // Two real files plus the three staged ones.
  ASSERT_EQ(Names(DataDir()).size(), 5u) << "three left behind";

  // Staged by this still-running process and held open across the next start, which must keep it.
  auto live = StagedFile::Create(DatabaseFile().string());
  ASSERT_TRUE(live) << live.error().message;
  const std::string live_name = fs::path(live->TmpName()).filename().string();
  // These names merely begin with the database file's name. They are not staged files and must
  // survive the cleanup.
  WriteFile(DataDir() / "corvane.db.backup", "the operator's own copy");
  WriteFile(DataDir() / "corvane.db.tmp-notes", "not one of ours either");

  ASSERT_TRUE(Open());
  std::vector<std::string> expected = {"corvane.db", "corvane.db.backup", "corvane.db.tmp-notes",
                                       live_name, "secret.key"};
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(Names(DataDir()), expected);
}

// A zero-byte database file is treated like a missing one and receives the full schema instead of
// an error.
TEST_F(DbTest, EmptyDatabaseFileGetsTheSchema) {
  fs::create_directories(DataDir());
  { std::ofstream(DataDir() / "corvane.db"); }
  auto db = Open();
  ASSERT_TRUE(db);
  auto list = ListRouterProfiles(*db);
  ASSERT_TRUE(list) << list.error().message;
  EXPECT_TRUE(list->empty());
}

// Only directories the code creates are made 0700; one that already exists keeps 0755.
TEST_F(DbTest, ExistingDataDirectoryKeepsItsMode) {
  fs::create_directories(DataDir());
  ASSERT_EQ(::chmod(DataDir().c_str(), 0755), 0);
  ASSERT_TRUE(Open());
  EXPECT_EQ(Mode(DataDir()), 0755u);
}

TEST_F(DbTest, ProfilesRoundTripAndPasswordOnlyThroughGet) {
  auto db = Open();
  ASSERT_TRUE(db);
  std::vector<RouterProfile> created;
  for (const char* name : {"office", "shop", "cafe"}) {
    RouterProfile in = Profile(name, std::string("pw-") + name);
    in.id = 99;  // ignored
    auto out = CreateRouterProfile(*db, in);
    ASSERT_TRUE(out) << out.error().message;
    RouterProfile want = in;
    // Ids run 1, 2, 3 in creation order, and the returned profile carries no password.
    want.id = static_cast<int64_t>(created.size()) + 1;
    want.password.clear();
    EXPECT_EQ(*out, want);
    created.push_back(*out);
  }

  auto list = ListRouterProfiles(*db);
  ASSERT_TRUE(list) << list.error().message;
  // Listing also omits passwords, so it equals the profiles that creation returned.
  EXPECT_EQ(*list, created);

  auto got = GetRouterProfile(*db, 2);
  ASSERT_TRUE(got) << got.error().message;
  RouterProfile want = created[1];
  // Only a lookup by id gives the password back, opened from its sealed form.
  want.password = "pw-shop";
  EXPECT_EQ(*got, want);
}

// The second Open reads the same key file, which lets the sealed password open again.
TEST_F(DbTest, ReopeningKeepsProfilesAndTheirPasswords) {
  {
    auto db = Open();
    ASSERT_TRUE(db);
    ASSERT_TRUE(CreateRouterProfile(*db, Profile("r", "kept")));
  }
  auto db = Open();
  ASSERT_TRUE(db);
  auto got = GetRouterProfile(*db, 1);
  ASSERT_TRUE(got) << got.error().message;
  EXPECT_EQ(got->password, "kept");
}

// Requests share the one handle; each must get the id of its own row.
TEST_F(DbTest, ConcurrentCreatesGetDistinctIds) {
  // 4 threads × 25 creates = 100 rows. A failed create leaves a thread's list short, which the
  // size check catches. Each id must then lead back to the name and password its thread wrote, and
  // all 100 ids must differ.
  constexpr int kThreads = 4;
  constexpr int kPerThread = 25;
  auto db = Open();
  ASSERT_TRUE(db);
  std::vector<std::vector<int64_t>> ids(kThreads);
  std::vector<std::thread> threads;
  threads.reserve(kThreads);
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < kPerThread; ++i) {
        const std::string name = std::to_string(t) + "-" + std::to_string(i);
        auto p = CreateRouterProfile(*db, Profile(name, "pw-" + name));
        if (p) ids[t].push_back(p->id);
      }
    });
  }
  for (auto& th : threads) th.join();

  std::set<int64_t> seen;
  for (int t = 0; t < kThreads; ++t) {
    ASSERT_EQ(ids[t].size(), static_cast<std::size_t>(kPerThread));
    for (int i = 0; i < kPerThread; ++i) {
      const std::string name = std::to_string(t) + "-" + std::to_string(i);
      auto got = GetRouterProfile(*db, ids[t][i]);
      ASSERT_TRUE(got) << got.error().message;
      EXPECT_EQ(got->name, name);
      EXPECT_EQ(got->password, "pw-" + name);
      seen.insert(ids[t][i]);
    }
  }
  EXPECT_EQ(seen.size(), static_cast<std::size_t>(kThreads * kPerThread));
}

// The table uses AUTOINCREMENT, so after rows 1 to 3 and the deletion of 3, the next id is 4, not
// 3 again.
TEST_F(DbTest, IdsAreNotReusedAfterDeletingTheHighest) {
  auto db = Open();
  ASSERT_TRUE(db);
  for (int i = 0; i < 3; ++i) ASSERT_TRUE(CreateRouterProfile(*db, Profile("r")));
  ASSERT_TRUE(DeleteRouterProfile(*db, 3));
  auto next = CreateRouterProfile(*db, Profile("r"));
  ASSERT_TRUE(next) << next.error().message;
  EXPECT_EQ(next->id, 4);
}

TEST_F(DbTest, UnknownIds) {
  auto db = Open();
  ASSERT_TRUE(db);
  ASSERT_TRUE(CreateRouterProfile(*db, Profile("r")));
  // Deleting an absent id succeeds and changes nothing; reading that id fails.
  EXPECT_TRUE(DeleteRouterProfile(*db, 42));
  EXPECT_FALSE(GetRouterProfile(*db, 42));
  auto list = ListRouterProfiles(*db);
  ASSERT_TRUE(list);
  EXPECT_EQ(list->size(), 1u);
}

// Without a prior database, Refresh still leaves a private, empty one that opens normally.
TEST_F(DbTest, RefreshWithoutDatabaseFileLeavesEmptyDatabase) {
  auto ok = Refresh(Paths());
  ASSERT_TRUE(ok) << ok.error().message;
  EXPECT_EQ(Mode(DataDir() / "corvane.db"), 0600u);
  auto db = Open();
  ASSERT_TRUE(db);
  auto list = ListRouterProfiles(*db);
  ASSERT_TRUE(list);
  EXPECT_TRUE(list->empty());
}

// Unlike deleting rows, Refresh resets the id counter, so the next profile is 1 again. The key
// file is kept byte for byte.
TEST_F(DbTest, RefreshDropsProfilesRestartsIdsAndKeepsKey) {
  {
    auto db = Open();
    ASSERT_TRUE(db);
    ASSERT_TRUE(CreateRouterProfile(*db, Profile("a")));
    ASSERT_TRUE(CreateRouterProfile(*db, Profile("b")));
  }
  const std::string key = ReadFile(DataDir() / "secret.key");
  auto ok = Refresh(Paths());
  ASSERT_TRUE(ok) << ok.error().message;
  EXPECT_EQ(ReadFile(DataDir() / "secret.key"), key);

  auto db = Open();
  ASSERT_TRUE(db);
  auto list = ListRouterProfiles(*db);
  ASSERT_TRUE(list);
  EXPECT_TRUE(list->empty());
  auto next = CreateRouterProfile(*db, Profile("c"));
  ASSERT_TRUE(next);
  EXPECT_EQ(next->id, 1);
}

TEST_F(DbTest, HomeUnsetOrEmpty) {
  // Unset and empty HOME take the same path and give the same message.
  for (const char* home : {static_cast<const char*>(nullptr), ""}) {
    if (home == nullptr) {
      ::unsetenv("HOME");
    } else {
      SetHome(home);
    }
    auto dir = DefaultDataDir();
    ASSERT_FALSE(dir) << *dir;
    EXPECT_EQ(dir.error().message, "resolve home directory: $HOME is not defined");
  }
}

// The home path is normalized lexically: a trailing slash goes, and "/srv/x/../op" becomes
// "/srv/op".
TEST_F(DbTest, DefaultDataDirectoryIsUnderHomeAndNotCreated) {
  const struct {
    std::string home;
    std::string want;
  } cases[] = {
      {"/srv/op", "/srv/op/.tamberly"},
      {"/srv/op/", "/srv/op/.tamberly"},
      {"/srv/x/../op", "/srv/op/.tamberly"},
  };
  for (const auto& c : cases) {
    SetHome(c.home);
    auto dir = DefaultDataDir();
    ASSERT_TRUE(dir) << c.home << ": " << dir.error().message;
    EXPECT_EQ(*dir, c.want) << c.home;
  }
  // DefaultDataDir only computes the path; home_ still does not exist afterwards.
  SetHome(home_.string());
  ASSERT_TRUE(DefaultDataDir());
  EXPECT_FALSE(fs::exists(home_));
}

// Relative directories are made absolute against the current directory. "." and ".." components
// and doubled or trailing slashes are removed, and "/" stays "/". Each file the paths name sits
// directly in that directory.
TEST_F(DbTest, PathsInADirectory) {
  const std::string cwd = fs::current_path().string();
  const struct {
    std::string dir;
    std::string want;
  } cases[] = {
      {"/var/lib/corvane", "/var/lib/corvane"},
      {"/var/lib/corvane/", "/var/lib/corvane"},
      {"/var/lib/./x/../corvane//", "/var/lib/corvane"},
      {"state", cwd + "/state"},
      {"./state/", cwd + "/state"},
      {"/", "/"},
  };
  for (const auto& c : cases) {
    auto paths = DataPathsIn(c.dir);
    ASSERT_TRUE(paths) << c.dir << ": " << paths.error().message;
    EXPECT_EQ(paths->data_dir, c.want) << c.dir;
    const fs::path dir = c.want;
    EXPECT_EQ(paths->database, (dir / "corvane.db").string()) << c.dir;
    EXPECT_EQ(paths->secret_key, (dir / "secret.key").string()) << c.dir;
    EXPECT_EQ(paths->known_hosts, (dir / "known_hosts").string()) << c.dir;
    EXPECT_EQ(paths->tls_cert, (dir / "tls-cert.pem").string()) << c.dir;
    EXPECT_EQ(paths->tls_key, (dir / "tls-key.pem").string()) << c.dir;
  }
}

// Nothing is written outside the directory the paths name, HOME included.
TEST_F(DbTest, InitAndRefreshStayInTheGivenDirectory) {
  // A directory outside HOME whose parents do not exist yet; Init creates them.
  const fs::path dir = root_ / "srv" / "state";
  {
    auto db = Init(PathsIn(dir));
    ASSERT_TRUE(db) << db.error().message;
    ASSERT_TRUE(CreateRouterProfile(**db, Profile("r")));
  }
  EXPECT_EQ(Mode(dir), 0700u);
  EXPECT_EQ(Mode(dir / "corvane.db"), 0600u);
  EXPECT_EQ(Mode(dir / "secret.key"), 0600u);
  auto ok = Refresh(PathsIn(dir));
  ASSERT_TRUE(ok) << ok.error().message;
  // Refresh leaves no staged or backup names behind in that directory.
  EXPECT_EQ(Names(dir), (std::vector<std::string>{"corvane.db", "secret.key"}));
  EXPECT_FALSE(fs::exists(home_));
}

TEST_F(DbTest, DataDirectoryUnderAFile) {
  const fs::path file = root_ / "plain-file";
  WriteFile(file, "x");
  // The message names the data directory, then the path whose mkdir failed (here the plain file
  // itself), then the system's reason.
  const std::string want = "create data directory " + (file / ".tamberly").string() + ": mkdir " +
                           file.string() + ": not a directory";
  auto db = Init(PathsIn(file / ".tamberly"));
  ASSERT_FALSE(db);
  EXPECT_EQ(db.error().message, want);
  auto ok = Refresh(PathsIn(file / ".tamberly"));
  ASSERT_FALSE(ok);
  EXPECT_EQ(ok.error().message, want);
}

TEST_F(DbTest, PasswordIsNeverStoredInClear) {
  const std::string password = "Zq7-unique-router-secret";
  {
    auto db = Open();
    ASSERT_TRUE(db);
    auto p = CreateRouterProfile(*db, Profile("r", password));
    ASSERT_TRUE(p);
    // A sealed value starts with the enc:v1: prefix.
    EXPECT_EQ(StoredPassword(*db, p->id).rfind("enc:v1:", 0), 0u);
    auto got = GetRouterProfile(*db, p->id);
    ASSERT_TRUE(got) << got.error().message;
    EXPECT_EQ(got->password, password);
  }
  // The handle is closed at the end of the block, so the whole file on disk is searched for the
  // clear password.
  EXPECT_EQ(ReadFile(DataDir() / "corvane.db").find(password), std::string::npos);
}

TEST_F(DbTest, PlainTextRowsFromOlderFilesStillRead) {
  auto db = Open();
  ASSERT_TRUE(db);
  // A row written by SQL without the prefix stands for an older file. Its password is read as it
  // is, and tls 0 reads back as false.
  db->Sql().exec(
      "INSERT INTO router_profiles (name, host, port, username, password, tls) "
      "VALUES ('old', '10.0.0.1', 8728, 'admin', 'legacy-pass', 0)");
  auto got = GetRouterProfile(*db, 1);
  ASSERT_TRUE(got) << got.error().message;
  EXPECT_EQ(got->password, "legacy-pass");
  EXPECT_EQ(got->name, "old");
  EXPECT_FALSE(got->tls);
}

// Every way a sealed value can be damaged must end in an error, never in a
// password that was not stored.
TEST_F(DbTest, DamagedSealedPasswordFails) {
  // Each damage helper swaps one character for 'A', or for 'B' when it already is 'A'. The text
  // therefore always changes and stays within the Base64 alphabet.
  const auto flip_at = [](std::size_t pos) {
    return [pos](std::string s) {
      s[pos] = s[pos] == 'A' ? 'B' : 'A';
      return s;
    };
  };
  const auto flip_from_end = [](std::size_t back) {
    return [back](std::string s) {
      char& c = s[s.size() - back];
      c = c == 'A' ? 'B' : 'A';
      return s;
    };
  };
  // The stored text is "enc:v1:" followed by Base64. Position 10 lies in the 16 characters after
  // the seven-character prefix, and 7 + 16 + 4 lies past them. The fourth character from the end
  // starts the last Base64 group. Cutting 4 characters drops a whole group, so the text still
  // decodes but is shorter. A "*" at position 9 is outside the alphabet, and the bare prefix has
  // nothing after it.
  const std::vector<std::pair<const char*, std::function<std::string(std::string)>>> cases = {
      {"nonce changed", flip_at(10)},
      {"ciphertext changed", flip_at(7 + 16 + 4)},
      {"tag changed", flip_from_end(4)},
      {"truncated", [](const std::string& s) { return s.substr(0, s.size() - 4); }},
      {"not base64", [](std::string s) { return s.replace(9, 1, "*"); }},
      {"prefix only", [](const std::string&) { return std::string("enc:v1:"); }},
  };
  auto db = Open();
  ASSERT_TRUE(db);
  auto p = CreateRouterProfile(*db, Profile("r", "a-password-of-some-length"));
  ASSERT_TRUE(p);
  const std::string stored = StoredPassword(*db, p->id);
  // Each case damages the original stored value, so changes do not pile up from one case to the
  // next.
  for (const auto& [name, damage] : cases) {
    SetStoredPassword(*db, p->id, damage(stored));
    auto got = GetRouterProfile(*db, p->id);
    ASSERT_FALSE(got) << name << " read back " << got->password;
    // Every damage is reported with the "decrypt password: " prefix, whether the Base64 or the
    // authentication failed.
    EXPECT_EQ(got.error().message.rfind("decrypt password: ", 0), 0u)
        << name << ": " << got.error().message;
  }
}

TEST_F(DbTest, PasswordSealedUnderAnotherKeyFails) {
  {
    auto db = Open();
    ASSERT_TRUE(db);
    ASSERT_TRUE(CreateRouterProfile(*db, Profile("r")));
  }
  // Another key of the right size: Init accepts it, and only opening the password fails.
  WriteFile(DataDir() / "secret.key", std::string(32, '\x5a'));
  auto db = Open();
  ASSERT_TRUE(db);
  EXPECT_FALSE(GetRouterProfile(*db, 1));
}

TEST_F(DbTest, SecretKeyOfWrongSizeIsRejected) {
  // Sizes 0, 31 and 33; the message carries the actual count and the 32 wanted.
  for (std::size_t size : {0u, 31u, 33u}) {
    fs::create_directories(DataDir());
    WriteFile(DataDir() / "secret.key", std::string(size, 'k'));
    auto db = Init(Paths());
    ASSERT_FALSE(db) << size;
    EXPECT_NE(
        db.error().message.find("secret.key holds " + std::to_string(size) + " bytes, want 32"),
        std::string::npos)
        << db.error().message;
  }
}

// The schema's history and how files move along it. The tests follow version 1,
// today's table, with steps of their own, standing in for the ones later
// builds add.
class SchemaTest : public DbTest {
 protected:
  // Steps of the test's own. kGadgets runs two statements and inserts one row, which later shows
  // whether the step ran once. kBroken fails because the table it writes to does not exist.
  static constexpr Migration kWidgets{"widgets",
                                      "CREATE TABLE widgets (id INTEGER PRIMARY KEY, name TEXT)"};
  static constexpr Migration kGadgets{"gadgets",
                                      "CREATE TABLE gadgets (id INTEGER PRIMARY KEY);\n"
                                      "INSERT INTO gadgets (id) VALUES (7)"};
  static constexpr Migration kBroken{"broken", "INSERT INTO nowhere VALUES (1)"};

  // The step to version 1 followed by `later`.
  static std::vector<Migration> VersionOneThen(std::initializer_list<Migration> later) {
    std::vector<Migration> steps{Schema().front()};
    steps.insert(steps.end(), later);
    return steps;
  }
  // Today's latest version, one per step of Schema().
  static int Latest() { return static_cast<int>(Schema().size()); }

  static int UserVersion(const fs::path& file) {
    SQLite::Database sql(file.string(), SQLite::OPEN_READONLY);
    return sql.execAndGet("PRAGMA user_version").getInt();
  }
  static void SetUserVersion(const fs::path& file, int version) {
    SQLite::Database sql(file.string(), SQLite::OPEN_READWRITE);
    sql.exec("PRAGMA user_version = " + std::to_string(version));
  }
  static std::vector<std::string> Tables(const fs::path& file) {
    SQLite::Database sql(file.string(), SQLite::OPEN_READONLY);
    SQLite::Statement q(sql,
                        "SELECT name FROM sqlite_master WHERE type = 'table' AND name NOT LIKE "
                        "'sqlite_%' ORDER BY name");
    std::vector<std::string> names;
    while (q.executeStep()) names.push_back(q.getColumn(0).getString());
    return names;
  }
  // Every row of router_profiles as stored, one text per row.
  static std::vector<std::string> ProfileRows(const fs::path& file) {
    SQLite::Database sql(file.string(), SQLite::OPEN_READONLY);
    SQLite::Statement q(
        sql,
        "SELECT id || '|' || name || '|' || host || '|' || port || '|' || "
        "username || '|' || password || '|' || tls FROM router_profiles ORDER BY id");
    std::vector<std::string> rows;
    while (q.executeStep()) rows.push_back(q.getColumn(0).getString());
    return rows;
  }

  // "ok" for a sound database file.
  static std::string IntegrityCheck(const fs::path& file) {
    SQLite::Database sql(file.string(), SQLite::OPEN_READONLY);
    return sql.execAndGet("PRAGMA integrity_check").getString();
  }

  // The copy kept when a file leaves version `version`: the database name with .v<version>.bak
  // appended.
  fs::path Backup(int version) const {
    return DataDir() / ("corvane.db.v" + std::to_string(version) + ".bak");
  }

  // A file of today's schema holding one sealed password and one row in
  // clear, as older files may have.
  void WriteVersionOneFile() {
    auto db = Open(VersionOneThen({}));
    ASSERT_TRUE(db);
    ASSERT_TRUE(CreateRouterProfile(*db, Profile("sealed", "s3cret")));
    db->Sql().exec(
        "INSERT INTO router_profiles (name, host, port, username, password, tls) "
        "VALUES ('plain', '10.0.0.1', 8728, 'admin', 'legacy-pass', 0)");
  }

  // The two rows of WriteVersionOneFile, passwords opened.
  static void ExpectProfilesIntact(Database& db) {
    auto sealed = GetRouterProfile(db, 1);
    ASSERT_TRUE(sealed) << sealed.error().message;
    EXPECT_EQ(sealed->name, "sealed");
    EXPECT_EQ(sealed->password, "s3cret");
    auto plain = GetRouterProfile(db, 2);
    ASSERT_TRUE(plain) << plain.error().message;
    EXPECT_EQ(plain->password, "legacy-pass");
  }
};

// A backup of an older version, restored on another box with its key, is
// that box's database once the next start has upgraded it.
TEST_F(SchemaTest, RestoredOlderBackupIsUpgradedByTheNextStart) {
  WriteVersionOneFile();
  const fs::path backup = DataDir().parent_path() / "v1-backup.db";
  // WriteBackup takes the database path, the target and the key bytes read from the key file, so
  // another directory can open the sealed row.
  ASSERT_TRUE(WriteBackup(Paths().database, backup.string(), ReadFile(Paths().secret_key)));

  const DataPaths other = PathsIn(DataDir().parent_path() / "other");
  auto report = RestoreBackup(other, backup.string());
  ASSERT_TRUE(report) << report.error().message;
  EXPECT_EQ(report->version, 1);
  EXPECT_TRUE(report->key_restored);
  // RestoreBackup only puts the version-1 file in place. The file holds just its one table until
  // Init upgrades it.
  EXPECT_EQ(Tables(other.database), (std::vector<std::string>{"router_profiles"}));

  auto db = Init(other);
  ASSERT_TRUE(db) << db.error().message;
  ExpectProfilesIntact(**db);
  EXPECT_EQ(UserVersion(other.database), static_cast<int>(Schema().size()));
}

// The table must stay what the builds before versions created, byte for byte:
// their files carry it and are taken as version 1 unchanged. Later versions
// only add columns, which SQLite appends to the stored text.
TEST_F(SchemaTest, NewDatabasesGetTodaysTableAtTheLatestVersion) {
  const std::string table =
      "CREATE TABLE router_profiles (\n"
      "  id INTEGER PRIMARY KEY AUTOINCREMENT,\n"
      "  name TEXT NOT NULL,\n"
      "  host TEXT NOT NULL,\n"
      "  port INTEGER NOT NULL DEFAULT 8728,\n"
      "  username TEXT NOT NULL,\n"
      "  password TEXT NOT NULL,\n"
      "  tls INTEGER NOT NULL DEFAULT 0\n"
      ", router_key TEXT NOT NULL DEFAULT '')";
  // Three ways to a new database (no file, an empty file, a Refresh) must all reach the latest
  // version with the exact table text above.
  const std::vector<std::pair<const char*, std::function<void()>>> cases = {
      {"first start", [] {}},
      {"empty file",
       [&] {
         fs::create_directories(DataDir());
         WriteFile(DatabaseFile(), "");
       }},
      {"refresh", [&] { ASSERT_TRUE(Refresh(Paths())); }},
  };
  for (const auto& [name, prepare] : cases) {
    SCOPED_TRACE(name);
    // Each case starts without the data directory.
    fs::remove_all(DataDir());
    prepare();
    ASSERT_TRUE(Open());
    EXPECT_EQ(UserVersion(DatabaseFile()), Latest());
    SQLite::Database sql(DatabaseFile().string(), SQLite::OPEN_READONLY);
    EXPECT_EQ(
        sql.execAndGet("SELECT sql FROM sqlite_master WHERE name = 'router_profiles'").getString(),
        table);
  }
}

TEST_F(SchemaTest, NewDatabasesNeedNoBackup) {
  // Version 1 plus two test steps, so a new file ends at version 3.
  const auto steps = VersionOneThen({kWidgets, kGadgets});
  for (const bool empty_file : {false, true}) {
    SCOPED_TRACE(empty_file ? "empty file" : "first start");
    fs::remove_all(DataDir());
    if (empty_file) {
      fs::create_directories(DataDir());
      WriteFile(DatabaseFile(), "");
    }
    ASSERT_TRUE(Open(steps));
    EXPECT_EQ(UserVersion(DatabaseFile()), 3);
    EXPECT_EQ(Tables(DatabaseFile()),
              (std::vector<std::string>{"gadgets", "router_profiles", "widgets"}));
    // A database built from nothing leaves no .bak copies.
    EXPECT_EQ(Names(DataDir()), (std::vector<std::string>{"corvane.db", "secret.key"}));
  }
}

// A file written before versions were recorded says 0 and holds today's table.
TEST_F(SchemaTest, FilesFromBeforeVersionsOpenAsVersionOne) {
  WriteVersionOneFile();
  SetUserVersion(DatabaseFile(), 0);
  const auto rows = ProfileRows(DatabaseFile());

  auto db = Open(VersionOneThen({}));
  ASSERT_TRUE(db);
  ExpectProfilesIntact(*db);
  EXPECT_EQ(UserVersion(DatabaseFile()), 1);
  EXPECT_EQ(ProfileRows(DatabaseFile()), rows);
  // Only the version was written: nothing to keep a copy of.
  EXPECT_EQ(Names(DataDir()), (std::vector<std::string>{"corvane.db", "secret.key"}));
}

TEST_F(SchemaTest, UpgradeKeepsACopyOfEachVersionItLeaves) {
  WriteVersionOneFile();
  const auto rows = ProfileRows(DatabaseFile());
  {
    // One step past version 1: the file becomes version 2, and Backup(1) holds it as it was.
    auto db = Open(VersionOneThen({kWidgets}));
    ASSERT_TRUE(db);
    ExpectProfilesIntact(*db);
  }
  EXPECT_EQ(UserVersion(DatabaseFile()), 2);
  EXPECT_EQ(Tables(DatabaseFile()), (std::vector<std::string>{"router_profiles", "widgets"}));
  // The copy is the old database, sound and private like it.
  EXPECT_EQ(IntegrityCheck(Backup(1)), "ok");
  EXPECT_EQ(Mode(Backup(1)), 0600u);
  EXPECT_EQ(UserVersion(Backup(1)), 1);
  EXPECT_EQ(Tables(Backup(1)), (std::vector<std::string>{"router_profiles"}));
  EXPECT_EQ(ProfileRows(Backup(1)), rows);
  // Kept to show that the next upgrade leaves the older copy alone.
  const std::string v1_copy = ReadFile(Backup(1));

  {
    // Now from version 2 to 3: a second copy, Backup(2), appears beside the first.
    auto db = Open(VersionOneThen({kWidgets, kGadgets}));
    ASSERT_TRUE(db);
    ExpectProfilesIntact(*db);
  }
  EXPECT_EQ(UserVersion(DatabaseFile()), 3);
  EXPECT_EQ(IntegrityCheck(Backup(2)), "ok");
  EXPECT_EQ(UserVersion(Backup(2)), 2);
  EXPECT_EQ(Tables(Backup(2)), (std::vector<std::string>{"router_profiles", "widgets"}));
  EXPECT_EQ(ProfileRows(Backup(2)), rows);
  EXPECT_TRUE(ReadFile(Backup(1)) == v1_copy) << "the older copy changed";
  EXPECT_EQ(Names(DataDir()), (std::vector<std::string>{"corvane.db", "corvane.db.v1.bak",
                                                        "corvane.db.v2.bak", "secret.key"}));

  // Put back in place, the copy serves the build that wrote it.
  fs::copy_file(Backup(1), DatabaseFile(), fs::copy_options::overwrite_existing);
  auto db = Open(VersionOneThen({}));
  ASSERT_TRUE(db);
  ExpectProfilesIntact(*db);
}

TEST_F(SchemaTest, FilesFromBeforeVersionsUpgradeLikeVersionOne) {
  // A version-0 file is upgraded as if it were version 1, so its copy is named v1 yet still says 0
  // inside.
  WriteVersionOneFile();
  SetUserVersion(DatabaseFile(), 0);
  const auto rows = ProfileRows(DatabaseFile());
  auto db = Open(VersionOneThen({kWidgets}));
  ASSERT_TRUE(db);
  ExpectProfilesIntact(*db);
  EXPECT_EQ(UserVersion(DatabaseFile()), 2);
  // The copy is the file as that build left it, for that build to open.
  EXPECT_EQ(UserVersion(Backup(1)), 0);
  EXPECT_EQ(ProfileRows(Backup(1)), rows);
}

TEST_F(SchemaTest, FailedUpgradeLeavesTheFileAsItWas) {
  const struct {
    const char* name;
    std::vector<Migration> steps;
    // Steps count from 1, so kBroken at index 1 is version 2, and at index 3 it is version 4. The
    // message names the version the file had, the failing step's version and that step's summary.
    int failing_version;
  } cases[] = {
      {"first new step fails", VersionOneThen({kBroken}), 2},
      {"a later step fails", VersionOneThen({kWidgets, kGadgets, kBroken}), 4},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(DataDir());
    WriteVersionOneFile();
    const std::string before = ReadFile(DatabaseFile());

    auto failed = Init(Paths(), c.steps);
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error().message, "upgrade " + DatabaseFile().string() + " from version 1 to " +
                                          std::to_string(c.failing_version) +
                                          " (broken): no such table: nowhere");
    // Byte-for-byte equality and no leftover journal show that none of the steps reached the file,
    // not even the ones before the broken one.
    EXPECT_TRUE(ReadFile(DatabaseFile()) == before) << "the file changed";
    EXPECT_FALSE(fs::exists(DataDir() / "corvane.db-journal"));

    auto db = Open(VersionOneThen({}));
    ASSERT_TRUE(db);
    ExpectProfilesIntact(*db);
    EXPECT_EQ(UserVersion(DatabaseFile()), 1);
  }
}

TEST_F(SchemaTest, FailedFirstBuildReportsTheStep) {
  auto failed = Init(Paths(), VersionOneThen({kBroken}));
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().message, "upgrade " + DatabaseFile().string() +
                                        " from version 0 to 2 (broken): no such table: nowhere");
  // Only the database and the key may be left; no copy or staged name may remain.
  for (const auto& name : Names(DataDir())) {
    EXPECT_TRUE(name == "corvane.db" || name == "secret.key") << name;
  }
}

// A file from a newer build is refused before anything is written to it, so
// going back to that build finds it as it left it.
TEST_F(SchemaTest, NewerFileIsRefusedUntouched) {
  // The cases are a version-2 file for a one-step build, one past today's latest for today's
  // schema, and 9 for a three-step build. The message gives the build's step count as the version
  // it supports.
  const struct {
    int version;
    std::vector<Migration> steps;
  } cases[] = {
      {2, VersionOneThen({})},
      {Latest() + 1, std::vector<Migration>(Schema().begin(), Schema().end())},
      {9, VersionOneThen({kWidgets, kGadgets})},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.version);
    fs::remove_all(DataDir());
    WriteVersionOneFile();
    SetUserVersion(DatabaseFile(), c.version);
    const std::string before = ReadFile(DatabaseFile());
    const auto names = Names(DataDir());

    auto refused = Init(Paths(), c.steps);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().message,
              "database version " + std::to_string(c.version) +
                  " is newer than this build supports (" + std::to_string(c.steps.size()) +
                  "): " + DatabaseFile().string() + " was written by a newer corvane");
    EXPECT_TRUE(ReadFile(DatabaseFile()) == before) << "the file changed";
    // The listing is unchanged too, so no backup was made before the refusal.
    EXPECT_EQ(Names(DataDir()), names);
  }
}

// Two processes starting on the same old file: one upgrades it, the other
// finds it upgraded once it has the lock. A second run of the steps would fail
// on the tables the first one made.
TEST_F(SchemaTest, ConcurrentStartsUpgradeOnce) {
  // Four Init calls on one version-1 file at once.
  constexpr int kStarts = 4;
  WriteVersionOneFile();
  const auto steps = VersionOneThen({kWidgets, kGadgets});
  std::vector<std::string> errors(kStarts);
  std::vector<std::thread> threads;
  threads.reserve(kStarts);
  for (int i = 0; i < kStarts; ++i) {
    threads.emplace_back([&, i] {
      auto db = Init(Paths(), steps);
      if (!db) errors[i] = db.error().message;
    });
  }
  for (auto& t : threads) t.join();
  for (const auto& error : errors) EXPECT_EQ(error, "");
  EXPECT_EQ(UserVersion(DatabaseFile()), 3);
  SQLite::Database sql(DatabaseFile().string(), SQLite::OPEN_READONLY);
  // kGadgets inserts one row, so a count of 1 shows its step ran exactly once.
  EXPECT_EQ(sql.execAndGet("SELECT count(*) FROM gadgets").getInt(), 1);
}

// A file of the build before pins were kept gets their table, with a copy of
// the file as it was, and keeps its profiles.
TEST_F(SchemaTest, PinnedCertificatesArriveInAStepOfTheirOwn) {
  // Finds the pins step by its summary. The steps before it stand for the build that came before,
  // whose version is their count.
  const auto pins = std::find_if(Schema().begin(), Schema().end(), [](const Migration& m) {
    return m.summary == "pinned router TLS certificates";
  });
  ASSERT_NE(pins, Schema().end());
  const std::vector<Migration> before_pins(Schema().begin(), pins);
  const int previous = static_cast<int>(before_pins.size());
  WriteVersionOneFile();
  {
    auto db = Open(before_pins);
    ASSERT_TRUE(db);
  }
  const auto rows = ProfileRows(DatabaseFile());
  auto db = Open();
  ASSERT_TRUE(db);
  ExpectProfilesIntact(*db);
  EXPECT_EQ(UserVersion(DatabaseFile()), Latest());
  const auto tables = Tables(DatabaseFile());
  EXPECT_NE(std::find(tables.begin(), tables.end(), "router_tls_pins"), tables.end());
  // The copy is the file from before the pins step: version `previous` and no router_tls_pins
  // table.
  EXPECT_EQ(UserVersion(Backup(previous)), previous);
  const auto old_tables = Tables(Backup(previous));
  EXPECT_EQ(std::find(old_tables.begin(), old_tables.end(), "router_tls_pins"), old_tables.end());
  EXPECT_EQ(ProfileRows(Backup(previous)), rows);
}

// A file of the version before sites keeps every profile and ledger row; the
// sites' own data starts empty.
TEST_F(SchemaTest, SitesArriveWithEveryRowKept) {
  // The sites step is the first whose summary starts with "sites:".
  const auto sites = std::find_if(Schema().begin(), Schema().end(), [](const Migration& m) {
    return m.summary.starts_with("sites:");
  });
  ASSERT_NE(sites, Schema().end());
  const std::vector<Migration> before_sites(Schema().begin(), sites);
  const int previous = static_cast<int>(before_sites.size());
  WriteVersionOneFile();
  {
    auto db = Open(before_sites);
    ASSERT_TRUE(db);
    // The sales and audit tables already exist before the sites step; one row in each checks that
    // the step keeps them.
    db->Sql().exec(
        "INSERT INTO sales (code, router, profile, validity, operator, created, state) "
        "VALUES ('ABC123', 'serial:X1', 'default', '1 day', 'sam', 1700000000, 'confirmed')");
    db->Sql().exec(
        "INSERT INTO audit (at, operator, address, action) VALUES (1, 'sam', '::1', 'x')");
  }
  auto db = Open();
  ASSERT_TRUE(db);
  ExpectProfilesIntact(*db);
  EXPECT_EQ(UserVersion(DatabaseFile()), Latest());
  EXPECT_EQ(db->Sql().execAndGet("SELECT code || router FROM sales").getString(),
            "ABC123serial:X1");
  // Audit rows from before sites read back an empty site.
  EXPECT_EQ(db->Sql().execAndGet("SELECT site FROM audit").getString(), "");
  auto keys = ListSiteKeys(*db);
  ASSERT_TRUE(keys);
  // One key entry per profile, for both rows of WriteVersionOneFile, the first with an empty
  // router key.
  ASSERT_EQ(keys->size(), 2u);
  EXPECT_EQ((*keys)[0].router_key, "");
  EXPECT_EQ(UserVersion(Backup(previous)), previous);
}

// A file of the version before SSH host keys were pinned gets their table,
// empty, and keeps its TLS pins; host names compare without regard to case.
TEST_F(SchemaTest, SshHostKeysArriveInAStepOfTheirOwn) {
  // The SSH host key step must be the last one, so all the other steps stand for the build before
  // it.
  ASSERT_EQ(Schema().back().summary, "pinned router SSH host keys");
  const std::vector<Migration> before_keys(Schema().begin(), Schema().end() - 1);
  const std::string pinned = "SHA256:47DEQpj8HBSa+/TImW+5JCeuQeRkm5NMpJWZG3hSuFU";
  WriteVersionOneFile();
  {
    auto db = Open(before_keys);
    ASSERT_TRUE(db);
    // A TLS pin written before the step must still be there after it.
    ASSERT_TRUE(SetTlsPin(*db, "router.lan", 8729, pinned, 1700000000));
  }
  auto db = Open();
  ASSERT_TRUE(db);
  ExpectProfilesIntact(*db);
  EXPECT_EQ(UserVersion(DatabaseFile()), Latest());
  EXPECT_EQ(UserVersion(Backup(Latest() - 1)), Latest() - 1);
  auto tls = GetTlsPin(*db, "router.lan", 8729);
  ASSERT_TRUE(tls);
  EXPECT_EQ(*tls, std::optional<std::string>(pinned));
  auto none = GetSshHostKey(*db, "router.lan", 22);
  ASSERT_TRUE(none);
  EXPECT_FALSE(*none);

  // Stored under mixed case and found by the lower-case name; the same host on port 2222 has no
  // key.
  const SshHostKeyPin key{
      .host = "Router.LAN", .port = 22, .fingerprint = pinned, .key_type = "ssh-ed25519"};
  ASSERT_TRUE(SetSshHostKey(*db, key, 1700000000));
  auto found = GetSshHostKey(*db, "router.lan", 22);
  ASSERT_TRUE(found);
  ASSERT_TRUE(*found);
  EXPECT_EQ((*found)->fingerprint, pinned);
  EXPECT_EQ((*found)->key_type, "ssh-ed25519");
  auto other_port = GetSshHostKey(*db, "router.lan", 2222);
  ASSERT_TRUE(other_port);
  EXPECT_FALSE(*other_port);
}

// A site keeps its key and bindings across a change of its profile; deleting
// it unbinds its sellers.
TEST_F(DbTest, SiteKeysAndBindings) {
  auto db = Open();
  ASSERT_TRUE(db);
  auto a = CreateRouterProfile(*db, Profile("a", "pw-a"));
  auto b = CreateRouterProfile(*db, Profile("b", "pw-b"));
  ASSERT_TRUE(a && b);
  ASSERT_TRUE(SetSiteRouterKey(*db, a->id, "serial:A"));
  // Operator 7 is bound to both sites in the order b, a; operator 8 only to b.
  ASSERT_TRUE(SetOperatorSites(*db, 7, {b->id, a->id}));
  ASSERT_TRUE(SetOperatorSites(*db, 8, {b->id}));

  RouterProfile moved = *a;
  moved.host = "10.9.9.9";
  moved.password = "";  // kept
  ASSERT_TRUE(UpdateRouterProfile(*db, moved));
  auto stored = GetRouterProfile(*db, a->id);
  ASSERT_TRUE(stored);
  EXPECT_EQ(stored->host, "10.9.9.9");
  EXPECT_EQ(stored->password, "pw-a");
  // Updating an id that does not exist fails with kNotFound.
  moved.id = 99;
  auto missing = UpdateRouterProfile(*db, moved);
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().kind, ErrorKind::kNotFound);

  auto keys = ListSiteKeys(*db);
  ASSERT_TRUE(keys);
  EXPECT_EQ((*keys)[0].router_key, "serial:A");
  // Sites come back ordered by id, not in the order they were set; a was created first.
  EXPECT_EQ(*OperatorSites(*db, 7), (std::vector<std::int64_t>{a->id, b->id}));

  // Deleting site b removes it from operator 7's bindings and leaves operator 8 with none, so 8 is
  // absent from the full map.
  ASSERT_TRUE(DeleteRouterProfile(*db, b->id));
  EXPECT_EQ(*OperatorSites(*db, 7), std::vector<std::int64_t>{a->id});
  auto all = AllOperatorSites(*db);
  ASSERT_TRUE(all);
  EXPECT_EQ(all->count(8), 0u);
}

// One pin per address: host names without regard to case, each port apart,
// a new pin in place of the old one, and the pin kept across a reopening.
TEST_F(DbTest, TlsPinsByAddress) {
  // Two different fingerprints of the same shape: "SHA256:" and 43 characters.
  const std::string first = "SHA256:" + std::string(42, 'A') + "E";
  const std::string second = "SHA256:" + std::string(42, 'B') + "A";
  {
    auto db = Open();
    ASSERT_TRUE(db);
    auto none = GetTlsPin(*db, "router.lan", 8729);
    ASSERT_TRUE(none) << none.error().message;
    EXPECT_FALSE(*none);
    // Set under mixed case, then read after a reopen under other cases, another port and another
    // host.
    ASSERT_TRUE(SetTlsPin(*db, "Router.LAN", 8729, first, 1700000000));
  }
  auto db = Open();
  ASSERT_TRUE(db);
  const struct {
    std::string host;
    int port;
    std::optional<std::string> pin;
  } before[] = {
      {"router.lan", 8729, first},
      {"ROUTER.lan", 8729, first},
      {"router.lan", 8730, std::nullopt},
      {"192.168.88.1", 8729, std::nullopt},
  };
  for (const auto& c : before) {
    SCOPED_TRACE(c.host + ":" + std::to_string(c.port));
    auto pin = GetTlsPin(*db, c.host, c.port);
    ASSERT_TRUE(pin) << pin.error().message;
    EXPECT_EQ(*pin, c.pin);
  }
  ASSERT_TRUE(SetTlsPin(*db, "router.lan", 8729, second, 1700000100));
  auto replaced = GetTlsPin(*db, "Router.Lan", 8729);
  ASSERT_TRUE(replaced);
  EXPECT_EQ(*replaced, std::optional<std::string>(second));
  // The second pin replaced the first instead of adding a row.
  EXPECT_EQ(db->Sql().execAndGet("SELECT count(*) FROM router_tls_pins").getInt(), 1);
}

}  // namespace
}  // namespace corvane::db
