// The update origin of the test build of corvane. Linking this definition keeps
// the shipped one (corvane_update_origin) out of the executable, so the shipped
// program carries no way to redirect its updates.
#include <cstdlib>

#include "update/origin.h"

namespace corvane::update {

std::string UpdateOrigin() {
  const char* origin = std::getenv("CORVANE_TEST_UPDATE_ORIGIN");
  // Port 1 on loopback: nothing listens, so a test that forgot the variable
  // sees an unreachable server rather than a real one.
  return origin != nullptr ? origin : "https://127.0.0.1:1";
}

}  // namespace corvane::update
