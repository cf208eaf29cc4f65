/*
 * Returns the release version that the build defines as CORVANE_VERSION.
 */
#include "update/version.h"

namespace corvane::update {

std::string_view Version() {
  return CORVANE_VERSION;
}

}  // namespace corvane::update
