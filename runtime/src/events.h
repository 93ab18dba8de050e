#pragma once

#include "runtime/properties.h"

namespace runtime {

struct element_record;

// Calls the handler bound to `event` of the element, if any, unless the shutdown has begun. Each
// kind names its events in its header (runtime/kinds/<kind>.h).
void raise_event(const element_record& record, event_number event);

}  // namespace runtime
