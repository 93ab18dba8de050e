#include "load_probe.h"

#include <wx/toplevel.h>
#include <wx/window.h>

#include <fstream>
#include <string>

#include "ui/query_button.h"

namespace {

const char* marker = nullptr;

void note(const std::string& line) { std::ofstream(marker, std::ios::app) << line << '\n'; }

void exit_probe() { note("exit"); }

// What the created event sees: whether the window is shown, and its controls in the order they
// were made, each as its toolkit class and child identifier.
void created_probe() {
  const wxWindow* window = wxTopLevelWindows.GetFirst()->GetData();
  std::string line = window->IsShown() ? "created shown" : "created hidden";
  // Appended piece by piece: MinGW's GCC 12 at -O3 warns falsely (-Wrestrict) on `" " + string`.
  for (const wxWindow* child : window->GetChildren()) {
    line += ' ';
    line += wxString(child->GetClassInfo()->GetClassName()).utf8_str();
    line += ':';
    line += std::to_string(child->GetId());
  }
  note(line);
  runtime::register_exit_routine(exit_probe);
  runtime::register_exit_routine(exit_probe);
}

void event_3_probe() { note("event 3"); }
void event_4_probe() { note("event 4"); }

constexpr runtime::routine routines[] = {created_probe, ui::query_button_click_handler,
                                         event_3_probe, event_4_probe};

}  // namespace

std::span<const runtime::routine> probe_routines(const char* marker_file) {
  marker = marker_file;
  return routines;
}
