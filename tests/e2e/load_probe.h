#pragma once

#include "runtime/form_runtime.h"

#include <span>

// Test switch CHATI_TEST_PROBE=FILE: a routine table whose handlers append what they see to FILE,
// for form data that binds the start window's events 0, 3 and 4 to handlers 0, 2 and 3.
std::span<const runtime::routine> probe_routines(const char* marker_file);
