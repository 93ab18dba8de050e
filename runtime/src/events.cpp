/*
 * Dispatches element events: the bound handler is found by a linear search of the record's
 * bindings.
 */
#include "events.h"

#include "form_description.h"
#include "runtime_state.h"

namespace runtime {

void raise_event(const element_record& record, event_number event) {
  if (state().shutdown_mark) return;
  if (routine handler = record.handler_for(event)) handler();
}

}  // namespace runtime
