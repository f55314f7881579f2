/*
 * Starts a helper program, waits for it to end and turns the outcome into one int, with one
 * implementation for Windows and one for POSIX. On Windows the arguments are joined into a single
 * quoted command line, while POSIX passes them as a vector, through a shell when a folder is
 * given. Both redirect standard input and output before the child runs and block without a time
 * limit. The path lookup at the end of each branch starts from the running executable, so its
 * result can be passed on as the program to run.
 */
#include "run_program.h"

#include "test_child.h"

#if defined(_WIN32)
#include <windows.h>
#else
#include <fcntl.h>
#include <limits.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

#include <cerrno>
#include <filesystem>

namespace vtl_test {

#if defined(_WIN32)

namespace {

// The first call only measures and the second fills the buffer. Empty input returns early because
// MultiByteToWideChar rejects a length of zero.
std::wstring widen(const std::string& s) {
    if (s.empty()) return {};
    const int n = MultiByteToWideChar(CP_UTF8, 0, s.data(), static_cast<int>(s.size()), nullptr, 0);
    std::wstring w(static_cast<size_t>(n), L'\0');
    MultiByteToWideChar(CP_UTF8, 0, s.data(), static_cast<int>(s.size()), w.data(), n);
    return w;
}

// Quotes one argument so that the C runtime's parser gives it back
// unchanged: backslashes count only before a quote.
void append_quoted(std::wstring* line, const std::wstring& arg) {
    line->push_back(L'"');
    size_t backslashes = 0;
    for (wchar_t c : arg) {
        if (c == L'\\') {
            ++backslashes;
            continue;
        }
        // Doubles the pending backslashes and adds one to escape the quote: a\"b has one before
        // its quote, so three are written.
        if (c == L'"') backslashes = backslashes * 2 + 1;
        line->append(backslashes, L'\\');
        backslashes = 0;
        line->push_back(c);
    }
    line->append(backslashes * 2, L'\\');
    line->push_back(L'"');
}

}  // namespace

int run_program(const std::string& program, const std::vector<std::string>& args,
                const std::string& cwd, const std::string& stdout_path) {
    const std::wstring wide_program = widen(program);
    std::wstring line;
    append_quoted(&line, wide_program);
    for (const std::string& arg : args) {
        line.push_back(L' ');
        append_quoted(&line, widen(arg));
    }

    // TRUE makes the handles opened with this inheritable, without which the child could not use
    // them.
    SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
    HANDLE in = CreateFileW(L"NUL", GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, &inherit,
                            OPEN_EXISTING, 0, nullptr);
    HANDLE out = stdout_path.empty()
                     ? CreateFileW(L"NUL", GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                   &inherit, OPEN_EXISTING, 0, nullptr)
                     : CreateFileW(widen(stdout_path).c_str(), GENERIC_WRITE, FILE_SHARE_READ,
                                   &inherit, CREATE_ALWAYS, 0, nullptr);
    if (in == INVALID_HANDLE_VALUE || out == INVALID_HANDLE_VALUE) {
        if (in != INVALID_HANDLE_VALUE) CloseHandle(in);
        if (out != INVALID_HANDLE_VALUE) CloseHandle(out);
        return -1;
    }

    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdInput = in;
    startup.hStdOutput = out;
    startup.hStdError = GetStdHandle(STD_ERROR_HANDLE);
    PROCESS_INFORMATION process{};
    const std::wstring wide_cwd = widen(cwd);
    // CreateProcessW may write to the command line, hence the mutable line.data().
    const BOOL started =
        CreateProcessW(wide_program.c_str(), line.data(), nullptr, nullptr, TRUE, 0, nullptr,
                       cwd.empty() ? nullptr : wide_cwd.c_str(), &startup, &process);
    // The child has its own inherited copies, so the parent's are closed whether or not the start
    // succeeded.
    CloseHandle(in);
    CloseHandle(out);
    if (!started) return -1;

    WaitForSingleObject(process.hProcess, INFINITE);
    DWORD code = 0;
    const BOOL known = GetExitCodeProcess(process.hProcess, &code);
    CloseHandle(process.hThread);
    CloseHandle(process.hProcess);
    return known ? static_cast<int>(code) : -1;
}

std::string program_beside_self(const std::string& name) {
    const std::string self = this_program();  // UTF-8
    const std::filesystem::path beside =
        std::filesystem::path(std::u8string(self.begin(), self.end())).parent_path() /
        (name + ".exe");
    const std::u8string u8 = beside.u8string();
    return std::string(u8.begin(), u8.end());
}

#else

int run_program(const std::string& program, const std::vector<std::string>& args,
                const std::string& cwd, const std::string& stdout_path) {
    // The child changes folder itself: posix_spawn has no portable way to.
    std::vector<std::string> words;
    // The shell takes the word after the script as $0, here cwd, and the rest as "$@". exec
    // replaces the shell, so the status collected is the program's own; if cd fails, the shell's
    // nonzero status comes back instead.
    if (!cwd.empty()) words = {"/bin/sh", "-c", "cd \"$0\" && exec \"$@\"", cwd};
    words.push_back(program);
    words.insert(words.end(), args.begin(), args.end());
    std::vector<char*> argv;
    // These pointers refer into words, which must not change until the spawn is done.
    for (std::string& w : words) argv.push_back(w.data());
    argv.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    // Opened before the shell's cd, so a relative stdout_path is resolved against the caller's
    // folder.
    posix_spawn_file_actions_addopen(&actions, 1,
                                     stdout_path.empty() ? "/dev/null" : stdout_path.c_str(),
                                     O_WRONLY | O_CREAT | O_TRUNC, 0644);
    pid_t pid = 0;
    const int failed = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (failed) return -1;

    int status = 0;
    // A signal can interrupt the wait, which is then repeated.
    while (waitpid(pid, &status, 0) < 0) {
        if (errno != EINTR) return -1;
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

std::string program_beside_self(const std::string& name) {
    char self[PATH_MAX];
    // readlink adds no terminator, so one byte is kept free for it.
    const ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
    if (n <= 0) return name;
    self[n] = '\0';
    return (std::filesystem::path(self).parent_path() / name).string();
}

#endif

}  // namespace vtl_test
