// vtl: looks into a VTL database file without changing it, and loads a
// dump into a new one.
#include <cerrno>
#include <cstdio>
#include <cstring>

#if defined(_WIN32)
#include <windows.h>

#include <string>
#include <vector>
#endif

#include "format.h"
#include "tool.h"

namespace {

const char* const USAGE =
    "usage: vtl COMMAND FILE [OPTIONS]\n"
    "\n"
    "Looks into a VTL database file (NAME.d0) without changing it: the file is\n"
    "opened read-only, never through a link, and refused while another process\n"
    "has the database open.  load makes a new database from a dump.\n"
    "\n"
    "commands:\n"
    "  check FILE                                the integrity check of every page\n"
    "  stat FILE [--format text|json]            the header, the counts and the journal\n"
    "  dump FILE [--format text|csv|json] [--limit N]\n"
    "                                            the records in walk order\n"
    "  load FILE [--format csv|json]             a new database from a dump on stdin\n"
    "\n"
    "example:\n"
    "  vtl check lumo71_db.d0\n"
    "  vtl dump lumo71_db.d0 --format csv | vtl load copy.d0 --format csv\n"
    "\n"
    "vtl COMMAND --help tells more of a command; vtl --version its version.\n"
    "\"--\" ends the options: vtl stat -- -odd.d0 names the file -odd.d0.\n"
    "exit status: 0 whole (load: loaded), 1 damaged (load: the input is not a\n"
    "dump), 2 not a database, unreadable or locked, a usage error, or the output\n"
    "could not be written.\n";

int run(int argc, char** argv) {
    if (argc < 2) {
        std::fputs(USAGE, stderr);
        return EXIT_UNUSABLE;
    }
    const char* command = argv[1];
    if (std::strcmp(command, "--help") == 0 || std::strcmp(command, "-h") == 0 ||
        std::strcmp(command, "help") == 0) {
        std::fputs(USAGE, stdout);
        return EXIT_WHOLE;
    }
    if (std::strcmp(command, "--version") == 0) {
        std::printf("vtl %s (writes format %u, reads formats %u and %u)\n", VTL_TOOL_VERSION,
                    static_cast<unsigned>(vtl::FORMAT_VERSION),
                    static_cast<unsigned>(vtl::JOURNAL_FORMAT_VERSION),
                    static_cast<unsigned>(vtl::FORMAT_VERSION));
        return EXIT_WHOLE;
    }
    if (std::strcmp(command, "check") == 0) return run_check(argc - 2, argv + 2);
    if (std::strcmp(command, "stat") == 0) return run_stat(argc - 2, argv + 2);
    if (std::strcmp(command, "dump") == 0) return run_dump(argc - 2, argv + 2);
    if (std::strcmp(command, "load") == 0) return run_load(argc - 2, argv + 2);
    std::fprintf(stderr, "vtl: unknown command '%s'; vtl --help lists them\n", command);
    return EXIT_UNUSABLE;
}

// What was printed must have reached its file: a full disk is a failure,
// whatever the command found.
int finish(int result) {
    // A command that found its output failed leaves errno saying why.
    const int earlier = result != EXIT_WHOLE && output_failed() ? errno : 0;
    errno = 0;
    if (std::fflush(stdout) != 0 || output_failed()) {
        const int why = errno != 0 ? errno : earlier;
        std::fprintf(stderr, "vtl: the output could not be written%s%s\n", why != 0 ? ": " : "",
                     why != 0 ? std::strerror(why) : "");
        return EXIT_UNUSABLE;
    }
    return result;
}

#if defined(_WIN32)
// An argument as UTF-8, the engine's form of a path; false for UTF-16 that
// names no text (an unpaired surrogate).
bool utf8_argument(const wchar_t* wide, std::string* text) {
    const int length = static_cast<int>(std::wcslen(wide));
    text->clear();
    if (length == 0) return true;
    const int n = WideCharToMultiByte(CP_UTF8, WC_ERR_INVALID_CHARS, wide, length, nullptr, 0,
                                      nullptr, nullptr);
    if (n <= 0) return false;
    text->assign(static_cast<size_t>(n), '\0');
    return WideCharToMultiByte(CP_UTF8, WC_ERR_INVALID_CHARS, wide, length, text->data(), n,
                               nullptr, nullptr) == n;
}
#endif

}  // namespace

#if defined(_WIN32)
// Windows hands a program its arguments in UTF-16; the argv of main holds
// them in the ANSI code page, which has no letters for most names (a folder
// named in another script reaches main as question marks).  They are taken
// wide here and passed on in UTF-8.
int wmain(int argc, wchar_t** wargv) {
    std::vector<std::string> arguments(static_cast<size_t>(argc));
    std::vector<char*> argv(static_cast<size_t>(argc) + 1, nullptr);
    for (int i = 0; i < argc; ++i) {
        if (!utf8_argument(wargv[i], &arguments[static_cast<size_t>(i)])) {
            std::fprintf(stderr, "vtl: argument %d is not text (invalid UTF-16)\n", i);
            return EXIT_UNUSABLE;
        }
        argv[static_cast<size_t>(i)] = arguments[static_cast<size_t>(i)].data();
    }
    return finish(run(argc, argv.data()));
}
#else
int main(int argc, char** argv) {
    return finish(run(argc, argv));
}
#endif
