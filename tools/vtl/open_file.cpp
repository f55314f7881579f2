// Opening a database file for a command, with the errors in words.
#include <cstdio>
#include <filesystem>

#include "status_table.h"
#include "tool.h"

// Shared steps of the commands: spotting a help request, taking the FILE argument, opening the
// database and putting failures into words. A command calls wants_help first, so --help anywhere
// among its arguments wins before any of them is checked or a file is opened. Then take_file
// yields the path and open_database fills the view, each printing its own error through
// report_error, so the caller only has to return.
bool wants_help(int argc, char** argv) {
    for (int i = 0; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--help" || arg == "-h") return true;
    }
    return false;
}

void report_error(const char* command, const std::string& message) {
    std::fprintf(stderr, "vtl %s: %s\n", command, message.c_str());
}

std::string open_failure(const std::string& path, vtl_status status) {
    std::error_code error;
    // symlink_status looks at the link itself instead of its target, which is what lets the cases
    // below recognise one. The error_code form does not throw; when the lookup fails, the more
    // general wording is used.
    const std::filesystem::file_status link = std::filesystem::symlink_status(path, error);
    switch (status) {
        case VTL_FILE_GONE:
            return "no such file";
        case VTL_LOCKED:
            return "locked by another process";
        case VTL_LINKED:
            if (!error && std::filesystem::is_symlink(link))
                return "a symbolic link; name the file itself";
            return "a link: the file has more than one name, which the engine refuses";
        case VTL_ACCESS_DENIED:
            if (!error && !std::filesystem::is_regular_file(link)) return "not a regular file";
            return "access denied";
        default:
            return std::string("unreadable: ") + vtl::status_label(status);
    }
}

// Only a FOREIGN header is refused here. A DAMAGED one still returns true, so each command has to
// handle it before relying on view->meta.
bool open_database(const char* command, const std::string& path, vtl::Inspection* view) {
    const vtl_status status = vtl::inspect_open(path, view);
    if (status != VTL_OK) {
        report_error(command, path + ": " + open_failure(path, status));
        return false;
    }
    if (view->header == vtl::HeaderState::FOREIGN) {
        report_error(command, path + ": not a database");
        return false;
    }
    return true;
}

// Differs from open_failure only for a symbolic link, where the advice to name the file itself
// would not fit, since the user never names the journal.
std::string journal_failure(const std::string& path, vtl_status status) {
    std::error_code error;
    const std::filesystem::file_status link = std::filesystem::symlink_status(path, error);
    if (status == VTL_LINKED && !error && std::filesystem::is_symlink(link))
        return "a symbolic link, which the engine refuses";
    return open_failure(path, status);
}

const char* page_fault_text(vtl::PageFault fault) {
    switch (fault) {
        case vtl::PageFault::NONE:
            return "whole";
        case vtl::PageFault::CHECKSUM:
            return "the checksum does not match the page";
        case vtl::PageFault::STAMP:
            return "the stamp is later than the header's commit";
        case vtl::PageFault::SLOTS:
            return "the slots disagree with the occupancy bitmap";
    }
    // Reached only by a value outside the enumerators above.
    return "unknown";
}

bool take_file(const char* command, int argc, char** argv, std::string* path) {
    path->clear();
    for (int i = 0; i < argc; ++i) {
        const std::string arg = argv[i];
        // A lone "-" is not an option and is taken as a file name, while "--" is refused as
        // unknown.
        if (arg.size() > 1 && arg[0] == '-') {
            report_error(command, "unknown option '" + arg + "'; see vtl " + command + " --help");
            return false;
        }
        // The path doubles as the mark that a FILE was already seen, which is why it is cleared at
        // the start.
        if (!path->empty()) {
            report_error(command, "one FILE only; see vtl " + std::string(command) + " --help");
            return false;
        }
        *path = arg;
    }
    if (path->empty()) {
        report_error(command, "no FILE given; see vtl " + std::string(command) + " --help");
        return false;
    }
    return true;
}
