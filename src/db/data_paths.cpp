/*
 * Turns a directory name into the absolute, normalized path of each file kept there, by joining
 * fixed file names onto it, and finds the default directory under $HOME.
 */
#include "db/data_paths.h"

#include <cstdlib>
#include <filesystem>
#include <system_error>

#include "common/posix_io.h"

namespace corvane::db {
namespace {

constexpr const char* kDataDirName = ".tamberly";
constexpr const char* kDatabaseFile = "corvane.db";
constexpr const char* kSecretKeyFile = "secret.key";
constexpr const char* kKnownHostsFile = "known_hosts";
constexpr const char* kTlsCertFile = "tls-cert.pem";
constexpr const char* kTlsKeyFile = "tls-key.pem";

}  // namespace

Result<DataPaths> DataPathsIn(const std::string& dir) {
  std::error_code ec;
  std::filesystem::path path = std::filesystem::absolute(dir, ec);
  if (ec) return PathError("resolve data directory", dir, ec.value());
  // Removes ".", ".." and doubled separators by text alone, without touching the filesystem, so
  // symbolic links stay unresolved.
  path = path.lexically_normal();
  // "/srv/state/" names the same directory as "/srv/state".
  if (!path.has_filename() && path.has_relative_path()) path = path.parent_path();
  return DataPaths{
      .data_dir = path.string(),
      .database = (path / kDatabaseFile).string(),
      .secret_key = (path / kSecretKeyFile).string(),
      .known_hosts = (path / kKnownHostsFile).string(),
      .tls_cert = (path / kTlsCertFile).string(),
      .tls_key = (path / kTlsKeyFile).string(),
  };
}

Result<std::string> DefaultDataDir() {
  const char* home = std::getenv("HOME");
  // An empty HOME counts as unset, because joining onto it would give a bare relative ".tamberly"
  // under the working directory.
  if (home == nullptr || *home == '\0') {
    return Error{"$HOME is not defined"}.Wrap("resolve home directory");
  }
  return (std::filesystem::path(home) / kDataDirName).lexically_normal().string();
}

}  // namespace corvane::db
