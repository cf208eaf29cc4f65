/*
 * Reads OpenSSH known_hosts files and appends to them. Each public function reads the whole file
 * under one process-wide mutex, and ForEachLine turns each line through ParseLine into a marker, a
 * host field and a key. Lookup and Verify then match the lower-cased host field against plain,
 * wildcard, negated and hashed patterns, while ReadKnownHostsEntries lists only plainly named
 * hosts. Verify holds the lock across both its read and its append, so the check and the write
 * form one step. A missing file reads as empty rather than as an error.
 */
#include "ssh/known_hosts.h"

#include <fcntl.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <mutex>
#include <optional>

#include "common/ascii.h"
#include "common/crypto.h"
#include "common/host_name.h"
#include "common/posix_io.h"

namespace corvane::ssh {

namespace {

// One lock for every known_hosts file of the process: the file is small and
// touched once per terminal, so finer locking would buy nothing.
std::mutex& FileMutex() {
  // A function-local static, initialised once even when several threads reach it first together.
  static std::mutex mu;
  return mu;
}

// OpenSSH host patterns: `*` matches any run of characters, `?` any one.
bool GlobMatch(std::string_view pattern, std::string_view text) {
  // `star` remembers the last '*' seen and `mark` the text position it was tried from; on a
  // mismatch the star absorbs one more character. For "a*c" against "abc": 'a' matches, then '*'
  // sets star=1 and mark=1, 'c' fails against 'b', the star absorbs 'b', and 'c' matches 'c'.
  size_t p = 0, t = 0, star = std::string_view::npos, mark = 0;
  while (t < text.size()) {
    if (p < pattern.size() && (pattern[p] == '?' || pattern[p] == text[t])) {
      ++p;
      ++t;
    } else if (p < pattern.size() && pattern[p] == '*') {
      star = p++;
      mark = t;
    } else if (star != std::string_view::npos) {
      p = star + 1;
      t = ++mark;
    } else {
      return false;
    }
  }
  while (p < pattern.size() && pattern[p] == '*') ++p;
  return p == pattern.size();
}

// "|1|salt|hash": HMAC-SHA1 of the host name keyed with the salt, both Base64.
bool HashedMatch(std::string_view field, std::string_view name) {
  // The caller has checked the "|1|" prefix; what remains is "salt|hash".
  field.remove_prefix(3);
  const size_t bar = field.find('|');
  if (bar == std::string_view::npos) return false;
  const auto salt = Base64Decode(field.substr(0, bar));
  const auto hash = Base64Decode(field.substr(bar + 1));
  if (!salt || !hash) return false;
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int size = 0;
  if (HMAC(EVP_sha1(), salt->data(), static_cast<int>(salt->size()),
           reinterpret_cast<const unsigned char*>(name.data()), name.size(), digest,
           &size) == nullptr) {
    return false;
  }
  // The hash covers the whole name given, so a non-default port is matched in its "[host]:port"
  // form.
  return std::string_view(reinterpret_cast<const char*>(digest), size) == *hash;
}

// Whether a line's host field names `name` (already lower-case): one of its
// patterns matches and none of its negated patterns does.
bool HostsMatch(std::string_view field, std::string_view name) {
  // A hashed field names exactly one host; it has no list, wildcard or negation.
  if (field.starts_with("|1|")) return HashedMatch(field, name);
  bool found = false;
  while (!field.empty()) {
    // Taking the minimum turns a missing comma into the end of the field; the empty pieces left by
    // ",," are skipped below.
    const size_t comma = std::min(field.find(','), field.size());
    std::string_view pattern = field.substr(0, comma);
    field.remove_prefix(std::min(comma + 1, field.size()));
    const bool negated = pattern.starts_with('!');
    if (negated) pattern.remove_prefix(1);
    // Patterns are lowered here, and the name already was, so matching ignores case.
    if (pattern.empty() || !GlobMatch(AsciiLower(pattern), name)) continue;
    // A matching negation decides at once, whatever comes before it: "*.lan,!gw.lan" refuses
    // "gw.lan" even though "*.lan" matched first.
    if (negated) return false;
    found = true;
  }
  return found;
}

enum class Marker { kNone, kRevoked, kCertAuthority };

// `hosts` views the file text, so it stays valid only while that text lives; callers copy it when
// they keep it.
struct Line {
  Marker marker = Marker::kNone;
  std::string_view hosts;
  HostKey key;
};

// Runs of spaces and tabs separate fields; a blank line yields no fields.
std::vector<std::string_view> Fields(std::string_view line) {
  std::vector<std::string_view> out;
  size_t i = 0;
  while (i < line.size()) {
    while (i < line.size() && (line[i] == ' ' || line[i] == '\t')) ++i;
    const size_t start = i;
    while (i < line.size() && line[i] != ' ' && line[i] != '\t') ++i;
    if (i > start) out.push_back(line.substr(start, i - start));
  }
  return out;
}

// A known_hosts line, or nothing for blanks, comments and lines that do not
// parse (OpenSSH skips those too).
std::optional<Line> ParseLine(std::string_view text) {
  // Drops the carriage return of files written with CRLF line ends.
  if (!text.empty() && text.back() == '\r') text.remove_suffix(1);
  std::vector<std::string_view> f = Fields(text);
  // A '#' counts as a comment only at the start of the first field.
  if (f.empty() || f[0].starts_with('#')) return std::nullopt;
  Line line;
  size_t i = 0;
  if (f[0].starts_with('@')) {
    if (f[0] == "@revoked") {
      line.marker = Marker::kRevoked;
    } else if (f[0] == "@cert-authority") {
      line.marker = Marker::kCertAuthority;
    } else {
      // A line with an unknown marker is skipped whole.
      return std::nullopt;
    }
    i = 1;
  }
  // Needs the host, type and key fields; a trailing comment field is ignored.
  if (f.size() < i + 3) return std::nullopt;
  line.hosts = f[i];
  auto blob = Base64Decode(f[i + 2]);
  if (!blob) return std::nullopt;
  auto type = KeyTypeOf(*blob);
  // The type field has to equal the type the blob names itself, so an "ssh-rsa" field holding an
  // ed25519 blob is skipped.
  if (!type || *type != f[i + 1]) return std::nullopt;
  line.key = HostKey{std::move(*type), std::move(*blob)};
  return line;
}

struct FileContents {
  bool exists = false;
  std::string text;
};

Result<FileContents> ReadFile(const std::filesystem::path& path) {
  const FileDescriptor fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (fd.get() < 0) {
    // A missing file is reported as not existing, with empty text.
    if (errno == ENOENT) return FileContents{};
    return Error{"read " + path.string() + ": " + std::strerror(errno)};
  }
  FileContents out{true, {}};
  char buffer[8192];
  for (;;) {
    const ssize_t n = ::read(fd.get(), buffer, sizeof buffer);
    if (n == 0) break;
    if (n < 0) {
      if (errno == EINTR) continue;
      // errno is saved before building the message, since the string operations may change it.
      const int err = errno;
      return Error{"read " + path.string() + ": " + std::strerror(err)};
    }
    out.text.append(buffer, static_cast<size_t>(n));
  }
  return out;
}

Status AppendLine(const std::filesystem::path& path, const FileContents& before,
                  const std::string& line) {
  const std::string where = "record host key in " + path.string();
  // O_APPEND makes every write land at the current end of the file.
  FileDescriptor fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600));
  if (fd.get() < 0) return Error{where + ": " + std::strerror(errno)};
  // The creation mode is subject to the umask; the file must end up exactly
  // owner read/write. An existing file keeps whatever mode its owner chose.
  if (!before.exists && ::fchmod(fd.get(), 0600) != 0) {
    const int err = errno;
    return Error{where + ": " + std::strerror(err)};
  }
  std::string data;
  // If the file lacks a final newline, one is written first, so the new line is not glued onto the
  // last one.
  if (!before.text.empty() && before.text.back() != '\n') data.push_back('\n');
  data += line;
  if (const int err = WriteFully(fd.get(), data); err != 0) {
    return Error{where + ": " + std::strerror(err)};
  }
  // The descriptor is released before the close, so a close error can be reported and the
  // descriptor is not closed a second time.
  if (::close(fd.release()) != 0) return Error{where + ": " + std::strerror(errno)};
  return {};
}

template <class F>
void ForEachLine(std::string_view text, F&& f) {
  while (!text.empty()) {
    // A last line without a newline is still parsed.
    const size_t nl = std::min(text.find('\n'), text.size());
    if (auto line = ParseLine(text.substr(0, nl))) f(*line);
    text.remove_prefix(std::min(nl + 1, text.size()));
  }
}

}  // namespace

// The blob starts with a 4-byte big-endian length and then the type name; a length of 11 followed
// by "ssh-ed25519" yields that name.
Result<std::string> KeyTypeOf(std::string_view blob) {
  if (blob.size() < 4) return Error{"host key too short"};
  const auto* p = reinterpret_cast<const unsigned char*>(blob.data());
  const size_t len = (size_t{p[0]} << 24) | (size_t{p[1]} << 16) | (size_t{p[2]} << 8) | p[3];
  // The subtraction cannot wrap, since the size was checked to be at least 4 above.
  if (len == 0 || len > blob.size() - 4) return Error{"host key has no valid type"};
  return std::string(blob.substr(4, len));
}

std::string KnownHostsName(std::string_view host, int port) {
  host = BareHost(host);
  if (port == 22) return std::string(host);
  // Appended piece by piece: GCC 12 at -O3 reports a false -Wrestrict for
  // `"[" + std::string(host)`.
  const std::string port_text = std::to_string(port);
  std::string name;
  name.reserve(host.size() + port_text.size() + 3);
  // Host "fe80::1" on port 2222 becomes "[fe80::1]:2222".
  name.append("[").append(host).append("]:").append(port_text);
  return name;
}

std::string Fingerprint(const HostKey& key) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int size = 0;
  // A 32-byte digest encodes to 44 Base64 characters ending in one '=', which is stripped to give
  // 43.
  EVP_Digest(key.blob.data(), key.blob.size(), digest, &size, EVP_sha256(), nullptr);
  std::string text = Base64Encode(std::string_view(reinterpret_cast<const char*>(digest), size));
  while (!text.empty() && text.back() == '=') text.pop_back();
  return "SHA256:" + text;
}

bool IsFingerprint(std::string_view text) {
  constexpr std::string_view kPrefix = "SHA256:";
  constexpr std::size_t kSha256Size = 32;
  if (!text.starts_with(kPrefix)) return false;
  text.remove_prefix(kPrefix.size());
  // Base64Decode takes the padded form only, and refuses trailing bits that
  // are not zero, so each digest has exactly one accepted text.
  auto bytes = Base64Decode(std::string(text) + "=");
  return bytes && bytes->size() == kSha256Size;
}

Result<std::vector<KnownHostsEntry>> ReadKnownHostsEntries(const std::filesystem::path& file) {
  std::vector<KnownHostsEntry> entries;
  std::lock_guard lock(FileMutex());
  auto contents = ReadFile(file);
  if (!contents) return contents.error();
  ForEachLine(contents->text, [&](const Line& line) {
    // Marked lines and hashed fields name no host that could be listed.
    if (line.marker != Marker::kNone || line.hosts.starts_with("|")) return;
    std::string_view field = line.hosts;
    while (!field.empty()) {
      const size_t comma = std::min(field.find(','), field.size());
      std::string_view name = field.substr(0, comma);
      field.remove_prefix(std::min(comma + 1, field.size()));
      int port = 22;
      // "[host]:port"; a bracketed name without a port is an IPv6 address.
      if (name.starts_with('[')) {
        const size_t close = name.find("]:");
        if (close != std::string_view::npos) {
          const std::string_view digits = name.substr(close + 2);
          port = 0;
          for (const char c : digits) {
            // The check before multiplying stops the sum from growing past 65535 digit after
            // digit; an empty port part leaves port 0, which the test below drops.
            if (c < '0' || c > '9' || port > 65535) {
              port = 0;
              break;
            }
            port = port * 10 + (c - '0');
          }
          // "[r1]:2222" gives name "r1" and port 2222; "[fe80::1]" has no "]:", so it keeps port
          // 22 and loses its brackets in BareHost.
          name = name.substr(1, close - 1);
        }
      }
      if (port < 1 || port > 65535 || !IsValidHost(name)) continue;
      entries.push_back(KnownHostsEntry{std::string(BareHost(name)), port, line.key});
    }
  });
  return entries;
}

Result<std::vector<HostKey>> KnownHosts::Lookup(std::string_view host, int port) const {
  // Lowered so that it matches the lowered patterns in HostsMatch.
  const std::string name = AsciiLower(KnownHostsName(host, port));
  std::lock_guard lock(FileMutex());
  auto contents = ReadFile(file_);
  if (!contents) return contents.error();
  std::vector<HostKey> keys;
  ForEachLine(contents->text, [&](const Line& line) {
    // Only unmarked lines count; revoked and cert-authority keys are not returned.
    if (line.marker == Marker::kNone && HostsMatch(line.hosts, name)) keys.push_back(line.key);
  });
  return keys;
}

Result<Trust> KnownHosts::Verify(std::string_view host, int port, const HostKey& presented) const {
  // The host becomes a line's pattern field: only an address or a name may
  // go there, never a text that reads as a list or a wildcard.
  if (!IsValidHost(host)) {
    return Error{"record host key in " + file_.string() + ": invalid host",
                 ErrorKind::kInvalidInput};
  }
  if (port < 1 || port > 65535) {
    return Error{"record host key in " + file_.string() + ": invalid port",
                 ErrorKind::kInvalidInput};
  }
  // The field keeps the host's case for writing, while `name` is used only for matching.
  const std::string host_field = KnownHostsName(host, port);
  const std::string name = AsciiLower(host_field);
  // The lock is held through the append, so a second Verify of the same new host reads the line
  // the first one wrote.
  std::lock_guard lock(FileMutex());
  auto contents = ReadFile(file_);
  if (!contents) return contents.error();

  bool any_recorded = false;
  bool recorded = false;
  bool revoked = false;
  ForEachLine(contents->text, [&](const Line& line) {
    // A revoked key is refused for every host, as OpenSSH does.
    if (line.marker == Marker::kRevoked) {
      revoked = revoked || line.key == presented;
      return;
    }
    // Cert-authority lines neither accept nor conflict with a key.
    if (line.marker != Marker::kNone || !HostsMatch(line.hosts, name)) return;
    any_recorded = true;
    // A host may have several recorded keys; any one of them that equals the presented key is
    // accepted.
    recorded = recorded || line.key == presented;
  });

  const std::string described = presented.type + " key " + Fingerprint(presented);
  // Revocation wins even when the same key is also recorded for the host.
  if (revoked) {
    return Error{"the router's host " + described + " is marked as revoked in " + file_.string()};
  }
  if (recorded) return Trust::kKnown;
  // On a mismatch the file is left untouched.
  if (any_recorded) {
    return Error{"host key mismatch: the router " + host_field + " presented the " + described +
                 ", which does not match the key recorded in " + file_.string() +
                 "; remove the router's line there to trust the new key"};
  }
  const std::string line =
      host_field + " " + presented.type + " " + Base64Encode(presented.blob) + "\n";
  // The contents read earlier tell AppendLine whether the file existed and whether it ends in a
  // newline.
  if (Status st = AppendLine(file_, *contents, line); !st) return st.error();
  return Trust::kRecorded;
}

}  // namespace corvane::ssh
