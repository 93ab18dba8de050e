/*
 * Defines the EditBox control kind: a text field made by make_text_field, with a style composed
 * from the border, multi-line, hide-selection, password and alignment settings, then coloured and
 * length-limited. The property table gives live setters for content, colours, maximum length and
 * selection. Its getters read content, selection and selected text back from the widget rather
 * than from stored values. Each getter answers false while ctrl is still null, so during
 * construction the stored settings are what the element reads.
 */
#include <wx/textctrl.h>

#include <algorithm>

#include "colour.h"
#include "element.h"
#include "runtime/kinds/edit_box.h"
#include "text_field.h"

namespace runtime {

namespace {

using namespace runtime::edit_box;

constexpr named_value borders[] = {
    {"none", 0},       {"sunken", 1}, {"raised", 2}, {"thin", 3}, {"sunken_and_raised", 4},
    {"single_line", 5}};
constexpr named_value alignments[] = {{"left", 0}, {"centre", 1}, {"right", 2}};
constexpr named_value input_modes[] = {{"normal", 0}, {"password", 1}};

// Border 0 gives no border, 2 raised, 3 and 5 a simple line; 1, 4 and any out-of-range value fall
// to sunken.
long border_style(std::int64_t border) {
  switch (border) {
    case 0: return wxBORDER_NONE;
    case 2: return wxBORDER_RAISED;
    case 3:
    case 5: return wxBORDER_SIMPLE;
    default: return wxBORDER_SUNKEN;
  }
}

// A single-line (or multi-line) text field, its one line in the vertical middle of the box
// (text_field.h).
class edit_box_element : public element {
 public:
  edit_box_element(wxWindow* parent, const element_record& record, int child_id);
  wxWindow* widget() const override { return ctrl; }

  wxTextCtrl* ctrl = nullptr;  // null while being made: the kept values hold
};

edit_box_element& of(element& e) { return static_cast<edit_box_element&>(e); }
const edit_box_element& of(const element& e) { return static_cast<const edit_box_element&>(e); }

// Both selection rows use this setter, so changing either one reapplies start and length together
// from the stored values; for example, start 3 with length 4 selects positions 3 to 7.
void apply_selection(element& e) {
  const long from = static_cast<long>(e.integer(selection_start));
  of(e).ctrl->SetSelection(from, from + static_cast<long>(e.integer(selection_length)));
}

// Only the content, colour, maximum-length and selection rows have setters; the style-bearing rows
// (border, multi_line, hide_selection, input_mode, alignment) act only when the widget is made.
constexpr property_row properties[] = {
    {content,
     "content",
     setting_type::text,
     "",
     {},
     [](element& e) { of(e).ctrl->ChangeValue(e.text(content)); },
     [](const element& e, element_value& out) {
       // Returning the widget's current text means edits typed by the user are seen, not the value
       // last stored.
       if (!of(e).ctrl) return false;
       out = of(e).ctrl->GetValue();
       return true;
     }},
    {border, "border", setting_type::integer, "1", borders},
    {text_colour,
     "text_colour",
     setting_type::integer,
     "0",
     {},
     [](element& e) {
       of(e).ctrl->SetForegroundColour(colour_from_setting(e.integer(text_colour)));
     }},
    {background_colour,
     "background_colour",
     setting_type::integer,
     "0xFFFFFF",
     {},
     [](element& e) {
       of(e).ctrl->SetBackgroundColour(colour_from_setting(e.integer(background_colour)));
     }},
    {font, "font", setting_type::text, ""},
    {hide_selection, "hide_selection", setting_type::integer, "1"},
    {maximum_length,
     "maximum_length",
     setting_type::integer,
     "0",
     {},
     [](element& e) {
       // A negative maximum becomes 0, which wxTextCtrl treats as no length limit.
       of(e).ctrl->SetMaxLength(std::max<std::int64_t>(0, e.integer(maximum_length)));
     }},
    {multi_line, "multi_line", setting_type::integer, "0"},
    {scroll_bars, "scroll_bars", setting_type::integer, "0"},
    {horizontal_alignment, "horizontal_alignment", setting_type::integer, "0", alignments},
    {input_mode, "input_mode", setting_type::integer, "0", input_modes},
    {password_character, "password_character", setting_type::text, "*"},
    {case_conversion, "case_conversion", setting_type::integer, "0"},
    {spin_mode, "spin_mode", setting_type::integer, "0"},
    {spin_minimum, "spin_minimum", setting_type::integer, "0"},
    {spin_maximum, "spin_maximum", setting_type::integer, "100"},
    {selection_start,
     "selection_start",
     setting_type::integer,
     "0",
     {},
     apply_selection,
     [](const element& e, element_value& out) {
       if (!of(e).ctrl) return false;
       long from = 0, to = 0;
       // Only the start position is reported; with no selection, both positions sit at the
       // insertion point.
       of(e).ctrl->GetSelection(&from, &to);
       out = std::int64_t{from};
       return true;
     }},
    {selection_length,
     "selection_length",
     setting_type::integer,
     "0",
     {},
     apply_selection,
     [](const element& e, element_value& out) {
       if (!of(e).ctrl) return false;
       long from = 0, to = 0;
       of(e).ctrl->GetSelection(&from, &to);
       // The length is the span between the two positions; for example, a selection from 3 to 7
       // reads as 4.
       out = std::int64_t{to - from};
       return true;
     }},
    {selected_text,
     "selected_text",
     setting_type::text,
     "",
     {},
     nullptr,
     [](const element& e, element_value& out) {
       // This row has no setter, so the selected text can only be read, straight from the widget.
       if (!of(e).ctrl) return false;
       out = of(e).ctrl->GetStringSelection();
       return true;
     }},
    {data_source, "data_source", setting_type::text, ""},
    {data_column, "data_column", setting_type::text, ""},
};

std::unique_ptr<element> create(wxWindow* parent, const element_record& record, int child_id) {
  return std::make_unique<edit_box_element>(parent, record, child_id);
}

}  // namespace

namespace kinds {
extern const control_kind edit_box;
const control_kind edit_box{.name = "EditBox",
                            .highest_layout_version = 2,
                            .properties = properties,
                            .focus = focus_policy::tab_stop,
                            .create = create};
}  // namespace kinds

edit_box_element::edit_box_element(wxWindow* parent, const element_record& record, int child_id)
    : element(record, kinds::edit_box) {
  // The style is fixed here from the stored settings; for example, border 0, multi_line 1 and
  // input_mode 1 give wxBORDER_NONE | wxTE_MULTILINE | wxTE_PASSWORD.
  long style = border_style(integer(border));
  if (integer(multi_line)) style |= wxTE_MULTILINE;
  if (!integer(hide_selection)) style |= wxTE_NOHIDESEL;
  if (integer(input_mode) == 1) style |= wxTE_PASSWORD;
  if (integer(horizontal_alignment) == 1) style |= wxTE_CENTRE;
  if (integer(horizontal_alignment) == 2) style |= wxTE_RIGHT;
  ctrl = make_text_field(parent, child_id, text(content), wxPoint(record.left, record.top),
                         wxSize(record.width, record.height), style);
  if (record.disabled) ctrl->Disable();
  ctrl->SetForegroundColour(colour_from_setting(integer(text_colour)));
  ctrl->SetBackgroundColour(colour_from_setting(integer(background_colour)));
  // Unlike the setter, construction applies only a positive maximum; 0 or less leaves the widget's
  // default.
  if (integer(maximum_length) > 0) ctrl->SetMaxLength(integer(maximum_length));
  // The caret starts before the first character, whatever the initial content.
  ctrl->SetInsertionPoint(0);
}

}  // namespace runtime
