#include "db/staged_file.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <string_view>
#include <utility>
#include <vector>

namespace corvane::db {
namespace {

// Between the file's name and mkostemp's six random characters.
constexpr std::string_view kTempMark = ".tmp-";
constexpr std::size_t kRandomChars = 6;
// Creations lost to a sweep that took the new file for an abandoned one in the
// moment before its creator locked it; each retry draws a new name.
constexpr int kCreateAttempts = 3;

bool SameFile(const struct stat& a, const struct stat& b) {
  return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

// Whether `name` is a temporary name that Create made for `base` or for a
// name that begins with it.
bool IsStagedNameOf(std::string_view name, std::string_view base) {
  if (!name.starts_with(base)) return false;
  const std::size_t tail = kTempMark.size() + kRandomChars;
  if (name.size() < base.size() + tail) return false;
  const std::string_view suffix = name.substr(name.size() - tail);
  if (!suffix.starts_with(kTempMark)) return false;
  for (const char c : suffix.substr(kTempMark.size())) {
    const bool alnum = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
    if (!alnum) return false;
  }
  return true;
}

// Locks the new file `fd` as its creator's. False when a sweep got to it first
// (it holds the lock, or has already removed the name); a file system without
// flock() leaves it unlocked, which sweeps then leave alone as well.
bool HoldAsOurs(int fd, const std::string& name) {
  if (::flock(fd, LOCK_EX | LOCK_NB) != 0) return errno != EWOULDBLOCK;
  struct stat held {};
  struct stat named {};
  return ::fstat(fd, &held) == 0 && ::stat(name.c_str(), &named) == 0 && SameFile(held, named);
}

// Removes `path` if no process holds its lock: its creator died before it
// could remove it. The name is checked to still be the file locked.
void RemoveIfAbandoned(const std::string& path) {
  const FileDescriptor fd(::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
  if (fd.get() < 0) return;
  struct stat held {};
  if (::fstat(fd.get(), &held) != 0 || !S_ISREG(held.st_mode)) return;
  if (::flock(fd.get(), LOCK_EX | LOCK_NB) != 0) return;  // staged right now, or no flock()
  struct stat named {};
  if (::stat(path.c_str(), &named) == 0 && SameFile(held, named)) ::unlink(path.c_str());
}

}  // namespace

Result<StagedFile> StagedFile::Create(const std::string& path) {
  const std::string tmpl = path + std::string(kTempMark) + std::string(kRandomChars, 'X');
  for (int attempt = 1;; ++attempt) {
    std::vector<char> name(tmpl.begin(), tmpl.end());
    name.push_back('\0');
    FileDescriptor fd(::mkostemp(name.data(), O_CLOEXEC));
    if (fd.get() < 0) return PathError("create", tmpl, errno);
    std::string tmp(name.data());
    if (HoldAsOurs(fd.get(), tmp)) return StagedFile(std::move(tmp), std::move(fd));
    // The sweep that holds or removed the file disposes of it.
    if (attempt == kCreateAttempts) return PathError("create", tmpl, EBUSY);
  }
}

void StagedFile::RemoveAbandoned(std::span<const std::string> paths) {
  for (const std::string& path : paths) {
    const std::filesystem::path target(path);
    const std::string base = target.filename().string();
    std::filesystem::path dir = target.parent_path();
    if (dir.empty()) dir = ".";
    std::error_code ec;
    std::filesystem::directory_iterator entries(dir, ec);
    if (ec) continue;
    std::vector<std::string> abandoned;
    for (const auto& entry : entries) {
      const std::string name = entry.path().filename().string();
      if (IsStagedNameOf(name, base)) abandoned.push_back(entry.path().string());
    }
    for (const std::string& file : abandoned) RemoveIfAbandoned(file);
  }
}

StagedFile::StagedFile(std::string tmp, FileDescriptor fd)
    : tmp_(std::move(tmp)), fd_(std::move(fd)) {}

StagedFile::StagedFile(StagedFile&& other) noexcept
    : tmp_(std::exchange(other.tmp_, {})), fd_(std::move(other.fd_)) {}

StagedFile::~StagedFile() {
  if (!tmp_.empty()) ::unlink(tmp_.c_str());
}

Status StagedFile::Sync() const {
  if (::fsync(fd_.get()) != 0) return PathError("sync", tmp_, errno);
  return {};
}

Status StagedFile::LinkTo(const std::string& path) const {
  if (::link(tmp_.c_str(), path.c_str()) != 0 && errno != EEXIST) {
    return PathError("link", path, errno);
  }
  return {};
}

Status StagedFile::ReplaceInto(const std::string& path) {
  if (::rename(tmp_.c_str(), path.c_str()) != 0) {
    return Error{"rename " + tmp_ + " " + path + ": " + ErrnoText(errno)};
  }
  tmp_.clear();  // the name is the file's own now, not ours to remove
  std::string dir = std::filesystem::path(path).parent_path().string();
  if (dir.empty()) dir = ".";
  FileDescriptor dir_fd(::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (dir_fd.get() < 0) return PathError("open", dir, errno);
  if (::fsync(dir_fd.get()) != 0) return PathError("sync", dir, errno);
  return {};
}

}  // namespace corvane::db
