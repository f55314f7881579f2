// The Win32 half of the process runner: CreateProcess with inheritable pipe
// ends for the child, one thread per pipe.
#if defined(_WIN32)
#include <windows.h>

#include <chrono>
#include <cstring>
#include <cwchar>
#include <thread>

#include "process.h"

// Carries the running child from start_process to finish_process. The reader threads append
// straight into out and err through pointers, so the object must stay at one address and outlive
// them: finish_process joins the threads before it moves the strings out and deletes it.
struct child_process {
    HANDLE process = nullptr;
    std::string out;
    std::string err;
    std::thread out_reader;
    std::thread err_reader;
    std::thread in_writer;
    HANDLE stdin_file = nullptr;  // the parent's handle of a file given as stdin
    bool killed = false;
};

namespace {

// Owns the handle. ReadFile fails once the last write end is closed and the pipe is drained, which
// ends the loop. Draining while the child runs keeps it from blocking on a full pipe.
void read_all(HANDLE pipe, std::string* into) {
    char chunk[65536];
    DWORD n = 0;
    while (ReadFile(pipe, chunk, sizeof chunk, &n, nullptr) && n > 0) into->append(chunk, n);
    CloseHandle(pipe);
}

// Runs on its own thread so that a child that fills its output before reading all its input can't
// block both sides. Closing the handle ends the child's stdin, at once when data is empty.
void write_all(HANDLE pipe, std::string data) {
    size_t done = 0;
    while (done < data.size()) {
        DWORD n = 0;
        if (!WriteFile(pipe, data.data() + done, static_cast<DWORD>(data.size() - done), &n,
                       nullptr))
            break;  // the child closed its stdin
        done += n;
    }
    CloseHandle(pipe);
}

// A pipe whose child end is inheritable and whose parent end is not.
bool make_pipe(HANDLE* read_end, HANDLE* write_end, bool child_reads) {
    // Both ends start inheritable, then the parent's end loses the flag. A child that inherited
    // the write end of its own stdin would never see that input end.
    SECURITY_ATTRIBUTES inherit{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
    if (!CreatePipe(read_end, write_end, &inherit, 0)) return false;
    return SetHandleInformation(child_reads ? *write_end : *read_end, HANDLE_FLAG_INHERIT, 0) != 0;
}

// Quotes one argument so that the child's C runtime splits it back out.
std::string quote(const std::string& arg) {
    // Backslashes alone need no quoting, since they are special only before a quote. An empty
    // argument must become a pair of quotes or it would vanish.
    if (!arg.empty() && arg.find_first_of(" \t\"") == std::string::npos) return arg;
    std::string quoted = "\"";
    size_t backslashes = 0;
    for (char c : arg) {
        if (c == '\\') {
            ++backslashes;
            continue;
        }
        // Before a quote the pending backslashes are doubled and one more escapes the quote: one
        // backslash gives 1 * 2 + 1 = 3. Before other characters they stay as they are.
        quoted.append(c == '"' ? backslashes * 2 + 1 : backslashes, '\\');
        backslashes = 0;
        quoted += c;
    }
    // Doubled so that the closing quote isn't escaped: an argument ending in one backslash ends in
    // two and then the quote.
    quoted.append(backslashes * 2, '\\');
    return quoted + "\"";
}

// The runner's strings are UTF-8, as the engine's paths are; the wide calls
// take every name Windows can, where the ANSI ones know only the code
// page's letters.
std::wstring wide(const std::string& text) {
    // The conversion call rejects a length of 0, so empty text returns early.
    if (text.empty()) return std::wstring();
    const int n =
        MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
    std::wstring out(static_cast<size_t>(n), L'\0');
    MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), out.data(), n);
    return out;
}

std::string utf8(const wchar_t* text, size_t length) {
    if (length == 0) return std::string();
    const int n = WideCharToMultiByte(CP_UTF8, 0, text, static_cast<int>(length), nullptr, 0,
                                      nullptr, nullptr);
    std::string out(static_cast<size_t>(n), '\0');
    WideCharToMultiByte(CP_UTF8, 0, text, static_cast<int>(length), out.data(), n, nullptr,
                        nullptr);
    return out;
}

// The inherited environment plus the extra entries, as one block.
std::wstring environment_block(const std::vector<std::string>& extra) {
    std::vector<std::string> inherited;
    wchar_t* strings = GetEnvironmentStringsW();
    for (const wchar_t* entry = strings; *entry != L'\0'; entry += std::wcslen(entry) + 1)
        inherited.push_back(utf8(entry, std::wcslen(entry)));
    FreeEnvironmentStringsW(strings);
    std::wstring block;
    for (const std::string& entry : merge_environment(inherited, extra)) {
        block += wide(entry);
        block += L'\0';
    }
    // Each entry ends in a null, and this extra one marks the end of the block.
    block += L'\0';
    return block;
}

std::string last_error(const char* what) {
    return std::string(what) + " failed, error " + std::to_string(GetLastError());
}

}  // namespace

child_process* start_process(const process_options& options, std::string* error) {
    std::string command = quote(options.program);
    for (const std::string& arg : options.args) {
        command += ' ';
        command += quote(arg);
    }
    // CreateProcessW may write into the command line, so it gets a mutable buffer.
    std::wstring wide_command = wide(command);
    std::wstring environment = environment_block(options.env);
    const std::wstring program = wide(options.program);
    const std::wstring working_dir = wide(options.working_dir);

    // A file given as stdin stays open here too: the child's inherited
    // handle shares its file pointer, which tells afterwards how far it read.
    HANDLE in_read = nullptr, in_write = nullptr, out_read, out_write, err_read = nullptr,
           err_write = nullptr;
    if (!options.stdin_file.empty()) {
        SECURITY_ATTRIBUTES inherit{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
        in_read = CreateFileW(wide(options.stdin_file).c_str(), GENERIC_READ,
                              FILE_SHARE_READ | FILE_SHARE_WRITE, &inherit, OPEN_EXISTING,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
        if (in_read == INVALID_HANDLE_VALUE) {
            *error = last_error("CreateFile");
            return nullptr;
        }
    } else if (!make_pipe(&in_read, &in_write, true)) {
        *error = last_error("CreatePipe");
        return nullptr;
    }
    if (!make_pipe(&out_read, &out_write, false) ||
        (!options.merge_output && !make_pipe(&err_read, &err_write, false))) {
        *error = last_error("CreatePipe");
        return nullptr;
    }

    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdInput = in_read;
    startup.hStdOutput = out_write;
    // Merged output gives both streams the same write end; err_read then stays null and no second
    // reader starts.
    startup.hStdError = options.merge_output ? out_write : err_write;
    PROCESS_INFORMATION info{};
    const BOOL created = CreateProcessW(
        program.c_str(), wide_command.data(), nullptr, nullptr, TRUE, CREATE_UNICODE_ENVIRONMENT,
        environment.data(), working_dir.empty() ? nullptr : working_dir.c_str(), &startup, &info);
    // The parent keeps only its own ends, so that each pipe ends with the child.
    HANDLE stdin_file = nullptr;
    if (options.stdin_file.empty())
        CloseHandle(in_read);
    else
        stdin_file = in_read;
    CloseHandle(out_write);
    if (err_write != nullptr) CloseHandle(err_write);
    if (!created) {
        *error = last_error("CreateProcess");
        if (stdin_file != nullptr) CloseHandle(stdin_file);
        if (in_write != nullptr) CloseHandle(in_write);
        CloseHandle(out_read);
        if (err_read != nullptr) CloseHandle(err_read);
        return nullptr;
    }
    CloseHandle(info.hThread);

    auto* child = new child_process;
    child->process = info.hProcess;
    child->stdin_file = stdin_file;
    child->out_reader = std::thread(read_all, out_read, &child->out);
    if (err_read != nullptr) child->err_reader = std::thread(read_all, err_read, &child->err);
    if (in_write != nullptr)
        child->in_writer = std::thread(write_all, in_write, options.stdin_data);
    return child;
}

void kill_process(child_process* child) {
    // 137 is 128 + 9, matching a POSIX child ended by SIGKILL. The flag is set only when the call
    // succeeds, so a child that had already ended isn't marked killed.
    if (TerminateProcess(child->process, 137)) child->killed = true;
}

process_result finish_process(child_process* child, int kill_after_ms) {
    // A delay of 0 checks without waiting, so a child still running is killed at once.
    const DWORD wait = kill_after_ms < 0 ? INFINITE : static_cast<DWORD>(kill_after_ms);
    if (WaitForSingleObject(child->process, wait) == WAIT_TIMEOUT) {
        kill_process(child);
        // TerminateProcess can return before the process is gone, so the exit code is read only
        // after this second wait.
        WaitForSingleObject(child->process, INFINITE);
    }
    DWORD code = 0;
    GetExitCodeProcess(child->process, &code);
    CloseHandle(child->process);
    // Joined after the process has ended: its pipe ends are then closed, so a pending write fails
    // and the readers run dry. A descendant still holding those ends would keep the joins waiting.
    if (child->in_writer.joinable()) child->in_writer.join();
    child->out_reader.join();
    if (child->err_reader.joinable()) child->err_reader.join();

    process_result result;
    result.started = true;
    result.exit_code = static_cast<int>(code);
    result.killed = child->killed;
    result.out = std::move(child->out);
    result.err = std::move(child->err);
    if (child->stdin_file != nullptr) {
        LARGE_INTEGER position{};
        // Moving by 0 from the current position only reports it. On failure, or with a pipe as
        // stdin, stdin_position keeps its -1.
        if (SetFilePointerEx(child->stdin_file, LARGE_INTEGER{}, &position, FILE_CURRENT))
            result.stdin_position = position.QuadPart;
        CloseHandle(child->stdin_file);
    }
    delete child;
    return result;
}
#endif
