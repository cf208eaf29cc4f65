// Where the process keeps its state on disk. The paths are worked out once, at
// start, from the command line or $HOME, and handed to every module that touches
// a file, so that none decides on its own where the data lives.
#pragma once

#include <string>

#include "common/result.h"

namespace corvane::db {

struct DataPaths {
  std::string data_dir;     // holds everything below; made private (0700) when missing
  std::string database;     // corvane.db, the SQLite file
  std::string secret_key;   // secret.key, the key that seals router passwords
  std::string known_hosts;  // known_hosts, SSH host keys of older versions, imported once
  std::string tls_cert;     // tls-cert.pem, the generated certificate that -tls serves
  std::string tls_key;      // tls-key.pem, its private key
};

// The files kept in `dir`. A relative `dir` is taken from the working
// directory now, so the paths mean the same wherever they are used later.
Result<DataPaths> DataPathsIn(const std::string& dir);

// $HOME/.tamberly, the data directory when none is given. The only place that
// reads $HOME.
Result<std::string> DefaultDataDir();

}  // namespace corvane::db
