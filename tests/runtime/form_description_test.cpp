/*
 * Tests read_form_description on the start window's data, read from the file named by
 * START_WINDOW_FORM, and on variants made by replacing one piece of that text. Good data yields
 * window records whose controls, settings and handlers are resolved against a two-entry routine
 * table. Each unreadable variant must throw form_data_error.
 */
#include "form_description.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>

#include "runtime/kinds/button.h"
#include "runtime/kinds/window.h"

namespace {

void handler_a() {}
void handler_b() {}
// With two routines, handler indices 0 and 1 are in range; the cases below use 2 and -2 as out of
// range and -1 as none.
constexpr runtime::routine routines[] = {handler_a, handler_b};

std::string start_window_form() {
  std::ifstream in(START_WINDOW_FORM, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// Replaces only the first occurrence, and records a failure when `from` is absent, so a case whose
// edit did not apply cannot pass on the unchanged data.
std::string replaced(std::string text, const std::string& from, const std::string& to) {
  const auto at = text.find(from);
  EXPECT_NE(at, std::string::npos) << from;
  if (at != std::string::npos) text.replace(at, from.size(), to);
  return text;
}

TEST(FormDescription, ReadsTheStartWindow) {
  const auto form = runtime::read_form_description(start_window_form(), routines);
  const runtime::window_record* w = form.find(1375797249);
  ASSERT_NE(w, nullptr);
  EXPECT_EQ(w->self.width, 670);
  EXPECT_EQ(w->self.settings->layout_version, 6u);
  EXPECT_EQ(w->self.kind, "Window");
  // Handler index 0 resolves to the table's first entry.
  EXPECT_EQ(w->self.handler_for(runtime::window::created), &handler_a);
  ASSERT_EQ(w->controls.size(), 4u);
  const char* names[] = {"超文本浏览框1", "透明标签1", "按钮1", "编辑框1"};
  for (int i = 0; i < 4; ++i) EXPECT_EQ(w->controls[i].name, names[i]);
  EXPECT_EQ(w->controls[2].handler_for(runtime::button::click), &handler_b);
  EXPECT_EQ(w->controls[0].handler_for(0), nullptr);
  EXPECT_FALSE(w->controls[3].settings.has_value());
}

TEST(FormDescription, LayoutVersionIsLeftForLoadingToCheck) {
  const auto form = runtime::read_form_description(
      replaced(start_window_form(), "layout-version=\"6\"", "layout-version=\"7\""), routines);
  // Reading accepts a layout version of 7 and stores it as is.
  EXPECT_EQ(form.find(1375797249)->self.settings->layout_version, 7u);
}

TEST(FormDescription, UnreadableDataIsRefused) {
  const std::string good = start_window_form();
  const struct {
    const char* what;
    std::string data;
  } cases[] = {
      {"empty", ""},
      {"not XML", "form"},
      {"truncated", good.substr(0, good.size() / 2)},
      {"wrong root", replaced(replaced(good, "<form>", "<forms>"), "</form>", "</forms>")},
      {"unknown kind", replaced(good, "kind=\"Button\"", "kind=\"Knob\"")},
      {"a control of a top-level kind", replaced(good, "kind=\"Button\"", "kind=\"Window\"")},
      {"a window of a control kind", replaced(good, "<window ", "<window kind=\"Button\" ")},
      {"a window of an unknown kind", replaced(good, "<window ", "<window kind=\"Knob\" ")},
      {"unknown setting", replaced(good, "\"border_style\"", "\"border\"")},
      {"unreadable value",
       replaced(good, "name=\"border_style\" value=\"2\"", "name=\"border_style\" value=\"two\"")},
      {"missing attribute", replaced(good, " left=\"552\"", "")},
      {"bad flag", replaced(good, "width=\"80\" height=\"32\" visible=\"1\"",
                            "width=\"80\" height=\"32\" visible=\"2\"")},
      {"duplicate control number", replaced(good, "369172822", "369172821")},
      {"handler outside the table", replaced(good, "handler=\"1\"", "handler=\"2\"")},
      {"negative handler", replaced(good, "handler=\"1\"", "handler=\"-2\"")},
      {"no window", "<form/>"},
  };
  for (const auto& c : cases)
    EXPECT_THROW(runtime::read_form_description(c.data, routines), runtime::form_data_error)
        << c.what;
}

// Returns the first value stored under the index. std::get throws if that value is not an integer,
// and an absent index fails the test and yields -1.
std::int64_t integer_setting(const runtime::settings_block& block, runtime::property_index index) {
  for (const auto& v : block.values)
    if (v.index == index) return std::get<std::int64_t>(v.value);
  ADD_FAILURE() << "no setting " << index;
  return -1;
}

// Each row swaps the number the data stores for a value name and checks the number the name reads
// as. The two differ: border_style is stored as 2, but written as "sizable" it reads as 1, so a
// name maps to its own value and not to what was stored there.
TEST(FormDescription, IntegerSettingsMayBeWrittenByTheNamesOfTheirValues) {
  const struct {
    bool of_button;  // else of the window
    const char* setting;
    const char* stored;  // as the start window's data writes it
    const char* name;
    runtime::property_index index;
    std::int64_t value;
  } rows[] = {
      {false, "border_style", "2", "sizable", runtime::window::border_style, 1},
      {false, "start_position", "1", "maximized", runtime::window::start_position, 3},
      {true, "button_kind", "0", "default", runtime::button::button_kind, 1},
  };
  for (const auto& r : rows) {
    const std::string setting = std::string("name=\"") + r.setting + "\" value=\"";
    const auto form = runtime::read_form_description(
        replaced(start_window_form(), setting + r.stored + "\"", setting + r.name + "\""),
        routines);
    const runtime::window_record* w = form.find(1375797249);
    // Control 2 is the button, the third of the start window's controls.
    const runtime::element_record& e = r.of_button ? w->controls[2] : w->self;
    EXPECT_EQ(integer_setting(*e.settings, r.index), r.value) << r.name;
  }
}

// Unlike -2, -1 is accepted and leaves the button's click with no handler.
TEST(FormDescription, HandlerMinusOneMeansNone) {
  const auto form = runtime::read_form_description(
      replaced(start_window_form(), "handler=\"1\"", "handler=\"-1\""), routines);
  EXPECT_EQ(form.find(1375797249)->controls[2].handler_for(runtime::button::click), nullptr);
}

}  // namespace
