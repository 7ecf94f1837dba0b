// Small pieces the catalogue's units share: the refusal that fills the
// optional error text, and a package's stored selection read without
// creating one.
#pragma once
#include <string>
#include <string_view>

#include "mods/mod_package_manager.h"

namespace TrelvanV4 {

// Stores `message` in `error` when one is given; always false.
inline bool mod_refuse(std::string* error, std::string message) {
  if (error) *error = std::move(message);
  return false;
}

// The selection stored for the id, or an empty one when there is none.
inline const ModSelection& mod_selection_or_empty(const ModSelections& selections, std::string_view package_id) {
  static const ModSelection kEmpty;
  const auto it = selections.find(std::string(package_id));
  return it == selections.end() ? kEmpty : it->second;
}

}  // namespace TrelvanV4
