#pragma once

namespace chati::service {

// Runs `chati-server misses ARGS...` (argv[0] is "misses"): lists the questions the bank could
// not answer, most asked first, or forgets those listed in files. Returns the exit status.
int misses_command(int argc, char** argv);

}  // namespace chati::service
