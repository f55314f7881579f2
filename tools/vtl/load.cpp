// vtl load: a new database from a dump on standard input, made through the
// engine's C interface as any program would make it.  It never opens a
// file that exists: the database's file is created exclusively first.
#include <cinttypes>
#include <cstdio>
#include <filesystem>
#include <vector>

#ifdef _WIN32
#include <fcntl.h>
#include <io.h>
#include <sys/stat.h>
#else
#include <fcntl.h>
#include <unistd.h>
#endif

#include "load.h"
#include "tool.h"

namespace {

namespace fs = std::filesystem;

const char* const HELP =
    "usage: vtl load FILE [--format csv|json] < DUMP\n"
    "\n"
    "Makes a new database in FILE (NAME.d0) from a dump that vtl dump printed in\n"
    "csv (the default) or json, read from standard input, through the engine's\n"
    "C interface.  The records are created in the dump's order and committed\n"
    "once; their pages and slots are the new database's own.  FILE must not\n"
    "exist, nor its journal: load never changes a file that is there.  Nothing\n"
    "is made when the input is not a whole dump.\n"
    "\n"
    "example:\n"
    "  vtl dump lumo71_db.d0 --format csv | vtl load copy.d0\n"
    "\n"
    "exit status: 0 loaded, 1 the input is not a dump, 2 FILE exists or could\n"
    "not be made, or the output could not be written.\n";

std::string status_text(vtl_status status) {
    return std::string(vtl_status_label(status)) + " - " + vtl_status_detail(status);
}

// Creates `name` as a new empty file, failing when the name is taken by
// anything, a link included.
bool create_exclusively(const std::string& name) {
#ifdef _WIN32
    const int fd =
        _open(name.c_str(), _O_CREAT | _O_EXCL | _O_WRONLY | _O_BINARY, _S_IREAD | _S_IWRITE);
    if (fd < 0) return false;
    _close(fd);
#else
    const int fd = ::open(name.c_str(), O_CREAT | O_EXCL | O_WRONLY | O_NOFOLLOW | O_CLOEXEC, 0644);
    if (fd < 0) return false;
    ::close(fd);
#endif
    return true;
}

bool taken(const std::string& name) {
    std::error_code error;
    const fs::file_status status = fs::symlink_status(name, error);
    // A name that cannot be looked at counts as taken.
    return fs::exists(status) || status.type() == fs::file_type::none;
}

// One session: open the new database, create every record, close (the
// commit).  The first failing call's status.
vtl_status load_records(const std::string& name, const std::vector<vtl_simple_record>& records) {
    uint8_t dictionary[VTL_DICTIONARY_IMAGE_LENGTH];
    vtl_status status = vtl_dictionary_image(name.c_str(), dictionary, sizeof dictionary);
    if (status != VTL_OK) return status;
    vtl_tfs tfs = nullptr;
    vtl_task task = nullptr;
    status = vtl_tfs_init(nullptr, nullptr, &tfs, VTL_TFS_STANDALONE);
    if (status == VTL_OK) status = vtl_task_open(&task);
    if (status == VTL_OK)
        status = vtl_db_open(name.c_str(), "x", dictionary, sizeof dictionary, task);
    for (size_t i = 0; status == VTL_OK && i < records.size(); ++i)
        status = vtl_rec_create(SIMPLE_RECORD, &records[i], task, VTL_OPEN_DB);
    const vtl_status closed = vtl_db_close(task);
    if (status == VTL_OK) status = closed;
    if (task != nullptr) vtl_task_close(task);
    if (tfs != nullptr) vtl_tfs_term(tfs);
    return status;
}

}  // namespace

int run_load(int argc, char** argv) {
    if (wants_help(argc, argv)) {
        std::fputs(HELP, stdout);
        return EXIT_WHOLE;
    }
    Options options;
    options.formats = {"csv", "json"};
    Arguments arguments;
    if (!parse_arguments("load", argc, argv, options, &arguments)) return EXIT_UNUSABLE;
    const std::string& path = arguments.path;

    // The engine keeps a database in its working directory: load works in
    // FILE's folder.
    const fs::path file(path);
    const std::string base = file.filename().string();
    const std::string suffix = ".d0";
    if (base.size() <= suffix.size() ||
        base.compare(base.size() - suffix.size(), suffix.size(), suffix) != 0) {
        report_error("load",
                     path + ": not a database file name; a database NAME is kept in NAME.d0");
        return EXIT_UNUSABLE;
    }
    const std::string name = base.substr(0, base.size() - suffix.size());
    uint8_t probe[VTL_DICTIONARY_IMAGE_LENGTH];
    if (vtl_dictionary_image(name.c_str(), probe, sizeof probe) != VTL_OK) {
        report_error("load", path +
                                 ": not a database name the engine takes: up to 64 letters, "
                                 "digits, '_', '-' and '.', not starting with '.'");
        return EXIT_UNUSABLE;
    }
    std::error_code error;
    if (file.has_parent_path()) fs::current_path(file.parent_path(), error);
    if (error) {
        report_error("load", path + ": its folder cannot be entered: " + error.message());
        return EXIT_UNUSABLE;
    }
    const std::string journal = base + "-journal";
    if (taken(base)) {
        report_error("load", path + ": exists; load makes a new database only");
        return EXIT_UNUSABLE;
    }
    if (taken(journal)) {
        report_error("load", path + ": a journal stands at its name's journal, " + journal +
                                 "; load makes a new database only");
        return EXIT_UNUSABLE;
    }

    std::vector<vtl_simple_record> records;
    std::string why;
    if (!read_dump(stdin, arguments.format, &records, &why)) {
        report_error("load", "standard input: not a " + arguments.format + " dump: " + why +
                                 "; nothing made");
        return EXIT_DAMAGED;
    }
    if (!create_exclusively(base)) {
        report_error("load", path + ": cannot be made, or exists; nothing made");
        return EXIT_UNUSABLE;
    }
    const vtl_status status = load_records(name, records);
    if (status != VTL_OK) {
        // The file is this command's own: a half-made database goes.
        fs::remove(base, error);
        fs::remove(journal, error);
        report_error("load", path + ": " + status_text(status) + "; nothing made");
        return EXIT_UNUSABLE;
    }
    std::printf("%s: %zu records loaded\n", path.c_str(), records.size());
    return EXIT_WHOLE;
}
