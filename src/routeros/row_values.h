// Values read out of router rows: a named attribute of an entry, and the
// router's whole decimal numbers (counters, rates).
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "routeros/types.h"

namespace corvane::routeros {

// A text member of a router entry; empty when the router left it out.
std::string AttributeOf(const AttributeMap& entry, const std::string& name);

// A signed 64-bit decimal integer with an optional sign; 0 when `text` is not
// exactly one (empty, stray characters, out of range). Routers print neither
// sign on counters, but a hand-written "+5" is still five.
std::int64_t ParseDecimal(std::string_view text);

// Whether a counter or duration as the router prints it is above zero: "0",
// "0s" and "00:00:00" are nothing; any other digit is something.
bool ShowsAnyUse(std::string_view text);

}  // namespace corvane::routeros
