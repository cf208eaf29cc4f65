/*
 * Helpers for descriptor I/O and errno texts. WriteAll wraps WriteFully's errno in an Error worded
 * by ErrnoText, and FileDescriptor closes whatever it still owns when it is destroyed or assigned
 * over.
 */
#include "common/posix_io.h"

#include <unistd.h>

#include <cerrno>
#include <system_error>
#include <utility>

namespace corvane {

std::string ErrnoText(int err) {
  std::string text = std::error_code(err, std::generic_category()).message();
  // Adding 32 lowers an ASCII capital, so "Permission denied" becomes "permission denied"; texts
  // that start otherwise are left as they are.
  if (!text.empty() && text[0] >= 'A' && text[0] <= 'Z') text[0] = static_cast<char>(text[0] + 32);
  return text;
}

Error PathError(std::string_view op, const std::string& path, int err) {
  std::string text(op);
  text.append(" ").append(path).append(": ").append(ErrnoText(err));
  return Error{std::move(text)};
}

int WriteFully(int fd, std::string_view data) {
  while (!data.empty()) {
    const ssize_t n = ::write(fd, data.data(), data.size());
    if (n < 0) {
      // A write interrupted by a signal is tried again, not reported.
      if (errno == EINTR) continue;
      return errno;
    }
    // A short write drops only the bytes written, and the loop sends the rest.
    data.remove_prefix(static_cast<std::size_t>(n));
  }
  return 0;
}

Status WriteAll(int fd, std::string_view data) {
  if (const int err = WriteFully(fd, data); err != 0) return Error{ErrnoText(err)};
  return {};
}

FileDescriptor::~FileDescriptor() {
  if (fd_ >= 0) ::close(fd_);
}

FileDescriptor& FileDescriptor::operator=(FileDescriptor&& other) noexcept {
  // Without this check, assigning an object to itself would close its descriptor and then keep the
  // closed number.
  if (this != &other) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = other.release();
  }
  return *this;
}

int FileDescriptor::release() {
  return std::exchange(fd_, -1);
}

}  // namespace corvane
