// vtl load: a new database from a dump on standard input, made through the
// engine's C interface as any program would make it.  The database is built
// in a folder of the load's own beside FILE, under FILE's own name (the name
// is part of the database), and moved to FILE only once it is whole and the
// load has said so; a load that fails removes what it made there, each file
// checked to be the one it created, and never touches FILE's name.
#include "load.h"

#include <cerrno>
#include <cinttypes>
#include <cstdio>
#include <filesystem>
#include <random>
#include <vector>

#include "file.h"
#include "load_signals.h"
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
    "exist, nor its journal: load never changes a file that is there.\n"
    "\n"
    "The database is built in a folder of its own beside FILE (NAME.d0.load-\n"
    "and 16 hex digits) and moved to FILE once whole: a load that fails, whose\n"
    "output cannot be written, or that a signal stops (Ctrl-C, kill; POSIX)\n"
    "leaves nothing; one that SIGKILL, a crash or a stop on Windows ends may\n"
    "leave that folder, which can be deleted.\n"
    "\n"
    "A database's dictionary holds its name, so the new database opens as\n"
    "NAME only: a program opens it under that name, in the folder it is in,\n"
    "and a copy renamed to another NAME is refused (VTL_OTHER_DICTIONARY).\n"
    "\n"
    "example:\n"
    "  vtl dump lumo71_db.d0 --format csv | vtl load copy.d0\n"
    "\n"
    "exit status: 0 loaded, 1 the input is not a dump, 2 FILE exists or could\n"
    "not be made, or the output could not be written.\n";

std::string status_text(vtl_status status) {
    return std::string(vtl_status_label(status)) + " - " + vtl_status_detail(status);
}

bool taken(const std::string& name) {
    std::error_code error;
    const fs::file_status status = fs::symlink_status(name, error);
    // A name that cannot be looked at counts as taken.
    return fs::exists(status) || status.type() == fs::file_type::none;
}

// The folder a load builds in: beside FILE, named after it, made by this
// call (an existing folder is never taken over), readable by its owner
// alone.  Empty when none could be made.
std::string make_own_folder(const std::string& base) {
    std::random_device random;
    for (int attempt = 0; attempt < 8; ++attempt) {
        char suffix[17];
        std::snprintf(suffix, sizeof suffix, "%08" PRIx32 "%08" PRIx32,
                      static_cast<uint32_t>(random()), static_cast<uint32_t>(random()));
        const std::string folder = base + ".load-" + suffix;
        std::error_code error;
        if (fs::create_directory(folder, error)) {
            fs::permissions(folder, fs::perms::owner_all, error);
            return folder;
        }
    }
    return "";
}

// What a load made: its folder, and in it the database file it created,
// known by its identity.
struct Made {
    std::string folder;
    std::string file;     // folder/NAME.d0
    std::string journal;  // folder/NAME.d0-journal
    bool created = false;
    vtl::FileIdentity identity;
};

// Removes what the load made: the file only while its name still holds the
// file the load created, the engine's journal in the load's own folder,
// then the folder itself only when that leaves it empty.
void discard(const Made& made) {
    vtl::FileSystem& files = vtl::os_file_system();
    vtl::FileIdentity now;
    bool found = false;
    if (made.created && files.identify(made.file, &now, &found) == VTL_OK && found &&
        now == made.identity)
        files.remove(made.file);
    files.remove(made.journal);
    std::error_code error;
    fs::remove(made.folder, error);  // an empty folder only
    keep_on_signal();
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

// Builds the database in the load's folder: the file created there
// exclusively, then the session, in that folder, as the engine keeps a
// database in its working directory.  Why it failed, or empty when the
// folder holds a whole database, the file the load created and nothing
// else of the engine's.
std::string build(const std::string& name, const std::vector<vtl_simple_record>& records,
                  Made* made) {
    vtl::FileSystem& files = vtl::os_file_system();
    std::unique_ptr<vtl::File> file;
    bool name_taken = false;
    vtl_status status = VTL_OK;
    {
        const SignalHold hold;
        status = files.create_new(made->file, &file, &name_taken);
        if (status == VTL_OK && name_taken) return "its file could not be made in " + made->folder;
        if (status == VTL_OK) status = file->identify(&made->identity);
        if (file != nullptr) {
            made->created = true;
            note_created_file();
        }
    }
    file.reset();
    if (status != VTL_OK) return status_text(status);

    std::error_code error;
    const fs::path folder = fs::current_path(error);
    if (!error) fs::current_path(made->folder, error);
    if (error) return made->folder + " cannot be entered: " + error.message();
    status = load_records(name, records);
    fs::current_path(folder, error);
    if (error) return "its folder cannot be entered again: " + error.message();
    if (status != VTL_OK) return status_text(status);

    vtl::FileIdentity now;
    bool found = false;
    status = files.identify(made->file, &now, &found);
    if (status != VTL_OK) return status_text(status);
    if (!found || now != made->identity)
        return "the file built in " + made->folder + " is no longer the one the load made";
    if (taken(made->journal)) return "the engine left a journal beside the new database";
    return "";
}

// Why FILE's name or its journal's is no longer free, or empty.
std::string names_taken(const std::string& base, const std::string& journal) {
    if (taken(base)) return "a file came to its name while loading";
    if (taken(journal)) return "a file came to its journal's name, " + journal + ", while loading";
    return "";
}

// Moves the whole database to FILE's name, only while that name and its
// journal's are free.  Why it was not moved, or empty.
std::string place(const Made& made, const std::string& base, const std::string& journal) {
    vtl::FileSystem& files = vtl::os_file_system();
    const std::string why = names_taken(base, journal);
    if (!why.empty()) return why;
    bool name_taken = false;
    vtl_status status = files.move_new(made.file, base, &name_taken);
    if (status != VTL_OK) return status_text(status);
    if (name_taken) return "a file came to its name while loading";
    std::error_code error;
    fs::remove(made.folder, error);
    status = files.sync_dir(base);
    if (status == VTL_OK) return "";
    // Not durable where it stands: the moved file goes too, while the name
    // still holds it.
    vtl::FileIdentity now;
    bool found = false;
    if (files.identify(base, &now, &found) == VTL_OK && found && now == made.identity)
        files.remove(base);
    return "its folder could not be synced: " + status_text(status);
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
    Made made;
    {
        const SignalHold hold;
        made.folder = make_own_folder(base);
        made.file = made.folder + "/" + base;
        made.journal = made.file + "-journal";
        if (!made.folder.empty()) remove_on_signal(made.folder, made.file, made.journal);
    }
    if (made.folder.empty()) {
        report_error("load", path +
                                 ": no folder of the load's own could be made beside it; "
                                 "nothing made");
        return EXIT_UNUSABLE;
    }
    std::string failure = build(name, records, &made);
    // Checked before the line that says the load is done, and again at the
    // move, which never replaces a file.
    if (failure.empty()) failure = names_taken(base, journal);
    if (!failure.empty()) {
        discard(made);
        report_error("load", path + ": " + failure + "; nothing made");
        return EXIT_UNUSABLE;
    }
    // Said before the move, so that an output that cannot be written leaves
    // no database behind it.
    std::printf("%s: %zu records loaded\n", path.c_str(), records.size());
    if (std::fflush(stdout) != 0 || output_failed()) {
        const int why = errno;
        discard(made);
        errno = why;  // main says that the output could not be written, and why
        return EXIT_UNUSABLE;
    }
    const std::string placing = place(made, base, journal);
    if (!placing.empty()) {
        discard(made);
        report_error("load", path + ": " + placing + "; nothing made");
        return EXIT_UNUSABLE;
    }
    keep_on_signal();
    return EXIT_WHOLE;
}
