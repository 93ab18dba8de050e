/*
 * Each element keeps every property in a map keyed by index, holding either an integer or text.
 * The constructor decides which indices exist and which type each holds. Reads ask the kind's live
 * reader first and fall back to the kept value. Writes update the kept value and then bring the
 * toolkit window in line, through place(), Show/Enable, or the kind's apply hook.
 */
#include "element.h"

#include <wx/window.h>

#include "text_encoding.h"

namespace runtime {

element::element(const element_record& record, const control_kind& kind)
    : record_(record), kind_(kind) {
  // The eight common properties always get entries: the tag as empty text, the rest as integers,
  // with the mouse pointer starting at 0.
  values_[property_left] = std::int64_t{record.left};
  values_[property_top] = std::int64_t{record.top};
  values_[property_width] = std::int64_t{record.width};
  values_[property_height] = std::int64_t{record.height};
  values_[property_tag] = wxString();
  values_[property_visible] = std::int64_t{record.visible};
  values_[property_disabled] = std::int64_t{record.disabled};
  values_[property_mouse_pointer] = std::int64_t{0};
  // The kind's defaults first, then what the form data sets.
  const auto keep = [this](const setting_value& v) {
    if (const auto* i = std::get_if<std::int64_t>(&v.value))
      values_[v.index] = *i;
    else
      values_[v.index] = wxString::FromUTF8(std::get<std::string>(v.value));
  };
  // Every row of the kind gets an entry from its default text, so each index the kind lists exists
  // before the record's settings are applied.
  for (const property_row& p : kind.properties) {
    setting_value v;
    parse_setting(p.index, p.type, p.names, p.default_value, v);
    keep(v);
  }
  // Settings from the form data overwrite the defaults index by index; they were checked against
  // the same kind rows when the data was read.
  if (record.settings)
    for (const setting_value& v : record.settings->values) keep(v);
}

bool element::read_live(property_index index, element_value& out) const {
  const property_row* row = kind_.find_property(index);
  return row && row->read && row->read(*this, out);
}

// An index with no entry, or one holding text, reads as 0; a live reader, when the kind has one
// that answers, takes precedence over the kept value.
std::int64_t element::integer(property_index index) const {
  element_value live;
  if (read_live(index, live)) return std::get<std::int64_t>(live);
  const auto it = values_.find(index);
  if (it == values_.end()) return 0;
  const auto* i = std::get_if<std::int64_t>(&it->second);
  return i ? *i : 0;
}

wxString element::text(property_index index) const {
  element_value live;
  if (read_live(index, live)) return std::get<wxString>(live);
  const auto it = values_.find(index);
  if (it == values_.end()) return wxString();
  const auto* s = std::get_if<wxString>(&it->second);
  return s ? *s : wxString();
}

// The kept value's alternative decides the result's type; an index with no entry reads as integer
// 0.
property_value element::read(property_index index) const {
  const auto it = values_.find(index);
  if (it == values_.end()) return property_value::of_integer(0);
  if (std::holds_alternative<wxString>(it->second))
    return property_value::of_text(text_from_wx(text(index)));
  return property_value::of_integer(integer(index));
}

// Writes to an index with no entry are dropped. A value of the other type stores 0 or empty text,
// so an entry never changes type.
void element::write(property_index index, const property_value& value) {
  const auto it = values_.find(index);
  if (it == values_.end()) return;
  if (std::holds_alternative<wxString>(it->second))
    it->second = value.kind == property_value::type::text ? text_to_wx(value.text) : wxString();
  else
    it->second = value.kind == property_value::type::integer ? value.integer : 0;

  wxWindow* w = widget();
  // Geometry goes through place() so that a subclass can position its window differently; the
  // kind's own properties reach the toolkit only through the row's apply hook.
  switch (index) {
    case property_left:
    case property_top:
    case property_width:
    case property_height: place(); break;
    case property_visible:
      if (w) w->Show(integer(property_visible) != 0);
      break;
    case property_disabled:
      if (w) w->Enable(integer(property_disabled) == 0);
      break;
    default:
      if (const property_row* row = kind_.find_property(index); row && row->apply)
        row->apply(*this);
  }
}

void element::take_focus() {
  if (wxWindow* w = widget()) w->SetFocus();
}

void element::show_on_screen() {
  if (wxWindow* w = widget()) {
    w->Show();
    w->Raise();
  }
}

// The kept values are used as given: left 10, top 20, width 100 and height 30 place the window at
// (10, 20) with size 100 by 30.
void element::place() {
  if (wxWindow* w = widget())
    w->SetSize(static_cast<int>(integer(property_left)), static_cast<int>(integer(property_top)),
               static_cast<int>(integer(property_width)),
               static_cast<int>(integer(property_height)));
}

}  // namespace runtime
