// Replacing the running executable with a downloaded release.
//
// The swap keeps one way back at every step: the download goes to a staging
// file beside the executable and is verified before anything else is touched;
// the old executable is renamed to the backup path, never deleted, and renamed
// back when the new one cannot be put in place or started. The backup stays
// after a successful update until the next one.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include <boost/asio/any_io_executor.hpp>

#include "common/posix_io.h"
#include "common/result.h"

namespace corvane::update {

// The file a download goes to before it replaces the executable `target`.
//
// It is made beside `target` under a fresh name (target + ".new." and random
// hex), created exclusively and never through a symbolic link, so nothing that
// was there before, and nothing planted there, is written to. Its bytes are
// written, read back and checked through the one descriptor opened here, never
// by reopening the name, and it takes `target`'s place only while the name
// still leads to that same file (device and inode). The file is removed with
// this object unless it took `target`'s place; a name that meanwhile leads to
// another file is left alone.
class StagingFile {
 public:
  // Mode 0755: once in place it is executed. Errors: "create staging file: %w".
  static Result<StagingFile> Create(const std::string& target);

  StagingFile(StagingFile&& other) noexcept;
  StagingFile& operator=(StagingFile&& other) = delete;
  StagingFile(const StagingFile&) = delete;
  StagingFile& operator=(const StagingFile&) = delete;
  ~StagingFile();

  int fd() const { return fd_.get(); }
  const std::string& path() const { return path_; }

  // Whether path() still names the file behind fd().
  [[nodiscard]] bool StillNamesThisFile() const;

  // Renames the file to `target` (replacing what is there) and closes it, if
  // path() still names it; otherwise fails without renaming anything:
  // "<path> no longer names the downloaded file".
  Status RenameOver(const std::string& target);

 private:
  StagingFile(std::string path, FileDescriptor fd);

  std::string path_;  // empty once the file is no longer ours to remove
  FileDescriptor fd_;
};

// The largest release asset a download takes, in bytes: the build setting
// CORVANE_UPDATE_MAX_BYTES (64 MiB unless set otherwise).
std::uint64_t MaxDownloadBytes();

// GET `url` (kDownloadLimit, redirects followed) and write the body of a 200
// answer into `file`, which must be empty. A body longer than `max_bytes` is
// cut off as it streams in, so no more than that is ever written. Errors:
// "download: %w", "download returned HTTP %d", "download: release asset larger
// than %d bytes", "write binary: %w". Blocking: for the blocking pool.
Status DownloadBinary(const std::string& url, StagingFile& file,
                      std::uint64_t max_bytes = MaxDownloadBytes());

// The SHA-256 of every byte of the file open as `fd`, from its start, in
// lower-case hexadecimal; `path` names it in errors. Reads through the
// descriptor only, whatever its name leads to by now.
Result<std::string> FileSha256(int fd, const std::string& path);

// Downloads `url` into a staging file beside the executable, checks it against
// `digest` (lower-case hex), moves the executable to + ".bak", the download
// into its place, starts it with this process's arguments, environment and
// working directory, and ends this process with status 0. Returns only on
// failure, with the running executable in place. Blocking: for the blocking
// pool.
Status PerformUpdate(const std::string& url, const std::string& digest);

// The right to run the process's one install: an install replaces the file
// the process runs from, and two at once would race over it and its backup.
// Held from the accepted request until the install has failed (one that
// succeeds ends the process), and given back when it goes.
class InstallClaim {
 public:
  // Nothing while another install holds the claim.
  static std::optional<InstallClaim> TryAcquire();

  InstallClaim(InstallClaim&& other) noexcept;
  InstallClaim& operator=(InstallClaim&& other) = delete;
  InstallClaim(const InstallClaim&) = delete;
  InstallClaim& operator=(const InstallClaim&) = delete;
  ~InstallClaim();

  // Gives the claim back now rather than when this object goes.
  void Release();

 private:
  InstallClaim() = default;
  bool held_ = true;
};

// The install's background task: after 300 ms (the "installing" answer is on
// its way to the browser by then), PerformUpdate on the blocking pool. A
// failure gives the claim back, then is written as "update failed: <text>"
// straight to standard error, and the process serves on with its old
// executable.
void StartInstall(const boost::asio::any_io_executor& ex, InstallClaim claim, std::string url,
                  std::string digest);

}  // namespace corvane::update
