// Links and folders against the real file layer: the engine never opens the
// database or its journal through a symbolic link, never writes a file with
// a second hard link, creates its journal afresh, and keeps a session in the
// folder it was opened in.  Each case states its setup, the status the
// engine must give and what must remain.
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <system_error>
#include <vector>

#include "file_bytes.h"
#include "lumo71.h"
#include "temp_dir.h"
#include "work_dir.h"
#include "workload.h"

#if defined(LUMO71)
#include "process.h"
#endif

#if !defined(_WIN32)
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstdio>
#endif

namespace vtl_test {
namespace {

namespace fs = std::filesystem;

constexpr char DB_FILE[] = "lumo71_db.d0";
constexpr char JOURNAL[] = "lumo71_db.d0-journal";

// A folder's entries, for comparing before and after: each name with its
// link target, or its bytes, or the mark of a folder.
using Snapshot = std::map<std::string, std::string>;

Snapshot snapshot(const fs::path& root) {
    Snapshot out;
    for (const auto& entry : fs::recursive_directory_iterator(root)) {
        const std::string name = fs::relative(entry.path(), root).generic_string();
        const fs::file_status status = entry.symlink_status();
        if (fs::is_symlink(status)) {
            out[name] = "link to " + fs::read_symlink(entry.path()).generic_string();
        } else if (fs::is_directory(status)) {
            out[name] = "folder";
        } else if (!fs::is_regular_file(status)) {
            out[name] = "special";
        } else {
            const std::vector<uint8_t> bytes = read_file_bytes(entry.path().string());
            out[name] = "file " + std::string(bytes.begin(), bytes.end());
        }
    }
    return out;
}

// Skips where the system (or wine) makes no symbolic links.
bool make_symlink(const fs::path& target, const fs::path& link) {
    std::error_code error;
    fs::create_symlink(target, link, error);
    return !error;
}

bool make_hard_link(const fs::path& target, const fs::path& link) {
    std::error_code error;
    fs::create_hard_link(target, link, error);
    return !error;
}

// A socket bound at `path`, left there when the socket closes; false where
// the system makes none.
bool make_socket(const char* path) {
#if defined(_WIN32)
    (void)path;
    return false;
#else
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::snprintf(address.sun_path, sizeof address.sun_path, "%s", path);
    const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    if (fd < 0) return false;
    const bool bound = ::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0;
    ::close(fd);
    return bound;
#endif
}

bool make_fifo(const char* path) {
#if defined(_WIN32)
    (void)path;
    return false;
#else
    return ::mkfifo(path, 0644) == 0;
#endif
}

std::vector<int32_t> some_values() {
    std::vector<int32_t> values;
    for (int32_t i = 0; i < 300; ++i) values.push_back(i % 7 + 3);
    return values;
}

// Text that no database file holds, outside the database folder.
std::string outside_text() {
    std::string text;
    for (int i = 0; i < 5000; ++i) text += "line " + std::to_string(i) + " of someone's notes\n";
    return text;
}

void write_text(const fs::path& path, const std::string& text) {
    write_file_bytes(path.string(), std::vector<uint8_t>(text.begin(), text.end()));
}

// The database folder (the working directory) and a folder outside it.
struct Scene {
    WorkDir dir;
    temp_dir outside;
    Contents committed;

    void commit() { ASSERT_EQ(commit_contents(some_values(), 0, &committed), VTL_OK); }
    fs::path out(const char* name) const { return outside.path / name; }
};

struct RefusedOpen {
    const char* name;
    bool committed_first;  // a committed database is in place before the setup
    // Plants the hostile entry; false when the system cannot make it.
    std::function<bool(Scene&)> setup;
    vtl_status expected;
};

void PrintTo(const RefusedOpen& c, std::ostream* os) {
    *os << c.name;
}

// The open is refused with its status, and nothing changes in either
// folder: no byte of any file, no link, no new name.
class HostileAtOpen : public testing::TestWithParam<RefusedOpen> {};

TEST_P(HostileAtOpen, IsRefusedAndLeavesEverythingAsItWas) {
    const RefusedOpen& c = GetParam();
    Scene scene;
    if (c.committed_first) {
        ASSERT_NO_FATAL_FAILURE(scene.commit());
    }
    if (!c.setup(scene)) GTEST_SKIP() << "this system makes no such link here";
    const Snapshot inside = snapshot(scene.dir.path());
    const Snapshot outside = snapshot(scene.outside.path);

    Engine engine;
    const vtl_status opened = engine.open();
    EXPECT_EQ(opened, c.expected) << vtl_status_label(opened);
    EXPECT_STRNE(vtl_status_detail(opened), vtl_status_detail(VTL_INTERNAL));
    engine.close();

    EXPECT_EQ(snapshot(scene.dir.path()), inside);
    EXPECT_EQ(snapshot(scene.outside.path), outside);
}

const RefusedOpen REFUSED_AT_OPEN[] = {
    {"db_symlink_to_a_file_outside", false,
     [](Scene& s) {
         write_text(s.out("notes.txt"), outside_text());
         return make_symlink(s.out("notes.txt"), DB_FILE);
     },
     VTL_LINKED},
    {"db_symlink_to_a_committed_database_outside", false,
     [](Scene& s) {
         // A real database, made in the outside folder and linked to.
         fs::current_path(s.outside.path);
         Contents unused;
         const bool made = commit_contents(some_values(), 0, &unused) == VTL_OK;
         fs::current_path(s.dir.path());
         return made && make_symlink(s.out(DB_FILE), DB_FILE);
     },
     VTL_LINKED},
    {"dangling_db_symlink", false, [](Scene& s) { return make_symlink(s.out("not-yet"), DB_FILE); },
     VTL_LINKED},
    {"dangling_journal_symlink", true,
     [](Scene& s) { return make_symlink(s.out("not-yet"), JOURNAL); }, VTL_LINKED},
    {"journal_symlink_to_a_file_outside", true,
     [](Scene& s) {
         write_text(s.out("notes.txt"), outside_text());
         return make_symlink(s.out("notes.txt"), JOURNAL);
     },
     VTL_LINKED},
    {"db_with_a_second_hard_link", true,
     [](Scene& s) { return make_hard_link(DB_FILE, s.out("second-name")); }, VTL_LINKED},
    {"db_hard_linked_to_a_file_outside", false,
     [](Scene& s) {
         write_text(s.out("notes.txt"), outside_text());
         return make_hard_link(s.out("notes.txt"), DB_FILE);
     },
     VTL_LINKED},
    {"journal_hard_linked_to_a_file_outside", true,
     [](Scene& s) {
         write_text(s.out("notes.txt"), outside_text());
         return make_hard_link(s.out("notes.txt"), JOURNAL);
     },
     VTL_LINKED},
    {"folder_in_place_of_the_journal", true, [](Scene&) { return fs::create_directory(JOURNAL); },
     VTL_ACCESS_DENIED},
    // Neither is a regular file, whatever the system's open says of it.
    {"socket_in_place_of_the_journal", true, [](Scene&) { return make_socket(JOURNAL); },
     VTL_ACCESS_DENIED},
    {"socket_in_place_of_the_db", false, [](Scene&) { return make_socket(DB_FILE); },
     VTL_ACCESS_DENIED},
    {"fifo_in_place_of_the_journal", true, [](Scene&) { return make_fifo(JOURNAL); },
     VTL_ACCESS_DENIED},
};

INSTANTIATE_TEST_SUITE_P(Links, HostileAtOpen, testing::ValuesIn(REFUSED_AT_OPEN),
                         [](const testing::TestParamInfo<RefusedOpen>& info) {
                             return std::string(info.param.name);
                         });

// Rewrites every committed record to `value`: the commit then journals the
// committed pages first.
void rewrite_all(vtl_task task, int32_t value) {
    int32_t buffer[2] = {0, 0};
    for (vtl_status s = vtl_rec_first(SIMPLE_RECORD, task, VTL_OPEN_DB); s != VTL_END;
         s = vtl_rec_next(task, VTL_OPEN_DB)) {
        ASSERT_EQ(s, VTL_OK);
        buffer[0] = value;
        ASSERT_EQ(vtl_rec_write(buffer, task, VTL_OPEN_DB), VTL_OK);
    }
}

Contents all_of(int32_t value, const Contents& like) {
    int64_t n = 0;
    for (const auto& [v, count] : like) n += count;
    return Contents{{value, n}};
}

struct PlantedLink {
    const char* name;
    const char* target;  // in the outside folder
    bool target_exists;
};

void PrintTo(const PlantedLink& c, std::ostream* os) {
    *os << c.name;
}

// A link planted at the journal's name while a session runs: the commit
// that needs a journal removes the name and creates its own file; the
// link's target is neither truncated nor written, nor created.
class LinkPlantedDuringASession : public testing::TestWithParam<PlantedLink> {};

TEST_P(LinkPlantedDuringASession, IsRemovedNeverWrittenThrough) {
    const PlantedLink& c = GetParam();
    Scene scene;
    ASSERT_NO_FATAL_FAILURE(scene.commit());
    if (c.target_exists) write_text(scene.out(c.target), outside_text());
    const Snapshot outside = snapshot(scene.outside.path);

    Engine engine;
    ASSERT_EQ(engine.open(), VTL_OK);
    ASSERT_NO_FATAL_FAILURE(rewrite_all(engine.task, 42));
    if (!make_symlink(scene.out(c.target), JOURNAL)) {
        engine.close();
        GTEST_SKIP() << "this system makes no symbolic links here";
    }
    EXPECT_EQ(engine.close(), VTL_OK);

    EXPECT_EQ(snapshot(scene.outside.path), outside);
    EXPECT_FALSE(fs::exists(fs::symlink_status(JOURNAL))) << "the journal goes with the commit";
    EXPECT_EQ(contents_on_disk(), all_of(42, scene.committed));
}

INSTANTIATE_TEST_SUITE_P(Links, LinkPlantedDuringASession,
                         testing::Values(PlantedLink{"to_a_file_outside", "notes.txt", true},
                                         PlantedLink{"dangling", "not-yet", false}),
                         [](const testing::TestParamInfo<PlantedLink>& info) {
                             return std::string(info.param.name);
                         });

// A hard link made while a session runs: its commit is refused, and the
// file keeps its committed state.
TEST(Links, HardLinkMadeDuringASessionFailsItsCommit) {
    Scene scene;
    ASSERT_NO_FATAL_FAILURE(scene.commit());
    Engine engine;
    ASSERT_EQ(engine.open(), VTL_OK);
    ASSERT_NO_FATAL_FAILURE(rewrite_all(engine.task, 42));
    if (!make_hard_link(DB_FILE, scene.out("second-name"))) {
        engine.close();
        GTEST_SKIP() << "this system makes no hard links here";
    }
    EXPECT_EQ(engine.close(), VTL_LINKED);
    fs::remove(scene.out("second-name"));
    EXPECT_EQ(contents_on_disk(), scene.committed);
}

// The working directory changes while a session runs: the session stays
// in its folder, commits there and reopens there.
TEST(Folder, ChangeOfWorkingDirectoryDoesNotMoveTheSession) {
    Scene scene;
    ASSERT_NO_FATAL_FAILURE(scene.commit());
    Engine engine;
    ASSERT_EQ(engine.open(), VTL_OK);
    fs::current_path(scene.outside.path);
    ASSERT_NO_FATAL_FAILURE(rewrite_all(engine.task, 42));
    int32_t buffer[2] = {5, 0};
    ASSERT_EQ(vtl_rec_create(SIMPLE_RECORD, buffer, engine.task, VTL_OPEN_DB), VTL_OK);
    EXPECT_EQ(engine.close(), VTL_OK);
    EXPECT_TRUE(fs::is_empty(scene.outside.path)) << "nothing lands in the new working directory";

    fs::current_path(scene.dir.path());
    Contents expected = all_of(42, scene.committed);
    expected[5] = 1;
    EXPECT_EQ(contents_on_disk(), expected);
}

// The same file reached through a symbolic link to its folder is the same
// database, held already; a file of the same name in another folder is
// another database.
TEST(Folder, SameFileByAnotherPathIsLockedAndAnotherFolderIsNot) {
    Scene scene;
    ASSERT_NO_FATAL_FAILURE(scene.commit());
    Engine first;
    ASSERT_EQ(first.open(), VTL_OK);

    const fs::path alias = scene.out("alias");
    const bool linked = make_symlink(scene.dir.path(), alias);
    vtl_task second = nullptr;
    ASSERT_EQ(vtl_task_open(&second), VTL_OK);
    if (linked) {
        fs::current_path(alias);
        EXPECT_EQ(
            vtl_db_open("lumo71_db", "x", embedded_dictionary.data(), DICTIONARY_LENGTH, second),
            VTL_LOCKED);
    }
    fs::create_directory(scene.out("other"));
    fs::current_path(scene.out("other"));
    EXPECT_EQ(vtl_db_open("lumo71_db", "x", embedded_dictionary.data(), DICTIONARY_LENGTH, second),
              VTL_OK);
    EXPECT_EQ(vtl_db_initialize(second, VTL_OPEN_DB), VTL_OK);
    EXPECT_EQ(vtl_db_close(second), VTL_OK);
    EXPECT_EQ(vtl_task_close(second), VTL_OK);
    fs::current_path(scene.dir.path());

    Contents read;
    EXPECT_EQ(read_contents(first.task, &read), VTL_OK);
    EXPECT_EQ(read, scene.committed);
    EXPECT_EQ(first.close(), VTL_OK);
    if (!linked) GTEST_SKIP() << "this system makes no symbolic links here";
}

#if defined(LUMO71)
// The program over a linked lumo71_db.d0: its open error first on standard
// error, exit status 1, and the link's target untouched.
TEST(Program, SymlinkedDatabaseIsAnOpenErrorAndTheTargetStays) {
    Scene scene;
    const std::string text = outside_text();
    write_text(scene.out("notes.txt"), text);
    if (!make_symlink(scene.out("notes.txt"), DB_FILE)) {
        GTEST_SKIP() << "this system makes no symbolic links here";
    }
    process_options options;
    options.program = LUMO71;
    options.working_dir = scene.dir.path().string();
    options.stdin_data = "\n";
    const process_result run = run_process(options, 60000);
    ASSERT_TRUE(run.started) << run.error;
    EXPECT_EQ(run.exit_code, 1);
    const std::string open_error = std::string("Error opening the lumo71 database (VTL_LINKED - ") +
                                   vtl_status_detail(VTL_LINKED) + ")\n";
    EXPECT_EQ(run.err.substr(0, open_error.size()), open_error) << run.err;
    const std::vector<uint8_t> after = read_file_bytes(scene.out("notes.txt").string());
    EXPECT_EQ(std::string(after.begin(), after.end()), text);
    EXPECT_TRUE(fs::is_symlink(DB_FILE));
}
#endif

}  // namespace
}  // namespace vtl_test
