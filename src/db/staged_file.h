// A file that appears under its name only once it is complete and on disk.
#pragma once

#include <span>
#include <string>

#include "common/posix_io.h"
#include "common/result.h"

namespace corvane::db {

// A new file under a private temporary name (mode 0600) beside `path`, to be
// linked or renamed to `path` once complete and synced, so that `path` never
// names a half-written file; the temporary name is removed with this object.
//
// A process killed while it stages a file cannot remove the temporary name, so
// each staged file is flock()ed by its creator for as long as the object
// lives: the kernel drops the lock when the process dies, which tells a file
// abandoned that way from one being staged right now (RemoveAbandoned).
class StagedFile {
 public:
  // The temporary name is `path` + ".tmp-" and six random characters.
  static Result<StagedFile> Create(const std::string& path);

  // Removes the temporary files that killed processes left of files staged
  // for any of `paths`, or for a name that begins with one of them (the
  // backups of a database are named after it): those in the same directory
  // that no live process holds. Best effort; what cannot be removed stays.
  static void RemoveAbandoned(std::span<const std::string> paths);

  StagedFile(StagedFile&& other) noexcept;
  StagedFile& operator=(StagedFile&& other) = delete;
  StagedFile(const StagedFile&) = delete;
  StagedFile& operator=(const StagedFile&) = delete;
  ~StagedFile();

  int fd() const { return fd_.get(); }
  const std::string& TmpName() const { return tmp_; }

  Status Sync() const;

  // Gives the file its final name; a file another process linked there first
  // is kept, and this one is dropped.
  Status LinkTo(const std::string& path) const;

  // Gives the file its final name in place of whatever held it, and makes
  // the new name itself survive a crash.
  Status ReplaceInto(const std::string& path);

 private:
  StagedFile(std::string tmp, FileDescriptor fd);

  std::string tmp_;
  FileDescriptor fd_;
};

}  // namespace corvane::db
