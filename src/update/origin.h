// Where updates come from and who must have signed them: the update server's
// HTTPS origin ("https://host[:port]", no trailing slash) and the release key.
//
// The shipped program takes both from build settings (CORVANE_UPDATE_ORIGIN,
// CORVANE_UPDATE_PUBLIC_KEY). They are the definitions in the
// corvane_update_origin library, so that a test build of the program can
// supply its own UpdateOrigin() and UpdateReleaseKey() instead and point at a
// local server signed by a throwaway key, without the shipped program carrying
// any override: neither reads anything at run time.
#pragma once

#include <string>

namespace corvane::update {

std::string UpdateOrigin();

// The Ed25519 public key that signs release manifests, as 64 hexadecimal
// digits; empty when this build takes unsigned manifests.
std::string UpdateReleaseKey();

// Where the manifest lies on the update server; its detached signature lies
// at the same address with kSignatureSuffix appended.
inline constexpr const char* kManifestPath = "/json-h/tamberly-update.json";
inline constexpr const char* kSignatureSuffix = ".sig";

}  // namespace corvane::update
