// Router SSH host keys in OpenSSH's known_hosts form: fingerprints, and the
// file in which older versions kept the keys they trusted on first use.
//
// The terminal no longer trusts a first key: it accepts only the key pinned in
// the database (db/ssh_host_keys.h), and ReadKnownHostsEntries brings an old
// file's keys there once. KnownHosts below is that file's trust store as older
// versions used it, kept with its tests for the line reading they share.
//
// The first key a router presents is appended to the file; afterwards only a
// key already recorded for that host is accepted, and a different one is
// refused without touching the file, so the operator decides by hand whether
// to trust it. Lines this program does not write (comments, hashed host
// names, patterns, markers) are read the way OpenSSH reads them and are never
// rewritten: the file is only ever appended to.
//
// Every read and append runs under one process-wide lock, so two terminals
// that meet a new router at the same moment record its key once.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "common/result.h"

namespace corvane::ssh {

// A public key in the SSH wire format, as servers present it.
struct HostKey {
  std::string type;  // "ssh-ed25519", "ecdsa-sha2-nistp256", "ssh-rsa", ...
  std::string blob;  // the raw key bytes; the type is their first field

  bool operator==(const HostKey&) const = default;
};

// The key type that a wire-format key blob names in its first field.
Result<std::string> KeyTypeOf(std::string_view blob);

// The host field as OpenSSH writes it: the bare host for port 22, "[host]:port"
// for any other port; an IPv6 address given in brackets loses them first.
std::string KnownHostsName(std::string_view host, int port);

// "SHA256:" and the unpadded Base64 of the key's SHA-256, as OpenSSH shows it.
std::string Fingerprint(const HostKey& key);

// Whether `text` has the form of a fingerprint: "SHA256:" and 43 characters of
// unpadded standard Base64 (32 bytes).
bool IsFingerprint(std::string_view text);

// One address and key of a known_hosts file.
struct KnownHostsEntry {
  std::string host;  // an IP address (without brackets) or a DNS name
  int port = 22;
  HostKey key;
};

// The entries of `file` that name hosts plainly, in file order: one per host
// name of each line, for lines without a marker. Hashed host fields and
// patterns (wildcards, negations) name no address that could be listed, and
// are left out, as are names that are not an IP address or a DNS name. A
// missing file holds no entries.
Result<std::vector<KnownHostsEntry>> ReadKnownHostsEntries(const std::filesystem::path& file);

enum class Trust {
  kRecorded,  // nothing was known about the host; the key is now recorded
  kKnown,     // the key was already recorded for the host
};

class KnownHosts {
 public:
  explicit KnownHosts(std::filesystem::path file) : file_(std::move(file)) {}

  const std::filesystem::path& file() const { return file_; }

  // The keys recorded for host and port (a missing file records none).
  Result<std::vector<HostKey>> Lookup(std::string_view host, int port) const;

  // Accepts `presented` when it is recorded for host and port, records it when
  // no key is, and otherwise fails with a text naming the mismatch. The file
  // changes only in the second case. A host that is not an IP address or a DNS
  // name (see common/host_name.h), or a port outside 1-65535, is refused
  // before the file is read.
  Result<Trust> Verify(std::string_view host, int port, const HostKey& presented) const;

 private:
  std::filesystem::path file_;
};

}  // namespace corvane::ssh
