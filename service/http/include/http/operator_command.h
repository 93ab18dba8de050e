#pragma once

namespace chati::service {

// Runs `chati-server operator add|remove|list ...` (argv[0] is "operator"): manages who may log
// in to the console. Returns the exit status.
int operator_command(int argc, char** argv);

}  // namespace chati::service
