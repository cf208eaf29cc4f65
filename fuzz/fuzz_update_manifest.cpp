// Drives what the self-update reads from the update server before it trusts
// anything: the manifest's detached signature against the release key, the
// manifest itself, and the host rule for the download address it names.
//
// Input layout: byte 0 is the length n of the signature text, the next n bytes
// are that text (as the .sig file would hold it), the rest is the manifest.
// The release key is made from a fixed seed (kSeed below), so that seeds in
// update_corpus/ signed with it reach the paths behind a good signature.
//
// Besides memory errors and undefined behaviour (the sanitizers), this checks
// that
//  - a signature that verifies is base64 text (with white space at most);
//  - a signature that verifies stops verifying once the manifest changes;
//  - a host read from the download address is non-empty and holds only what a
//    lower-case host name or an IPv6 address can, and the address has no user
//    information or backslash before its path;
//  - the host rule lets an address through next to itself, and a signed
//    manifest's address whenever a host could be read from it.
#include <sodium.h>

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "fuzz_checks.h"
#include "update/manifest.h"
#include "update/signature.h"

namespace {

// The fixed seed of the fuzz release key: 32 bytes of 0x5a.
constexpr unsigned char kSeedByte = 0x5a;

const corvane::update::ReleaseKey& FuzzReleaseKey() {
  static const corvane::update::ReleaseKey kKey = [] {
    FUZZ_CHECK(sodium_init() >= 0);
    std::array<unsigned char, crypto_sign_SEEDBYTES> seed{};
    seed.fill(kSeedByte);
    corvane::update::ReleaseKey pk{};
    std::array<unsigned char, crypto_sign_SECRETKEYBYTES> sk{};
    crypto_sign_seed_keypair(pk.data(), sk.data(), seed.data());
    return pk;
  }();
  return kKey;
}

bool IsBase64Text(std::string_view s) {
  for (const char c : s) {
    const bool ok = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
                    c == '+' || c == '/' || c == '=' || c == ' ' || c == '\t' || c == '\r' ||
                    c == '\n';
    if (!ok) return false;
  }
  return true;
}

bool IsHostText(std::string_view host) {
  for (const char c : host) {
    const bool ok =
        (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '.' || c == '-' || c == ':';
    if (!ok) return false;
  }
  return !host.empty();
}

void CheckHostRule(const std::string& url) {
  const std::optional<std::string> host = corvane::update::UrlHost(url);
  const bool signed_ok =
      static_cast<bool>(corvane::update::CheckDownloadHost(url, "https://updates.example/m", true));
  FUZZ_CHECK(signed_ok == host.has_value());
  if (!host) return;
  FUZZ_CHECK(IsHostText(*host));
  const std::size_t start = url.find("://");
  FUZZ_CHECK(start != std::string::npos);
  const std::string_view authority =
      std::string_view(url).substr(start + 3).substr(0, url.substr(start + 3).find_first_of("/?#"));
  FUZZ_CHECK(authority.find('@') == std::string_view::npos);
  FUZZ_CHECK(authority.find('\\') == std::string_view::npos);
  FUZZ_CHECK(corvane::update::CheckDownloadHost(url, url, false));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 1) return 0;
  const std::size_t sig_len = data[0];
  if (size < 1 + sig_len) return 0;
  const std::string_view signature(reinterpret_cast<const char*>(data + 1), sig_len);
  const std::string manifest(reinterpret_cast<const char*>(data + 1 + sig_len), size - 1 - sig_len);

  const bool verified = static_cast<bool>(
      corvane::update::VerifyManifestSignature(manifest, signature, FuzzReleaseKey()));
  if (verified) {
    FUZZ_CHECK(IsBase64Text(signature));
    FUZZ_CHECK(
        !corvane::update::VerifyManifestSignature(manifest + " ", signature, FuzzReleaseKey()));
  }

  auto info = corvane::update::ParseManifest(manifest);
  if (info) {
    CheckHostRule(info->download_url);
    CheckHostRule(corvane::update::BuildDownloadURL(info->download_url, info->latest_version));
  }
  return 0;
}
