/*
 * Creates a unique directory under /tmp with mkdtemp, aborting if that fails, and removes it with
 * everything inside when the object is destroyed.
 */
#include "support/temp_dir.h"

#include <cstdio>
#include <cstdlib>
#include <system_error>
#include <vector>

namespace corvane::testing {

TempDir::TempDir(const std::string& prefix) {
  std::string pattern = "/tmp/" + prefix + "-XXXXXX";
  std::vector<char> buf(pattern.begin(), pattern.end());
  buf.push_back('\0');
  if (::mkdtemp(buf.data()) == nullptr) {
    std::perror("mkdtemp");
    std::abort();
  }
  path_ = buf.data();
}

TempDir::~TempDir() {
  std::error_code ec;
  std::filesystem::remove_all(path_, ec);
}

}  // namespace corvane::testing
