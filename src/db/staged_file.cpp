#include "db/staged_file.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <utility>
#include <vector>

namespace corvane::db {

Result<StagedFile> StagedFile::Create(const std::string& path) {
  const std::string tmpl = path + ".XXXXXX";
  std::vector<char> name(tmpl.begin(), tmpl.end());
  name.push_back('\0');
  FileDescriptor fd(::mkostemp(name.data(), O_CLOEXEC));
  if (fd.get() < 0) return PathError("create", tmpl, errno);
  return StagedFile(std::string(name.data()), std::move(fd));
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
