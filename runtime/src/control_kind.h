#pragma once

#include <wx/string.h>

#include <cstdint>
#include <memory>
#include <span>
#include <string_view>
#include <variant>

#include "setting.h"

class wxWindow;

namespace runtime {

class element;
struct element_record;

// How elements of a kind take part in the keyboard focus. The window's keyboard rules
// (keyboard_rules.cpp) are the one place that acts on it; no kind claims a key those rules use,
// and no key but Tab and Shift+Tab moves the focus between controls.
enum class focus_policy {
  none,        // never takes the focus and is never in the tab cycle (the label, the window)
  tab_stop,    // in the tab cycle when its record is a tab stop and it is visible and enabled
  page_first,  // as tab_stop; while it holds the focus every key goes to its page first
};

// A property's value while it is kept by its element.
using element_value = std::variant<std::int64_t, wxString>;

// One property of a kind (index 8 and up), which the form data may also set by name.
struct property_row {
  property_index index;
  std::string_view name;  // as written in the form data
  setting_type type;
  std::string_view default_value;           // as it would be written in the form data
  std::span<const named_value> names = {};  // names of an integer's values, where it has some
  // After a write: brings the toolkit window in line. Null: the value is only kept.
  void (*apply)(element&) = nullptr;
  // A value that changes while the element lives (the edit box's content) is read here. Null, or
  // false returned: the kept value.
  bool (*read)(const element&, element_value&) = nullptr;
};

// What the runtime knows about one kind of element. Each kind is one file `kinds/<name>.cpp` that
// defines `runtime::kinds::<name>`, with its public header `runtime/kinds/<name>.h` naming its
// properties and events; the kind list in runtime/CMakeLists.txt registers it.
struct control_kind {
  std::string_view name;                     // as written in the form data
  std::uint32_t highest_layout_version;      // a settings block above this cannot be loaded
  std::span<const property_row> properties;  // the kind's own properties, index 8 and up
  focus_policy focus;
  // A window of the form (a <window> of the form data, made without a parent) rather than a
  // control inside one.
  bool top_level = false;
  // Makes the live element as a child of `parent` (null for a top-level kind) with the child
  // identifier `child_id`; returns null when it cannot be made.
  std::unique_ptr<element> (*create)(wxWindow* parent, const element_record& record, int child_id);

  const property_row* find_property(std::string_view property_name) const;
  const property_row* find_property(property_index index) const;
};

// Every registered kind (generated from the kind list).
std::span<const control_kind* const> control_kinds();

const control_kind* find_control_kind(std::string_view name);

// The first registered top-level kind: a <window> of the form data that names no kind is of it.
const control_kind* default_top_level_kind();

}  // namespace runtime
