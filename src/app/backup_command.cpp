/*
 * Runs the backup and restore actions from the command line. Each checks that it got exactly one
 * file argument, then has the db layer copy the database out or put a backup back. It turns the
 * outcome into an exit status: 1 with the action's name and a message on standard error, or 0 with
 * a report on standard output.
 */
#include "app/backup_command.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <string>

#include <openssl/crypto.h>

#include "db/backup.h"
#include "db/db.h"

namespace corvane::app {
namespace {

int Fail(const char* action, const std::string& message) {
  std::fprintf(stderr, "%s: %s\n", action, message.c_str());
  return 1;
}

// The one argument, FILE. Options come before it, as with every action:
// "-action backup FILE -with-key" would take -with-key for a second file.
const std::string* FileArgument(const CommandLine& cmd) {
  // With no argument or with two, this gives null, and the caller prints the usage message.
  return cmd.args.size() == 1 ? &cmd.args[0] : nullptr;
}

bool SameFile(const std::string& a, const std::string& b) {
  struct stat sa {};
  struct stat sb {};
  // Compares device and inode, so another path or a link to the database still counts as the same
  // file. If either path cannot be stat'ed, as for a file not yet made, the two count as
  // different.
  return ::stat(a.c_str(), &sa) == 0 && ::stat(b.c_str(), &sb) == 0 && sa.st_dev == sb.st_dev &&
         sa.st_ino == sb.st_ino;
}

}  // namespace

int BackupCommand(const CommandLine& cmd, const db::DataPaths& paths) {
  const std::string* file = FileArgument(cmd);
  if (file == nullptr) return Fail("backup", "usage: corvane -action backup [-with-key] FILE");
  // Refused because writing the backup to this path would write over the database it reads.
  if (SameFile(*file, paths.database)) return Fail("backup", *file + " is the database itself");

  std::string key;
  if (cmd.with_key) {
    auto read = db::ReadSecretKey(paths.secret_key);
    if (!read) return Fail("backup", read.error().Wrap("read secret key").message);
    key = std::move(*read);
  }
  const Status st = db::WriteBackup(paths.database, *file, key);
  // The key is wiped from memory whether or not the write succeeded; without -with-key it is empty
  // and nothing is wiped.
  OPENSSL_cleanse(key.data(), key.size());
  if (!st) return Fail("backup", st.error().message);
  std::printf("Backed up %s to %s.\n", paths.database.c_str(), file->c_str());
  if (cmd.with_key) {
    std::printf("The backup holds the secret key: keep it as secret as %s.\n",
                paths.secret_key.c_str());
  }
  return 0;
}

int RestoreCommand(const CommandLine& cmd, const db::DataPaths& paths) {
  const std::string* file = FileArgument(cmd);
  if (file == nullptr) return Fail("restore", "usage: corvane -action restore FILE");
  if (cmd.with_key) {
    return Fail("restore",
                "-with-key is for -action backup; a restore takes the key from a "
                "backup that holds one");
  }
  auto report = db::RestoreBackup(paths, *file);
  if (!report) return Fail("restore", report.error().message);
  std::printf("Restored %s to %s (database version %d). Every operator signs in again.\n",
              file->c_str(), paths.database.c_str(), report->version);
  if (report->key_restored) {
    std::printf("The backup's secret key is now %s.\n", paths.secret_key.c_str());
  } else if (::access(paths.secret_key.c_str(), F_OK) != 0) {
    std::printf(
        "The backup holds no secret key, and the next start makes a new %s: saved router "
        "passwords must be entered again.\n",
        paths.secret_key.c_str());
  } else {
    std::printf(
        "The backup holds no secret key; %s stays as it was. Saved router passwords open only "
        "if this box made the backup: otherwise enter them again.\n",
        paths.secret_key.c_str());
  }
  return 0;
}

}  // namespace corvane::app
