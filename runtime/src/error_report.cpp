#include "runtime/error_report.h"

#include <wx/app.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "error_box.h"
#include "runtime_state.h"

namespace runtime {

void run_time_error_report(std::string_view message, std::int64_t detail1, std::int64_t detail2) {
  runtime_state& s = state();
  s.shutdown_mark = true;  // from here on no event reaches a handler

  const std::string text = "运行时出错!\n错误信息：" + std::string(message) + "\n" +
                           std::to_string(detail1) + "\n" + std::to_string(detail2);
  std::fprintf(stderr, "%s\n", text.c_str());
  std::fflush(stderr);

  if (wxTheApp) show_error_box(wxString::FromUTF8(text), wxString::FromUTF8("错误"));

  s.exits.clear();
  shutdown();
  // The report may come from deep inside an event handler: unwinding back through the toolkit's
  // dispatch into a torn-down program is not safe, so the process ends here.
  std::fflush(stdout);
  std::_Exit(-1);  // all 32 bits set; 255 as POSIX systems report it
}

}  // namespace runtime
