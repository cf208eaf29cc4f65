/*
 * Returns the update origin and release key fixed at build time.
 */
#include "update/origin.h"

namespace corvane::update {

std::string UpdateOrigin() {
  return CORVANE_UPDATE_ORIGIN;
}

std::string UpdateReleaseKey() {
  return CORVANE_UPDATE_PUBLIC_KEY;
}

}  // namespace corvane::update
