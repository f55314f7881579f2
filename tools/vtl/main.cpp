// vtl: looks into a VTL database file without changing it.
#include <cstdio>
#include <cstring>

#include "tool.h"

namespace {

// Picks the command named by the first argument and returns that command's exit status as the
// program's own. Help that was asked for goes to stdout with status 0, while a missing or unknown
// command is reported on stderr with status 2.
const char* const USAGE =
    "usage: vtl COMMAND FILE [OPTIONS]\n"
    "\n"
    "Looks into a VTL database file (NAME.d0) without changing it: the file is\n"
    "opened read-only, never through a link, and refused while another process\n"
    "has the database open.\n"
    "\n"
    "commands:\n"
    "  check FILE                           the integrity check of every page\n"
    "  stat FILE                            the header, the counts and the journal\n"
    "  dump FILE [--format text|csv|json]   the records in walk order\n"
    "\n"
    "vtl COMMAND --help tells more of a command.\n"
    "exit status: 0 whole, 1 damaged, 2 not a database, unreadable or locked.\n";

}  // namespace

int main(int argc, char** argv) {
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
    // Program and command names are dropped, so a command sees its own arguments from index 0, and
    // `vtl check` alone passes a count of 0.
    if (std::strcmp(command, "check") == 0) return run_check(argc - 2, argv + 2);
    if (std::strcmp(command, "stat") == 0) return run_stat(argc - 2, argv + 2);
    if (std::strcmp(command, "dump") == 0) return run_dump(argc - 2, argv + 2);
    std::fprintf(stderr, "vtl: unknown command '%s'; vtl --help lists them\n", command);
    return EXIT_UNUSABLE;
}
