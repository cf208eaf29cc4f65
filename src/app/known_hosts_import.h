// Brings the router SSH host keys of older versions, which trusted a router's
// first key and kept it in the data directory's known_hosts file, into the
// database's pins, so that routers trusted then stay trusted without being
// confirmed again.
//
// The file is read once: after its keys are in the database it is renamed to
// known_hosts.imported, which is left for the owner to inspect or delete and
// is never read. A key already pinned for an address wins over the file's, so
// an import that runs again (the rename failed, or a known_hosts file was put
// back) never undoes a confirmation.
#pragma once

#include <string>

#include "common/result.h"
#include "db/db.h"

namespace corvane::app {

struct KnownHostsImport {
  bool found = false;  // there was a file to read
  int pinned = 0;      // addresses pinned from it
};

// Imports `known_hosts` (the path DataPaths names) when it exists; nothing to
// do when it does not.
Result<KnownHostsImport> ImportKnownHosts(db::Database& db, const std::string& known_hosts);

}  // namespace corvane::app
