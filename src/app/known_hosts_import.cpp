/*
 * Moves the host keys of a known_hosts file into the database's pins: each entry becomes a pin of
 * host, port, fingerprint and key type, all are stored in one call stamped with the current time,
 * then the file is renamed aside.
 */
#include "app/known_hosts_import.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <vector>

#include "auth/sessions.h"
#include "db/ssh_host_keys.h"
#include "ssh/known_hosts.h"

namespace corvane::app {

Result<KnownHostsImport> ImportKnownHosts(db::Database& db, const std::string& known_hosts) {
  std::error_code ec;
  // A missing file gives found false and nothing pinned; only a failed existence check is an
  // error.
  if (!std::filesystem::exists(known_hosts, ec)) {
    if (ec) return Error{"import " + known_hosts + ": " + ec.message()};
    return KnownHostsImport{};
  }
  auto entries = ssh::ReadKnownHostsEntries(known_hosts);
  if (!entries) return entries.error().Wrap("import SSH host keys");
  std::vector<db::SshHostKeyPin> pins;
  pins.reserve(entries->size());
  for (const ssh::KnownHostsEntry& entry : *entries) {
    pins.push_back(db::SshHostKeyPin{.host = entry.host,
                                     .port = entry.port,
                                     .fingerprint = ssh::Fingerprint(entry.key),
                                     .key_type = entry.key.type});
  }
  auto pinned = db::AddSshHostKeys(db, pins, auth::UnixNow());
  if (!pinned) return pinned.error().Wrap("import SSH host keys from " + known_hosts);
  const std::string imported = known_hosts + ".imported";
  // Renamed only after the pins are stored, so a failed store leaves the file for the next run.
  if (std::rename(known_hosts.c_str(), imported.c_str()) != 0) {
    return Error{"import SSH host keys: rename " + known_hosts + " to " + imported + ": " +
                 std::strerror(errno)};
  }
  return KnownHostsImport{.found = true, .pinned = *pinned};
}

}  // namespace corvane::app
