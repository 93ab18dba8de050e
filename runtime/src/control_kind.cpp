/*
 * Linear lookups over the kind tables: a property by form-data name or by index, a registered kind
 * by name, and the first top-level kind. Each returns the first match in table order, or null when
 * nothing matches.
 */
#include "control_kind.h"

namespace runtime {

const property_row* control_kind::find_property(std::string_view property_name) const {
  for (const auto& p : properties)
    if (p.name == property_name) return &p;
  return nullptr;
}

const property_row* control_kind::find_property(property_index index) const {
  for (const auto& p : properties)
    if (p.index == index) return &p;
  return nullptr;
}

const control_kind* find_control_kind(std::string_view name) {
  for (const control_kind* kind : control_kinds())
    if (kind->name == name) return kind;
  return nullptr;
}

const control_kind* default_top_level_kind() {
  for (const control_kind* kind : control_kinds())
    if (kind->top_level) return kind;
  return nullptr;
}

}  // namespace runtime
