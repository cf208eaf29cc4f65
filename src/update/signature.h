// Release signatures: every release's update manifest is signed with the
// release manager's Ed25519 key (scripts/sign-release), and a build that
// names the public half (CORVANE_UPDATE_PUBLIC_KEY) takes only a manifest
// whose detached signature verifies over its exact bytes. The manifest carries
// the executable's SHA-256 and the download address, so the signature is what
// stands between whoever runs the update server and every box's executable.
//
// The key is a parameter here rather than read from the build, so that the
// same code checks signatures made with a throwaway key in tests.
#pragma once

#include <array>
#include <string_view>

#include "common/result.h"

namespace corvane::update {

// An Ed25519 public key (crypto_sign_PUBLICKEYBYTES).
using ReleaseKey = std::array<unsigned char, 32>;

// 64 hexadecimal digits of either case, nothing else.
Result<ReleaseKey> ParseReleaseKey(std::string_view hex);

// Whether `signature` (base64 with padding, of the 64-byte detached Ed25519
// signature; white space such as a final line feed is ignored) is `key`'s
// signature over exactly `manifest`. Errors, of kind kUpstream:
// "update manifest signature is malformed (...)", "update manifest signature
// does not verify".
Status VerifyManifestSignature(std::string_view manifest, std::string_view signature,
                               const ReleaseKey& key);

}  // namespace corvane::update
