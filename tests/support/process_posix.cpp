// The POSIX half of the process runner: fork and exec, one thread per pipe.
#if !defined(_WIN32)
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <thread>

#include "process.h"

extern char** environ;

// Created by start_process and deleted by finish_process. The reader threads append to out and err
// through pointers into this object, so it must stay in place, and the strings may be read only
// after those threads are joined.
struct child_process {
    pid_t pid = -1;
    std::string out;
    std::string err;
    std::thread out_reader;
    std::thread err_reader;
    std::thread in_writer;
    int stdin_file = -1;  // the parent's descriptor of a file given as stdin
    bool killed = false;
};

namespace {

// Runs on its own thread and owns fd. End of file comes only when every copy of the pipe's write
// end is closed; an interrupted read is retried, while any other error ends the collection with
// what has arrived so far.
void read_all(int fd, std::string* into) {
    char chunk[65536];
    for (;;) {
        const ssize_t n = read(fd, chunk, sizeof chunk);
        if (n > 0) {
            into->append(chunk, static_cast<size_t>(n));
        } else if (n == 0 || errno != EINTR) {
            break;
        }
    }
    close(fd);
}

// One write may take only part of the data, so `done` tracks the rest. Closing fd is what gives
// the child its end of input; with empty data that happens at once.
void write_all(int fd, std::string data) {
    size_t done = 0;
    while (done < data.size()) {
        const ssize_t n = write(fd, data.data() + done, data.size() - done);
        if (n > 0) {
            done += static_cast<size_t>(n);
        } else if (n < 0 && errno == EINTR) {
            continue;
        } else {
            break;  // the child closed its stdin
        }
    }
    close(fd);
}

// A pipe whose ends do not leak into other children started meanwhile.
bool make_pipe(int fds[2]) {
    return pipe2(fds, O_CLOEXEC) == 0;
}

}  // namespace

child_process* start_process(const process_options& options, std::string* error) {
    // A child that stops reading its stdin must not kill the test.
    signal(SIGPIPE, SIG_IGN);

    // The argument and environment arrays are built before the fork, because allocating memory in
    // the child would not be async-signal-safe. They hold pointers into the strings of argv_text
    // and env_text, so those vectors must not change until execve has run.
    std::vector<std::string> argv_text{options.program};
    argv_text.insert(argv_text.end(), options.args.begin(), options.args.end());
    std::vector<char*> argv;
    for (std::string& arg : argv_text) argv.push_back(arg.data());
    argv.push_back(nullptr);

    std::vector<std::string> inherited;
    for (char** e = environ; *e != nullptr; ++e) inherited.emplace_back(*e);
    std::vector<std::string> env_text = merge_environment(inherited, options.env);
    std::vector<char*> envp;
    for (std::string& entry : env_text) envp.push_back(entry.data());
    envp.push_back(nullptr);

    // Catches a missing or non-executable program while an error text can still be returned; a
    // failed execve shows only as exit status 127.
    if (access(options.program.c_str(), X_OK) != 0) {
        *error = options.program + ": " + std::strerror(errno);
        return nullptr;
    }

    // A file given as stdin stays open here too: the child's descriptor
    // shares its read position, which tells afterwards how far it read.
    int in[2] = {-1, -1}, out[2], err[2] = {-1, -1};
    if (!options.stdin_file.empty()) {
        in[0] = open(options.stdin_file.c_str(), O_RDONLY | O_CLOEXEC);
        if (in[0] < 0) {
            *error = options.stdin_file + ": " + std::strerror(errno);
            return nullptr;
        }
    } else if (!make_pipe(in)) {
        *error = std::string("pipe: ") + std::strerror(errno);
        return nullptr;
    }
    if (!make_pipe(out) || (!options.merge_output && !make_pipe(err))) {
        *error = std::string("pipe: ") + std::strerror(errno);
        return nullptr;
    }
    const int err_write = options.merge_output ? out[1] : err[1];

    const pid_t pid = fork();
    if (pid < 0) {
        *error = std::string("fork: ") + std::strerror(errno);
        return nullptr;
    }
    if (pid == 0) {
        // Only async-signal-safe calls between fork and exec.
        if (!options.working_dir.empty() && chdir(options.working_dir.c_str()) != 0) _exit(126);
        // The duplicates made by dup2 do not carry O_CLOEXEC, so they survive the exec while the
        // original pipe ends close by themselves.
        dup2(in[0], 0);
        dup2(out[1], 1);
        dup2(err_write, 2);
        execve(argv[0], argv.data(), envp.data());
        // Reached only if execve failed. _exit skips the exit handlers and stdio buffers copied
        // from the parent, which would otherwise run or be flushed twice.
        _exit(127);
    }
    if (options.stdin_file.empty()) close(in[0]);
    // While the parent held a write end, out_reader would never see end of file and finish_process
    // would hang in its join.
    close(out[1]);
    if (!options.merge_output) close(err[1]);

    auto* child = new child_process;
    child->pid = pid;
    child->stdin_file = options.stdin_file.empty() ? -1 : in[0];
    child->out_reader = std::thread(read_all, out[0], &child->out);
    if (!options.merge_output) child->err_reader = std::thread(read_all, err[0], &child->err);
    if (in[1] >= 0) child->in_writer = std::thread(write_all, in[1], options.stdin_data);
    return child;
}

void kill_process(child_process* child) {
    // The test on pid matters because kill with -1, the initial value, would signal every process
    // the caller may signal.
    if (child->pid > 0 && kill(child->pid, SIGKILL) == 0) child->killed = true;
}

process_result finish_process(child_process* child, int kill_after_ms) {
    const auto deadline =
        std::chrono::steady_clock::now() + std::chrono::milliseconds(kill_after_ms);
    int status = 0;
    for (;;) {
        // Without a limit this blocks until the child ends. With one it polls about every 2 ms,
        // and 0 means still running; a limit of 0 ms thus still checks once before killing.
        const pid_t done = waitpid(child->pid, &status, kill_after_ms < 0 ? 0 : WNOHANG);
        if (done == child->pid) break;
        if (done < 0 && errno != EINTR) break;
        if (done == 0) {
            if (std::chrono::steady_clock::now() >= deadline) {
                kill_process(child);
                // SIGKILL cannot be caught, so this blocking wait ends soon; it also reaps the
                // child and fills in status.
                waitpid(child->pid, &status, 0);
                break;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
    }
    // The joins come after the child's end, which closes its pipe ends and so releases threads
    // blocked in read or write. Only after them are out and err complete and free to be moved.
    if (child->in_writer.joinable()) child->in_writer.join();
    child->out_reader.join();
    if (child->err_reader.joinable()) child->err_reader.join();

    process_result result;
    result.started = true;
    if (WIFEXITED(status)) {
        result.exit_code = WEXITSTATUS(status);
    } else if (WIFSIGNALED(status)) {
        // A child ended by SIGKILL, signal 9, reports 137.
        result.exit_code = 128 + WTERMSIG(status);
        result.killed = true;
    }
    result.killed = result.killed || child->killed;
    result.out = std::move(child->out);
    result.err = std::move(child->err);
    if (child->stdin_file >= 0) {
        // Moving by 0 from the current position changes nothing and returns the offset shared with
        // the child, final now that the child has ended.
        result.stdin_position = lseek(child->stdin_file, 0, SEEK_CUR);
        close(child->stdin_file);
    }
    delete child;
    return result;
}
#endif
