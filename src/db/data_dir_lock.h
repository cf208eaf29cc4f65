// Who is using a data directory right now. A server, and every command-line
// action that writes the database, holds a shared lock on the directory for as
// long as it runs; a restore, which swaps the database file underneath them,
// needs it exclusively. The lock is flock() on the directory itself, so there
// is no lock file to leave behind, and the kernel drops it when the process
// dies, however it dies.
#pragma once

#include <utility>

#include "common/posix_io.h"
#include "common/result.h"
#include "db/data_paths.h"

namespace corvane::db {

class DataDirLock {
 public:
  // Shares the directory with other servers and actions, waiting out a
  // restore under way. The directory is created (0700) when missing.
  static Result<DataDirLock> Shared(const DataPaths& paths);
  // The directory to this process alone; a conflict error, at once, while
  // anyone else holds it. The directory is created (0700) when missing.
  static Result<DataDirLock> Exclusive(const DataPaths& paths);

  DataDirLock(DataDirLock&&) noexcept = default;
  DataDirLock& operator=(DataDirLock&&) noexcept = default;
  DataDirLock(const DataDirLock&) = delete;
  DataDirLock& operator=(const DataDirLock&) = delete;
  ~DataDirLock() = default;

 private:
  explicit DataDirLock(FileDescriptor fd) : fd_(std::move(fd)) {}

  // The directory, opened close-on-exec: a browser or a newer executable the
  // server starts must not inherit the lock and keep it after the server ends.
  FileDescriptor fd_;
};

}  // namespace corvane::db
