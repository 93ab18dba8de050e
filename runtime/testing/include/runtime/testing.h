#pragma once

// Hooks for tests to reach the runtime's fatal paths from outside. Only test programs see this
// header (the runtime_testing target); the shipped program never calls them.
namespace runtime {

// The `nth` call to `allocate` from now on fails (1 = the next one); 0 turns it off.
void fail_allocation_at(unsigned nth);

}  // namespace runtime
