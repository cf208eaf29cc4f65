// The update server's HTTPS origin ("https://host[:port]", no trailing slash).
//
// The shipped program takes it from the build setting CORVANE_UPDATE_ORIGIN. It
// is the one definition in the corvane_update_origin library, so that a test
// build of the program can supply its own UpdateOrigin() instead and point at
// a local server without the shipped program carrying any override.
#pragma once

#include <string>

namespace corvane::update {

std::string UpdateOrigin();

// Where the manifest lies on the update server.
inline constexpr const char* kManifestPath = "/json-h/tamberly-update.json";

}  // namespace corvane::update
