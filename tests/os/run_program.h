// Starting a helper program from a test, the same way on POSIX and Windows.
#pragma once

#include <string>
#include <vector>

namespace vtl_test {

// Runs `program` with `args` in the folder `cwd` (the caller's own when
// empty), standard input from the null device and standard output into the
// file `stdout_path` (discarded when empty); standard error is inherited.
// Returns the exit status, or -1 when the program could not be started.
int run_program(const std::string& program, const std::vector<std::string>& args,
                const std::string& cwd, const std::string& stdout_path);

// The path of the program `name` in the folder of the running test program
// (".exe" is added on Windows).
std::string program_beside_self(const std::string& name);

}  // namespace vtl_test
