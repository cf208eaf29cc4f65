// Entry's attribute helpers, shared by the router and by test programs that only
// read tables.
#include "routersim/router.h"

#include <algorithm>

namespace routersim {

std::string Entry::Get(std::string_view name) const {
  for (const auto& [n, v] : attributes) {
    if (n == name) return v;
  }
  return {};
}

bool Entry::Has(std::string_view name) const {
  return std::any_of(attributes.begin(), attributes.end(),
                     [name](const auto& a) { return a.first == name; });
}

void Entry::Set(std::string_view name, std::string value) {
  for (auto& [n, v] : attributes) {
    if (n == name) {
      v = std::move(value);
      return;
    }
  }
  attributes.emplace_back(std::string(name), std::move(value));
}

void Entry::Erase(std::string_view name) {
  std::erase_if(attributes, [name](const auto& a) { return a.first == name; });
}

}  // namespace routersim
