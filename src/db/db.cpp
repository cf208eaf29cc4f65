#include "db/db.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <utility>
#include <vector>

#include <openssl/crypto.h>

#include "common/crypto.h"
#include "common/posix_io.h"
#include "db/sqlite_open.h"
#include "db/staged_file.h"

namespace corvane::db {
namespace {

// Waits out a lock held by another process (the reset run beside a server).
constexpr int kBusyTimeoutMs = 5000;

bool IsDirectory(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// Creates `path` and its missing parents with `mode`; an existing directory is
// left as it is.
Status MkdirAll(const std::string& path, mode_t mode) {
  struct stat st {};
  if (::stat(path.c_str(), &st) == 0) {
    if (S_ISDIR(st.st_mode)) return {};
    return PathError("mkdir", path, ENOTDIR);
  }
  std::string parent = std::filesystem::path(path).parent_path().string();
  if (!parent.empty() && parent != path) {
    if (auto ok = MkdirAll(parent, mode); !ok) return ok;
  }
  if (::mkdir(path.c_str(), mode) != 0) {
    const int err = errno;
    if (IsDirectory(path)) return {};  // made meanwhile by someone else
    return PathError("mkdir", path, err);
  }
  return {};
}

// SQLite would create a missing file with the process's default mode; creating it
// here first gives it 0600 from its first byte. SQLite then gives its journal
// files the mode of the database file.
Status CreatePrivateFile(const std::string& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CREAT | O_CLOEXEC, 0600);
  if (fd < 0) return PathError("open", path, errno);
  ::close(fd);
  return {};
}

Result<SQLite::Database> OpenDatabase(const std::string& path) {
  if (auto ok = CreatePrivateFile(path); !ok) return ok.error();
  try {
    // No OPEN_CREATE: should the file vanish after the step above, opening fails
    // instead of SQLite creating a file with a wider mode.
    return OpenSqlite(path, SQLite::OPEN_READWRITE | SQLite::OPEN_FULLMUTEX, kBusyTimeoutMs);
  } catch (const std::exception& e) {
    return Error{e.what()};
  }
}

// The schema written into a staged file. Nothing else can open the file while
// it is built, so it needs no rollback journal and no syncs of its own: SQLite
// creating the schema in place syncs four times (journal, directory, journal
// header, database), most of a first start's time. The bytes of the file are
// the same either way.
Status BuildDatabase(const StagedFile& file, std::span<const Migration> schema) {
  try {
    SQLite::Database sql = OpenStagedSqlite(file.TmpName());
    return Upgrade(sql, file.TmpName(), schema);
  } catch (const std::exception& e) {
    return Error{e.what()};
  }
}

Status WriteKey(const StagedFile& file) {
  auto key = SystemRandomBytes(kAesGcmKeySize);
  if (!key) return key.error();
  Status result;
  if (auto ok = WriteAll(file.fd(), *key); !ok) result = ok.error().Wrap("write " + file.TmpName());
  OPENSSL_cleanse(key->data(), key->size());
  return result;
}

bool IsMissing(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) != 0 && errno == ENOENT;
}

// On a first start, the database and the key are both built under temporary
// names, then synced one right after the other and only then linked: the first
// sync commits the filesystem's journal for both files, so the second costs
// next to nothing, where syncing each file before linking the other would pay
// for two commits. This is only a faster way: whatever fails here is left to
// the ordinary opening and creating that follow, which report it.
void CreateMissingFiles(const std::string& db_path, const std::string& key_path,
                        std::span<const Migration> schema) {
  std::vector<std::pair<StagedFile, const std::string*>> staged;
  staged.reserve(2);
  if (IsMissing(db_path)) {
    if (auto file = StagedFile::Create(db_path); file && BuildDatabase(*file, schema)) {
      staged.emplace_back(std::move(*file), &db_path);
    }
  }
  if (IsMissing(key_path)) {
    if (auto file = StagedFile::Create(key_path); file && WriteKey(*file)) {
      staged.emplace_back(std::move(*file), &key_path);
    }
  }
  std::vector<bool> synced;
  synced.reserve(staged.size());
  for (const auto& [file, path] : staged) synced.push_back(static_cast<bool>(file.Sync()));
  for (std::size_t i = 0; i < staged.size(); ++i) {
    if (synced[i]) (void)staged[i].first.LinkTo(*staged[i].second);
  }
}

// The key in `path`, which must be a regular file of exactly kAesGcmKeySize
// bytes. A missing file is reported as ENOENT through `missing`.
Result<std::string> ReadKeyFile(const std::string& path, bool& missing) {
  missing = false;
  FileDescriptor fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (fd.get() < 0) {
    missing = errno == ENOENT;
    return PathError("open", path, errno);
  }
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0) return PathError("stat", path, errno);
  if (!S_ISREG(st.st_mode) || st.st_size != static_cast<off_t>(kAesGcmKeySize)) {
    return Error{path + " holds " + std::to_string(st.st_size) + " bytes, want " +
                 std::to_string(kAesGcmKeySize)};
  }
  std::string key(kAesGcmKeySize, '\0');
  std::size_t got = 0;
  while (got < key.size()) {
    const ssize_t n = ::read(fd.get(), key.data() + got, key.size() - got);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return PathError("read", path, errno);
    if (n == 0)
      return Error{path + " is shorter than " + std::to_string(kAesGcmKeySize) + " bytes"};
    got += static_cast<std::size_t>(n);
  }
  return key;
}

// Writes a fresh key to a private temporary file and links it into place, so the
// key file never exists half-written and two processes starting together agree
// on one key: the second link fails and that process reads the first one's key.
Status CreateKeyFile(const std::string& path) {
  auto file = StagedFile::Create(path);
  if (!file) return file.error();
  if (auto ok = WriteKey(*file); !ok) return ok;
  if (auto ok = file->Sync(); !ok) return ok;
  return file->LinkTo(path);
}

Result<std::string> LoadOrCreateKey(const std::string& path) {
  bool missing = false;
  auto key = ReadKeyFile(path, missing);
  if (!key && missing) {
    if (auto ok = CreateKeyFile(path); !ok) return ok.error().Wrap("create secret key");
    key = ReadKeyFile(path, missing);
  }
  if (!key) return key.error().Wrap("load secret key");
  return key;
}

}  // namespace

Status CreateDataDir(const std::string& dir) {
  if (auto ok = MkdirAll(dir, 0700); !ok) return ok.error().Wrap("create data directory " + dir);
  return {};
}

Result<std::string> ReadSecretKey(const std::string& path) {
  bool missing = false;
  return ReadKeyFile(path, missing);
}

Database::Database(SQLite::Database sql, std::string secret_key)
    : sql_(std::move(sql)), secret_key_(std::move(secret_key)) {}

Database::~Database() {
  OPENSSL_cleanse(secret_key_.data(), secret_key_.size());
}

Result<std::unique_ptr<Database>> Init(const DataPaths& paths, std::span<const Migration> schema) {
  if (auto ok = CreateDataDir(paths.data_dir); !ok) return ok.error();
  // What a start, an upgrade or a certificate renewal killed halfway through
  // left behind; the database's backups are named after it.
  const std::string staged[] = {paths.database, paths.secret_key, paths.tls_cert, paths.tls_key};
  StagedFile::RemoveAbandoned(staged);
  CreateMissingFiles(paths.database, paths.secret_key, schema);
  auto sql = OpenDatabase(paths.database);
  if (!sql) return sql.error();
  if (auto ok = Upgrade(*sql, paths.database, schema); !ok) return ok.error();
  auto key = LoadOrCreateKey(paths.secret_key);
  if (!key) return key.error();
  return std::make_unique<Database>(std::move(*sql), std::move(*key));
}

Status Refresh(const DataPaths& paths) {
  if (auto ok = CreateDataDir(paths.data_dir); !ok) return ok;
  const std::string& path = paths.database;
  if (::unlink(path.c_str()) != 0 && errno != ENOENT) {
    return PathError("remove", path, errno).Wrap("delete database");
  }
  auto sql = OpenDatabase(path);
  if (!sql) return sql.error();
  return Upgrade(*sql, path, Schema());
}

}  // namespace corvane::db
