#include "update/origin.h"

namespace corvane::update {

std::string UpdateOrigin() {
  return CORVANE_UPDATE_ORIGIN;
}

}  // namespace corvane::update
