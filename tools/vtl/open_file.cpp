// Opening a database file for a command, with the errors in words.
#include <cstdio>
#include <filesystem>

#include "tool.h"
#include "vtl.h"

// Turns a command's arguments into a file path and options, opens the database for reading, and
// puts each refusal into words on stderr. A command asks wants_help first, since parse_arguments
// would reject --help as an unknown option; it then parses, and hands the path to open_database,
// which fills the caller's view. A parse or open that returns false has already printed its
// reason, so the caller has only an exit status left to choose. The text helpers print nothing
// themselves, which lets stat use the same journal wording in its text and its JSON.
bool wants_help(int argc, char** argv) {
    for (int i = 0; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--") return false;
        if (arg == "--help" || arg == "-h") return true;
    }
    return false;
}

void report_error(const char* command, const std::string& message) {
    std::fprintf(stderr, "vtl %s: %s\n", command, message.c_str());
}

namespace {

// A database NAME is kept in NAME.d0: a name without it gets a hint.
std::string no_such_file(const std::string& path) {
    // The disk is consulted only for a path without the suffix: given "copy" where copy.d0 is a
    // regular file, the message names copy.d0; given "copy.d0" itself there is nothing to suggest.
    const std::string suffix = ".d0";
    if (path.size() >= suffix.size() &&
        path.compare(path.size() - suffix.size(), suffix.size(), suffix) == 0)
        return "no such file";
    std::error_code error;
    if (std::filesystem::is_regular_file(path + suffix, error))
        return "no such file; the database is kept in " + path + suffix;
    return "no such file; a database NAME is kept in NAME.d0";
}

}  // namespace

std::string open_failure(const std::string& path, vtl_status status) {
    std::error_code error;
    // symlink_status looks at the name itself and does not follow it; plain status would describe
    // the target, and a symbolic link could not be told from a file with several hard links.
    const std::filesystem::file_status link = std::filesystem::symlink_status(path, error);
    switch (status) {
        case VTL_FILE_GONE:
            return no_such_file(path);
        case VTL_LOCKED:
            return "locked by another process";
        case VTL_LINKED:
            if (!error && std::filesystem::is_symlink(link))
                return "a symbolic link; name the file itself";
            return "a link: the file has more than one name, which the engine refuses";
        case VTL_ACCESS_DENIED:
            // The engine's status is the same for a folder or a device as for a file without
            // permission, so the kind of node decides the words. If the lookup itself failed, the
            // plain "access denied" stands.
            if (!error && !std::filesystem::is_regular_file(link)) return "not a regular file";
            return "access denied";
        default:
            return std::string("unreadable: ") + vtl_status_label(status);
    }
}

// True means the view can be shown, not that the database is whole: a damaged header or one of
// format 1 passes, and the command has to handle view->header itself. Only a FOREIGN header is
// refused here.
bool open_database(const char* command, const std::string& path, vtl::Inspection* view,
                   vtl::JournalReading reading) {
    const vtl_status status = vtl::inspect_open(path, view, reading);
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

std::string journal_failure(const std::string& path, vtl_status status) {
    std::error_code error;
    const std::filesystem::file_status link = std::filesystem::symlink_status(path, error);
    if (status == VTL_LINKED && !error && std::filesystem::is_symlink(link))
        return "a symbolic link, which the engine refuses";
    // Has to come before the fallback, which would word VTL_DAMAGED as a mere "unreadable" with
    // the engine's label.
    if (status == VTL_DAMAGED)
        return "damaged: a redo log whose head is not whole, in front of a later commit record of "
               "this file (synced commits that cannot be read)";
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
    return "unknown";
}

namespace {

// "a, b or c"
std::string listed(const std::vector<std::string>& names) {
    std::string text;
    for (size_t i = 0; i < names.size(); ++i) {
        // The last name gets " or ", the ones between get a comma: {"text", "json"} gives "text or
        // json", and a single name stands alone.
        if (i > 0) text += i + 1 == names.size() ? " or " : ", ";
        text += names[i];
    }
    return text;
}

// The value of option `name` at argv[*i]: "--name VALUE" or "--name=VALUE";
// false when argv[*i] is not that option.
bool option_value(const std::string& name, int argc, char** argv, int* i, std::string* value,
                  bool* missing) {
    // The separate form moves *i onto the value, so the caller's loop does not read it again as
    // FILE. A name at the very end returns true with *missing set, so that the caller can complain
    // about this option. For "--format=json" nine characters are compared and "json" is left;
    // "--formats" matches neither form.
    const std::string arg = argv[*i];
    *missing = false;
    if (arg == name) {
        if (*i + 1 == argc) {
            *missing = true;
        } else {
            *value = argv[++*i];
        }
        return true;
    }
    if (arg.compare(0, name.size() + 1, name + "=") == 0) {
        *value = arg.substr(name.size() + 1);
        return true;
    }
    return false;
}

bool parse_count(const std::string& text, uint64_t* count) {
    // Nineteen digits make at most 9999999999999999999, below the 64-bit limit of
    // 18446744073709551615, so the sum below cannot wrap. Signs and spaces are refused, and *count
    // is written only on success.
    if (text.empty() || text.size() > 19) return false;
    uint64_t n = 0;
    for (char c : text) {
        if (c < '0' || c > '9') return false;
        n = n * 10 + static_cast<uint64_t>(c - '0');
    }
    *count = n;
    return true;
}

}  // namespace

// Options the command does not offer fall through to the unknown-option error. The first entry of
// options.formats is the default, and a repeated option takes its last value. After "--" each
// argument is a FILE, whatever it begins with.
bool parse_arguments(const char* command, int argc, char** argv, const Options& options,
                     Arguments* arguments) {
    *arguments = Arguments();
    if (!options.formats.empty()) arguments->format = options.formats.front();
    const std::string see = std::string("see vtl ") + command + " --help";
    bool options_end = false;
    for (int i = 0; i < argc; ++i) {
        const std::string arg = argv[i];
        std::string value;
        bool missing = false;
        if (!options_end && arg == "--") {
            options_end = true;
            continue;
        }
        if (!options_end && !options.formats.empty() &&
            option_value("--format", argc, argv, &i, &value, &missing)) {
            if (missing) {
                report_error(command, "--format needs " + listed(options.formats));
                return false;
            }
            bool known = false;
            for (const std::string& name : options.formats) known = known || name == value;
            if (!known) {
                report_error(command, "unknown format '" + value + "'; " + listed(options.formats));
                return false;
            }
            arguments->format = value;
            continue;
        }
        if (!options_end && options.limit &&
            option_value("--limit", argc, argv, &i, &value, &missing)) {
            if (missing || !parse_count(value, &arguments->limit)) {
                report_error(command, "--limit needs a number of records");
                return false;
            }
            arguments->limited = true;
            continue;
        }
        // A lone "-" is taken as a file name. The hint about "--" is for arguments such as
        // -odd.d0, which may well be names; -x and --odd get the error without it.
        if (!options_end && arg.size() > 1 && arg[0] == '-') {
            report_error(command,
                         "unknown option '" + arg + "'; " + see +
                             (arg.size() > 2 && arg[1] != '-'
                                  ? "; vtl " + std::string(command) + " -- " + arg + " names a file"
                                  : ""));
            return false;
        }
        if (!arguments->path.empty()) {
            report_error(command, "one FILE only; " + see);
            return false;
        }
        arguments->path = arg;
    }
    if (arguments->path.empty()) {
        report_error(command, "no FILE given; " + see);
        return false;
    }
    return true;
}

bool take_file(const char* command, int argc, char** argv, std::string* path) {
    Arguments arguments;
    if (!parse_arguments(command, argc, argv, Options(), &arguments)) return false;
    *path = arguments.path;
    return true;
}

// The error flag of stdout stays set once a write fails, so commands can ignore what printf
// returns and have the failure found at the end. Buffered text may fail only when flushed, which
// is why main flushes before it relies on this.
bool output_failed() {
    return std::ferror(stdout) != 0;
}
