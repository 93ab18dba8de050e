/*
 * Defines the Button control kind: a wxButton built from an element record, with a settings table
 * that maps caption, alignment and button kind onto the widget. The constructor sets the alignment
 * style from the stored settings and binds the toolkit's click to the click event. press() sends
 * the same click through the widget's own handlers, so a default button pressed by Enter raises
 * click along the same path as the mouse. The kinds::button descriptor joins the table, a tab-stop
 * focus policy and create.
 */
#include <wx/button.h>

#include "element.h"
#include "events.h"
#include "runtime/kinds/button.h"

namespace runtime {

namespace {

using namespace runtime::button;

constexpr named_value alignments[] = {{"left", 0}, {"centre", 1}, {"right", 2}};
constexpr named_value vertical_alignments[] = {{"top", 0}, {"centre", 1}, {"bottom", 2}};
// A default button is pressed by Enter.
constexpr named_value button_kinds[] = {{"normal", 0}, {"default", 1}};

// Centre (1) adds no flag, and neither does any out-of-range value; for example, horizontal 1 with
// vertical 2 yields only wxBU_BOTTOM.
long alignment_style(std::int64_t horizontal, std::int64_t vertical) {
  long style = 0;
  if (horizontal == 0) style |= wxBU_LEFT;
  if (horizontal == 2) style |= wxBU_RIGHT;
  if (vertical == 0) style |= wxBU_TOP;
  if (vertical == 2) style |= wxBU_BOTTOM;
  return style;
}

// A push button; its click raises the click event.
class button_element : public element {
 public:
  button_element(wxWindow* parent, const element_record& record, int child_id);
  wxWindow* widget() const override { return ctrl; }
  // Only the stored value 1 ("default" in button_kinds) makes this a default button; every other
  // value counts as normal.
  bool is_default_button() const override { return integer(button_kind) == 1; }
  // The event carries the button's own id and object and is processed by the button itself, so the
  // wxEVT_BUTTON binding made in the constructor raises click exactly as a real click would.
  void press() override {
    wxCommandEvent event(wxEVT_BUTTON, ctrl->GetId());
    event.SetEventObject(ctrl);
    ctrl->ProcessWindowEvent(event);
  }

  wxButton* ctrl;
};

button_element& of(element& e) { return static_cast<button_element&>(e); }

// Caption is the only row with a setter, so only a caption change relabels the live widget; the
// alignment rows are read once, when the widget is made.
constexpr property_row properties[] = {
    {picture, "picture", setting_type::text, ""},
    {button_kind, "button_kind", setting_type::integer, "0", button_kinds},
    {caption,
     "caption",
     setting_type::text,
     "",
     {},
     [](element& e) { of(e).ctrl->SetLabel(e.text(caption)); }},
    {horizontal_alignment, "horizontal_alignment", setting_type::integer, "1", alignments},
    {vertical_alignment, "vertical_alignment", setting_type::integer, "1", vertical_alignments},
    {font, "font", setting_type::text, ""},
};

std::unique_ptr<element> create(wxWindow* parent, const element_record& record, int child_id) {
  return std::make_unique<button_element>(parent, record, child_id);
}

}  // namespace

namespace kinds {
extern const control_kind button;
const control_kind button{.name = "Button",
                          .highest_layout_version = 1,
                          .properties = properties,
                          .focus = focus_policy::tab_stop,
                          .create = create};
}  // namespace kinds

// The caption and alignment style come from the settings as the record holds them at construction;
// a disabled record makes a disabled button.
button_element::button_element(wxWindow* parent, const element_record& record, int child_id)
    : element(record, kinds::button) {
  ctrl = new wxButton(parent, child_id, text(caption), wxPoint(record.left, record.top),
                      wxSize(record.width, record.height),
                      alignment_style(integer(horizontal_alignment), integer(vertical_alignment)));
  if (record.disabled) ctrl->Disable();
  // The element is released only after its window and controls are destroyed, so `this` outlives
  // every event the toolkit delivers to the button.
  ctrl->Bind(wxEVT_BUTTON, [this](wxCommandEvent&) { raise_event(this->record(), click); });
}

}  // namespace runtime
