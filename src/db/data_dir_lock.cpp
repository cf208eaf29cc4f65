/*
 * Takes the lock on a data directory: it creates the directory if needed, opens it, and calls
 * flock on that descriptor, shared or exclusive. The resulting DataDirLock owns the descriptor. A
 * shared request first tries without blocking, so it can log that it is waiting only when a
 * restore actually holds the lock. An exclusive request never waits.
 */
#include "db/data_dir_lock.h"

#include <fcntl.h>
#include <sys/file.h>

#include <cerrno>
#include <utility>

#include "common/log.h"
#include "db/db.h"

namespace corvane::db {
namespace {

Result<FileDescriptor> OpenDataDir(const DataPaths& paths) {
  if (auto ok = CreateDataDir(paths.data_dir); !ok) return ok.error();
  FileDescriptor fd(::open(paths.data_dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (fd.get() < 0) return PathError("open", paths.data_dir, errno);
  return fd;
}

// Returns 0 on success or the errno of the first failure other than EINTR, so callers can compare
// the result with EWOULDBLOCK.
int Flock(int fd, int operation) {
  while (::flock(fd, operation) != 0) {
    if (errno != EINTR) return errno;
  }
  return 0;
}

}  // namespace

Result<DataDirLock> DataDirLock::Shared(const DataPaths& paths) {
  auto fd = OpenDataDir(paths);
  if (!fd) return fd.error();
  int err = Flock(fd->get(), LOCK_SH | LOCK_NB);
  if (err == EWOULDBLOCK) {
    Log("Waiting for the restore under way in " + paths.data_dir + " to finish");
    err = Flock(fd->get(), LOCK_SH);
  }
  if (err != 0) return PathError("lock", paths.data_dir, err);
  return DataDirLock(std::move(*fd));
}

Result<DataDirLock> DataDirLock::Exclusive(const DataPaths& paths) {
  auto fd = OpenDataDir(paths);
  if (!fd) return fd.error();
  // Without blocking: any holder, shared or exclusive, turns into an immediate conflict error
  // instead of a wait.
  const int err = Flock(fd->get(), LOCK_EX | LOCK_NB);
  if (err == EWOULDBLOCK) {
    return Error{
        "corvane is running on " + paths.data_dir + " (a server, or another action); stop it first",
        ErrorKind::kConflict};
  }
  if (err != 0) return PathError("lock", paths.data_dir, err);
  return DataDirLock(std::move(*fd));
}

}  // namespace corvane::db
