// process.h - runs a program as a child process for the tests: given
// working directory, standard input and extra environment, its standard
// output and error captured apart or in one pipe, its exit status, how far
// it read a file given as its standard input, and an optional kill after a
// delay.
#ifndef TEST_SUPPORT_PROCESS_H
#define TEST_SUPPORT_PROCESS_H

#include <string>
#include <vector>

struct process_options {
    std::string program;            // path of the executable
    std::vector<std::string> args;  // arguments after the program's name
    std::string working_dir;        // empty: the test's own
    std::string stdin_data;         // written to the child, then its stdin ends
    std::string stdin_file;         // when set: the child's stdin is this file, not stdin_data
    std::vector<std::string> env;   // "NAME=value" entries added to the inherited ones
    bool merge_output = false;      // stdout and stderr into one pipe, read as `out`
};

struct process_result {
    int exit_code = -1;   // the child's exit status; 128 + signal after a signal (POSIX)
    bool killed = false;  // the child was killed by finish_process or died of a signal
    bool started = false;
    std::string error;  // why the child could not be started
    std::string out;    // stdout, or both streams with merge_output
    std::string err;
    // With stdin_file: the file's read position once the child has ended,
    // shared with the child's stdin, so 0 when the child read nothing.
    long long stdin_position = -1;
};

struct child_process;

// Starts the child; null with `error` set when it cannot be started.  The
// child's output is collected while it runs.
child_process* start_process(const process_options& options, std::string* error);

// Waits for the child and frees it.  With kill_after_ms >= 0 the child is
// killed (SIGKILL, TerminateProcess) once that many milliseconds have
// passed since this call, if it is still running.
process_result finish_process(child_process* child, int kill_after_ms = -1);

// Kills the child at once; finish_process must still be called.
void kill_process(child_process* child);

// The inherited environment with `extra` ("NAME=value") added; an extra
// entry replaces an inherited one of the same name.
std::vector<std::string> merge_environment(const std::vector<std::string>& inherited,
                                           const std::vector<std::string>& extra);

// start_process and finish_process in one; timeout_ms < 0: no timeout.
process_result run_process(const process_options& options, int timeout_ms = 60000);

#endif  // TEST_SUPPORT_PROCESS_H
