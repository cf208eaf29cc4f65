// Small pieces for code that talks to the kernel through file descriptors:
// errno texts in the form wrapped errors use, and a descriptor owner.
#pragma once

#include <string>
#include <string_view>

#include "common/result.h"

namespace corvane {

// The system's text for `err` with its first letter in lower case ("permission
// denied"), the form that reads well after "op path: ".
std::string ErrnoText(int err);

// "op path: reason", e.g. "open /data/secret.key: permission denied".
Error PathError(std::string_view op, const std::string& path, int err);

// Writes all of `data`, retrying short and interrupted writes. Returns 0, or
// the errno of the write that failed, for callers that word the error
// themselves.
int WriteFully(int fd, std::string_view data);

// WriteFully with the failure as an Error holding ErrnoText.
Status WriteAll(int fd, std::string_view data);

// Owns one descriptor (or none, as -1) and closes it when it goes. Callers
// that must see close()'s result take the descriptor back with release().
class FileDescriptor {
 public:
  FileDescriptor() = default;
  explicit FileDescriptor(int fd) : fd_(fd) {}
  ~FileDescriptor();
  FileDescriptor(FileDescriptor&& other) noexcept : fd_(other.release()) {}
  FileDescriptor& operator=(FileDescriptor&& other) noexcept;
  FileDescriptor(const FileDescriptor&) = delete;
  FileDescriptor& operator=(const FileDescriptor&) = delete;

  [[nodiscard]] int get() const { return fd_; }
  // Gives up ownership without closing; the descriptor is the caller's now.
  [[nodiscard]] int release();

 private:
  int fd_ = -1;
};

}  // namespace corvane
