// A directory under /tmp that exists for the lifetime of the object.
#pragma once

#include <filesystem>
#include <string>

namespace corvane::testing {

// Created by mkdtemp; removed recursively, contents included, on destruction.
// Creation failure aborts the test binary: nothing sensible can follow it.
class TempDir {
 public:
  explicit TempDir(const std::string& prefix = "corvane-test");
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  const std::filesystem::path& path() const { return path_; }
  // path() / name, as text
  std::string File(const std::string& name) const { return (path_ / name).string(); }

 private:
  std::filesystem::path path_;
};

}  // namespace corvane::testing
