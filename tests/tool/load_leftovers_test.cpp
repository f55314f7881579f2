// vtl load removes only what it made.  The tool reads its whole dump
// before it makes anything; a FIFO holds it there while the test puts
// another program's file at the names it is about to take, or its output
// is a full disk.  Whatever fails, the folder ends holding exactly what the
// test put there: no database, journal or folder of the load's own, and
// every file it did not make byte for byte.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>
#include <string>

#include "process.h"
#include "temp_dir.h"

#ifdef __linux__
#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <thread>
#endif

namespace {

namespace fs = std::filesystem;

#ifdef __linux__

std::set<std::string> names_in(const fs::path& folder) {
    std::set<std::string> names;
    for (const fs::directory_entry& entry : fs::directory_iterator(folder))
        names.insert(entry.path().filename().string());
    return names;
}

std::string read_bytes(const fs::path& path) {
    std::ifstream f(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
}

// Writes all of `data` to a non-blocking descriptor, waiting at most ten
// seconds for room each time; false when the reader stopped reading.
bool write_waiting(int fd, const std::string& data) {
    size_t done = 0;
    while (done < data.size()) {
        const ssize_t n = ::write(fd, data.data() + done, data.size() - done);
        if (n > 0) {
            done += static_cast<size_t>(n);
            continue;
        }
        if (n < 0 && errno != EAGAIN && errno != EINTR) return false;
        pollfd wait{fd, POLLOUT, 0};
        if (::poll(&wait, 1, 10000) <= 0) return false;
    }
    return true;
}

struct LoadCase {
    const char* name;
    const char* output;  // the shell's redirection of the tool's standard output
    const char* placed;  // a file another program puts in the folder mid-load, or null
    int exit_code;
    const char* err;
    bool loaded;  // new.d0 is there at the end, holding the dump
};

TEST(LoadLeftovers, AFailedLoadLeavesNothingOfItsOwn) {
    const std::string foreign = "another program's database, or its live log\n";
    const LoadCase cases[] = {
        {"a whole load", "", nullptr, 0, "", true},
        {"its output on a full disk", ">/dev/full", nullptr, 2,
         "vtl: the output could not be written: No space left on device\n", false},
        {"a file comes to the journal's name", "", "new.d0-journal", 2,
         "vtl load: new.d0: a file came to its journal's name, new.d0-journal, while loading; "
         "nothing made\n",
         false},
        {"a file comes to the database's name", "", "new.d0", 2,
         "vtl load: new.d0: a file came to its name while loading; nothing made\n", false},
    };
    // More than a pipe holds: the last write returns only once the tool is
    // reading the dump, past its checks of the names.
    std::string dump = "page,slot,int_col,sysnulls_\n";
    for (int i = 0; i < 40000; ++i) dump += "1,0," + std::to_string(i) + ",0\n";

    for (const LoadCase& c : cases) {
        SCOPED_TRACE(c.name);
        temp_dir into;
        temp_dir pipes;
        const std::string fifo = pipes.file("dump");
        ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
        // Open for both, so that neither this open nor the child's blocks.
        const int writer = ::open(fifo.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
        ASSERT_GE(writer, 0);

        process_options options;
        options.program = "/bin/sh";
        options.args = {"-c", std::string("exec \"$0\" load new.d0 ") + c.output, VTL_TOOL};
        options.working_dir = into.path.string();
        options.stdin_file = fifo;
        std::string error;
        child_process* child = start_process(options, &error);
        ASSERT_NE(child, nullptr) << error;
        const bool written = write_waiting(writer, dump);
        if (c.placed != nullptr) {
            std::ofstream f(into.path / c.placed, std::ios::binary);
            f << foreign;
        }
        ::close(writer);
        const process_result r = finish_process(child, 60000);
        ASSERT_TRUE(written);

        EXPECT_EQ(r.exit_code, c.exit_code);
        EXPECT_EQ(r.err, c.err);
        std::set<std::string> expected;
        if (c.placed != nullptr) expected.insert(c.placed);
        if (c.loaded) expected.insert("new.d0");
        EXPECT_EQ(names_in(into.path), expected);
        if (c.placed != nullptr) {
            EXPECT_EQ(read_bytes(into.path / c.placed), foreign);
        }
        // The line that says the load is done comes only with the database.
        if (!c.loaded && c.output[0] == '\0') {
            EXPECT_EQ(r.out, "");
        }
        if (c.loaded) {
            EXPECT_EQ(r.out, "new.d0: 40000 records loaded\n");
            process_options check;
            check.program = VTL_TOOL;
            check.args = {"check", "new.d0"};
            check.working_dir = into.path.string();
            EXPECT_EQ(run_process(check).exit_code, 0);
        }
    }
}

// A load stopped by a signal while it holds a whole database of its own:
// its output is a FIFO already full, so it waits in the write of its line,
// after the build and before the move, until the signal comes.  It ends
// by that signal and leaves the folder as it found it.
TEST(LoadLeftovers, ALoadStoppedByASignalLeavesNothing) {
    struct SignalCase {
        const char* name;
        int signal;
    };
    const SignalCase cases[] = {
        {"Ctrl-C", SIGINT},
        {"kill", SIGTERM},
        {"a closed terminal", SIGHUP},
    };
    std::string dump = "page,slot,int_col,sysnulls_\n";
    for (int i = 0; i < 1000; ++i) dump += "1,0," + std::to_string(i) + ",0\n";

    for (const SignalCase& c : cases) {
        SCOPED_TRACE(c.name);
        temp_dir into;
        temp_dir pipes;
        const std::string input = pipes.file("dump.csv");
        {
            std::ofstream f(input, std::ios::binary);
            f << dump;
        }
        const std::string fifo = pipes.file("output");
        ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
        const int output = ::open(fifo.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
        ASSERT_GE(output, 0);
        const std::string filler(4096, 'x');
        while (::write(output, filler.data(), filler.size()) > 0) {
        }

        const pid_t child = ::fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            const int in = ::open(input.c_str(), O_RDONLY);
            const int out = ::open(fifo.c_str(), O_WRONLY);
            if (in < 0 || out < 0 || ::chdir(into.path.c_str()) != 0 || ::dup2(in, 0) < 0 ||
                ::dup2(out, 1) < 0)
                ::_exit(127);
            ::execl(VTL_TOOL, "vtl", "load", "new.d0", static_cast<char*>(nullptr));
            ::_exit(127);
        }
        // The load's own folder appears once the dump is read; a load that
        // has none is signalled after a while all the same.
        for (int waited = 0; waited < 500 && names_in(into.path).empty(); ++waited)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        ::kill(child, c.signal);
        int status = 0;
        ASSERT_EQ(::waitpid(child, &status, 0), child);
        ::close(output);

        EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == c.signal) << status;
        EXPECT_EQ(names_in(into.path), std::set<std::string>());
    }
}

#endif

}  // namespace
