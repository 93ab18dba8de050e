#pragma once

#include <wx/string.h>

#include <cstdint>
#include <map>

#include "control_kind.h"
#include "form_description.h"
#include "page_focus.h"
#include "runtime/properties.h"

class wxKeyEvent;
class wxWindow;

namespace runtime {

// A live element: a window or a control built from its record. Its properties are read and
// written by index: the eight common ones here, the kind's own through the kind's table.
class element {
 public:
  element(const element_record& record, const control_kind& kind);
  virtual ~element() = default;
  element(const element&) = delete;
  element& operator=(const element&) = delete;

  // The toolkit window that stands for the element: what gets the focus and is placed.
  virtual wxWindow* widget() const = 0;

  const element_record& record() const { return record_; }
  const control_kind& kind() const { return kind_; }

  property_value read(property_index index) const;
  void write(property_index index, const property_value& value);

  std::int64_t integer(property_index index) const;
  wxString text(property_index index) const;

  // Gives the element the keyboard focus.
  virtual void take_focus();

  // Places the toolkit window at the element's rectangle (a subclass may place it inside).
  virtual void place();

  // What the keyboard rules ask of an element. Enter presses a default button.
  virtual bool is_default_button() const { return false; }
  virtual void press() {}
  // True while the page of a page_first element holds the focus: keys reach the page first,
  // offered to it here.
  virtual bool page_has_focus() const { return false; }
  virtual page_answer offer_key_to_page(const wxKeyEvent&) { return page_answer::declined; }
  // Asked of a top-level element: whether Enter moves the focus on as Tab does, and whether plain
  // Esc closes it.
  virtual bool enter_moves_focus() const { return false; }
  virtual bool escape_closes() const { return false; }

  // Loading a top-level element: once it and all its controls exist, while it is still hidden
  // (it raises its load events), then to show it on the screen and activate it.
  virtual void loaded() {}
  virtual void show_on_screen();

 private:
  bool read_live(property_index index, element_value& out) const;

  element_record record_;
  const control_kind& kind_;
  std::map<property_index, element_value> values_;
};

}  // namespace runtime
