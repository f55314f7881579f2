// The inspection tool's commands and what they share.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "inspect.h"

// Exit statuses of every command.
constexpr int EXIT_WHOLE = 0;
constexpr int EXIT_DAMAGED = 1;
constexpr int EXIT_UNUSABLE = 2;  // not a database, unreadable, locked, or a usage error

// A file damaged everywhere, or a forged page count over a sparse file,
// would give a line for each of up to 2^32 pages: check and dump stop
// after this many damaged pages.
constexpr uint64_t MOST_PROBLEMS = 100;

// Each command takes the arguments after its name.
int run_check(int argc, char** argv);
int run_stat(int argc, char** argv);
int run_dump(int argc, char** argv);
int run_load(int argc, char** argv);

// True when the arguments before any "--" ask for the command's help.
bool wants_help(int argc, char** argv);

// A redo log beside the file holds commits newer than the file's own,
// which check and dump do not read: they say so with this note.
constexpr const char* HOT_LOG_NOTE =
    "a redo log beside the file holds later commits, read here as the next open rolls them "
    "forward into the file (vtl stat names the log)";
inline bool has_hot_log(const vtl::Inspection& view) {
    return view.journal_is_log && view.log_fate == vtl::LogFate::ROLL_FORWARD;
}

// Prints "vtl COMMAND: " and the message to stderr, one line.
void report_error(const char* command, const std::string& message);

// Opens `path` for `command` and reads its header.  On failure, or when
// the file is not a database, prints the one-line error and returns false.
bool open_database(const char* command, const std::string& path, vtl::Inspection* view,
                   vtl::JournalReading reading = vtl::JournalReading::ENTRIES);

// What stat says of the journal beside the file: its state, and what the
// next open does with it.
std::string journal_state_text(const vtl::Inspection& view);
std::string next_open_text(const vtl::Inspection& view);
// stat --format json.
void print_stat_json(const std::string& path, const vtl::Inspection& view);

// Why the file at `path` could not be opened, locked or read, in words.
std::string open_failure(const std::string& path, vtl_status status);
// The same for the journal beside a database.
std::string journal_failure(const std::string& path, vtl_status status);

// What a failed page check means, in words.
const char* page_fault_text(vtl::PageFault fault);

// Takes the one FILE argument of `command` from argv[first..argc);
// prints the usage error and returns false when it is missing or there is
// more, or an option is unknown.  After "--" every argument is a FILE, so
// that a name that starts with '-' can be given.
bool take_file(const char* command, int argc, char** argv, std::string* path);

// The options a command takes besides FILE.
struct Options {
    std::vector<std::string>
        formats;         // the names --format takes, the default first; none: no --format
    bool limit = false;  // --limit N
};
struct Arguments {
    std::string path;
    std::string format;
    bool limited = false;
    uint64_t limit = 0;
};
// take_file with the options: --format NAME (or --format=NAME) and
// --limit N (or --limit=N) where `options` allows them.
bool parse_arguments(const char* command, int argc, char** argv, const Options& options,
                     Arguments* arguments);

// The database a file belongs to: its dictionary holds its name, so a copy
// opens under that name only.  Told from the header's dictionary digest.
struct DatabaseName {
    std::string file_name;  // the file's name less ".d0"
    bool header = false;    // the file has a committed header to tell it by
    bool known = false;     // the name was told: the file's own, or the benchmark's
    bool own = false;       // it is the file's own name
    std::string name;
};
DatabaseName database_name(const std::string& path, const vtl::Inspection& view);
// stat's "database" line, and check's note when the name is not the
// file's own (empty then).
std::string database_name_text(const DatabaseName& name);
std::string database_name_note(const DatabaseName& name);

// Whether standard output has failed a write (a full disk, /dev/full).
bool output_failed();
