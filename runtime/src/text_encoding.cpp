/*
 * Converts program texts between the program's code page and wxString, through one converter built
 * on first use and kept for the process.
 */
#include "text_encoding.h"

#include <wx/strconv.h>

#include <cstring>

#include "runtime/memory.h"

namespace runtime {

namespace {

const wxCSConv& code_page() {
#ifdef _WIN32
  static const wxCSConv conv(wxFONTENCODING_SYSTEM);  // the system's ANSI code page
#else
  static const wxCSConv conv("GB18030");
#endif
  return conv;
}

}  // namespace

wxString text_to_wx(const char* text) {
  if (!text || !*text) return wxString();
  return wxString(text, code_page());
}

char* text_from_wx(const wxString& s) {
  if (s.empty()) return nullptr;
  const wxCharBuffer bytes = s.mb_str(code_page());
  const std::size_t n = bytes.length();
  // A non-empty string that converts to no bytes also gives null.
  if (n == 0) return nullptr;
  char* block = static_cast<char*>(allocate(n + 1));
  // Copying n + 1 bytes takes the buffer's terminating zero as well.
  std::memcpy(block, bytes.data(), n + 1);
  return block;
}

}  // namespace runtime
