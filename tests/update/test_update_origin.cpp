// The update origin and release key of the test build of corvane. Linking
// these definitions keeps the shipped ones (corvane_update_origin) out of the
// executable, so the shipped program carries no way to redirect its updates or
// to trust another key.
#include <cstdlib>

#include "update/origin.h"

namespace corvane::update {

std::string UpdateOrigin() {
  const char* origin = std::getenv("CORVANE_TEST_UPDATE_ORIGIN");
  // Port 1 on loopback: nothing listens, so a test that forgot the variable
  // sees an unreachable server rather than a real one.
  return origin != nullptr ? origin : "https://127.0.0.1:1";
}

std::string UpdateReleaseKey() {
  // Unset: the test build takes unsigned manifests, as a build without a key.
  const char* key = std::getenv("CORVANE_TEST_UPDATE_PUBLIC_KEY");
  return key != nullptr ? key : "";
}

}  // namespace corvane::update
