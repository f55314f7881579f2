// The contract of the file seam, run against the operating system's own
// implementation: the same expectations hold on POSIX and on Windows.
#include <gtest/gtest.h>

#if defined(_WIN32)
#include <windows.h>
#else
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

#include <atomic>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "file.h"
#include "run_program.h"
#include "unprivileged.h"

#if defined(__linux__)
#include <dlfcn.h>
#include <fcntl.h>

// The calls that make names durable, seen below the seam: this binary's own
// fsync, syncfs and renameat2 count what the seam asks of the system and
// fail with a chosen errno on demand, then pass on to the C library's.
namespace system_calls {
std::atomic<int> folder_syncs{0};       // fsync of a folder that succeeded
std::atomic<int> file_system_syncs{0};  // syncfs that succeeded
std::atomic<int> fail_folder_sync{0};   // errno for fsync of a folder
std::atomic<int> fail_file_system_sync{0};
std::atomic<int> fail_rename{0};  // errno for renameat2

template <typename Fn>
Fn next_of(const char* name) {
    return reinterpret_cast<Fn>(dlsym(RTLD_NEXT, name));
}
}  // namespace system_calls

extern "C" int fsync(int fd) {
    using namespace system_calls;
    static const auto real = next_of<int (*)(int)>("fsync");
    struct stat st;
    const bool folder = fstat(fd, &st) == 0 && S_ISDIR(st.st_mode);
    if (folder && fail_folder_sync != 0) {
        errno = fail_folder_sync;
        return -1;
    }
    const int r = real(fd);
    if (folder && r == 0) ++folder_syncs;
    return r;
}

extern "C" int syncfs(int fd) noexcept {
    using namespace system_calls;
    static const auto real = next_of<int (*)(int)>("syncfs");
    if (fail_file_system_sync != 0) {
        errno = fail_file_system_sync;
        return -1;
    }
    const int r = real(fd);
    if (r == 0) ++file_system_syncs;
    return r;
}

extern "C" int renameat2(int from_dir, const char* from, int to_dir, const char* to,
                         unsigned flags) noexcept {
    using namespace system_calls;
    static const auto real =
        next_of<int (*)(int, const char*, int, const char*, unsigned)>("renameat2");
    if (fail_rename != 0) {
        errno = fail_rename;
        return -1;
    }
    return real(from_dir, from, to_dir, to, flags);
}
#endif

namespace {

namespace fs = std::filesystem;

constexpr uint64_t GIB = uint64_t{1} << 30;

std::string utf8(const fs::path& p) {
    const std::u8string u8 = p.u8string();
    return std::string(u8.begin(), u8.end());
}

#if defined(_WIN32)
bool running_under_wine() {
    HMODULE ntdll = GetModuleHandleW(L"ntdll.dll");
    return ntdll && GetProcAddress(ntdll, "wine_get_version");
}

// Root may write to read-only files under wine (wine's read-only attribute
// is the file's Unix mode), and no Windows program can change its user.
bool host_user_is_root() {
    if (!running_under_wine()) return false;
    std::ifstream status("Z:\\proc\\self\\status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.rfind("Uid:", 0) != 0) continue;
        std::istringstream fields(line.substr(4));
        unsigned long uid = 1;
        fields >> uid;
        return uid == 0;
    }
    return false;
}
#endif

// Each test works in a fresh folder of its own, removed afterwards.
class FileSeam : public ::testing::Test {
  protected:
    void SetUp() override {
        static std::atomic<unsigned> counter{0};
        const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
        dir_ = fs::temp_directory_path() /
               ("vtl-os-" + std::string(info->name()) + "-" + std::to_string(process_id()) + "-" +
                std::to_string(counter++));
        fs::remove_all(dir_);
        fs::create_directories(dir_);
    }
    void TearDown() override {
        std::error_code ignored;
        fs::remove_all(dir_, ignored);
    }

    static unsigned long process_id() {
#if defined(_WIN32)
        return GetCurrentProcessId();
#else
        return static_cast<unsigned long>(getpid());
#endif
    }

    std::string path(const std::string& name) const {
        return utf8(dir_ / name);
    }

    std::unique_ptr<vtl::File> open(const std::string& name, bool create = true) {
        std::unique_ptr<vtl::File> file;
        EXPECT_EQ(os().open(path(name), create, &file), VTL_OK) << name;
        return file;
    }

    static vtl::FileSystem& os() {
        return vtl::os_file_system();
    }

    // Reads n bytes at offset and expects all of them.
    static std::string read_exactly(vtl::File& file, uint64_t offset, size_t n) {
        std::string data(n, '\0');
        size_t got = 0;
        EXPECT_EQ(file.read_at(offset, data.data(), n, &got), VTL_OK);
        EXPECT_EQ(got, n);
        data.resize(got);
        return data;
    }

    fs::path dir_;
};

TEST_F(FileSeam, ReadsBackWhatWasWrittenAndReadsShortAtTheEnd) {
    auto file = open("data");
    ASSERT_TRUE(file);
    ASSERT_EQ(file->write_at(0, "hello, world", 12), VTL_OK);
    ASSERT_EQ(file->write_at(7, "there", 5), VTL_OK);
    EXPECT_EQ(read_exactly(*file, 0, 12), "hello, there");

    char buffer[32];
    size_t got = 99;
    EXPECT_EQ(file->read_at(10, buffer, sizeof buffer, &got), VTL_OK);
    EXPECT_EQ(got, 2u);
    EXPECT_EQ(std::string(buffer, got), "re");
    got = 99;
    EXPECT_EQ(file->read_at(12, buffer, sizeof buffer, &got), VTL_OK);
    EXPECT_EQ(got, 0u);
    got = 99;
    EXPECT_EQ(file->read_at(4096, buffer, sizeof buffer, &got), VTL_OK);
    EXPECT_EQ(got, 0u);

    // What was written survives a close and a new open.
    ASSERT_EQ(file->sync(), VTL_OK);
    file.reset();
    file = open("data", false);
    ASSERT_TRUE(file);
    EXPECT_EQ(read_exactly(*file, 0, 12), "hello, there");
}

TEST_F(FileSeam, OffsetsBeyondFourGibibytes) {
#if defined(_WIN32)
    // Without the sparse attribute NTFS would write gigabytes of zeros.
    {
        HANDLE h = CreateFileW((dir_ / "big").wstring().c_str(), GENERIC_READ | GENERIC_WRITE, 0,
                               nullptr, CREATE_NEW, 0, nullptr);
        ASSERT_NE(h, INVALID_HANDLE_VALUE);
        DWORD unused = 0;
        const BOOL sparse =
            DeviceIoControl(h, FSCTL_SET_SPARSE, nullptr, 0, nullptr, 0, &unused, nullptr);
        CloseHandle(h);
        if (!sparse) GTEST_SKIP() << "no sparse files here";
    }
#endif
    auto file = open("big");
    ASSERT_TRUE(file);
    // One write straddles the 4 GiB line, where a 32-bit offset would wrap.
    const uint64_t straddle = 4 * GIB - 2;
    const uint64_t beyond = 5 * GIB + 3;
    const vtl_status first = file->write_at(straddle, "abcd", 4);
    if (first == VTL_DISK_FULL || first == VTL_IO_ERROR) {
        GTEST_SKIP() << "the file system takes no sparse files this large";
    }
    ASSERT_EQ(first, VTL_OK);
    ASSERT_EQ(file->write_at(beyond, "wxyz", 4), VTL_OK);

    uint64_t size = 0;
    ASSERT_EQ(file->size(&size), VTL_OK);
    EXPECT_EQ(size, beyond + 4);
    EXPECT_EQ(read_exactly(*file, straddle, 4), "abcd");
    EXPECT_EQ(read_exactly(*file, beyond, 4), "wxyz");
    EXPECT_EQ(read_exactly(*file, 2, 2), std::string(2, '\0'));  // nothing aliased to 0

    char tail[16];
    size_t got = 0;
    EXPECT_EQ(file->read_at(beyond + 2, tail, sizeof tail, &got), VTL_OK);
    EXPECT_EQ(got, 2u);

    ASSERT_EQ(file->truncate(4 * GIB + 1), VTL_OK);
    ASSERT_EQ(file->size(&size), VTL_OK);
    EXPECT_EQ(size, 4 * GIB + 1);
    EXPECT_EQ(read_exactly(*file, straddle, 3), "abc");
}

TEST_F(FileSeam, TruncateShrinksAndGrowsWithZeros) {
    auto file = open("data");
    ASSERT_TRUE(file);
    ASSERT_EQ(file->write_at(0, "0123456789", 10), VTL_OK);

    uint64_t size = 0;
    ASSERT_EQ(file->truncate(4), VTL_OK);
    ASSERT_EQ(file->size(&size), VTL_OK);
    EXPECT_EQ(size, 4u);

    ASSERT_EQ(file->truncate(8), VTL_OK);
    ASSERT_EQ(file->size(&size), VTL_OK);
    EXPECT_EQ(size, 8u);
    EXPECT_EQ(read_exactly(*file, 0, 8), std::string("0123") + std::string(4, '\0'));

    // A write after a shrink lands where it is told to, not at an old end.
    ASSERT_EQ(file->truncate(0), VTL_OK);
    ASSERT_EQ(file->write_at(2, "ab", 2), VTL_OK);
    EXPECT_EQ(read_exactly(*file, 0, 4), std::string(2, '\0') + "ab");
    EXPECT_EQ(file->sync(), VTL_OK);
    EXPECT_EQ(os().sync_dir(path("data")), VTL_OK);
}

TEST_F(FileSeam, ExistsRemoveAndMissingFiles) {
    bool exists = true;
    ASSERT_EQ(os().exists(path("data"), &exists), VTL_OK);
    EXPECT_FALSE(exists);
    EXPECT_EQ(os().remove(path("data")), VTL_OK) << "removing a missing file succeeds";

    std::unique_ptr<vtl::File> file;
    EXPECT_EQ(os().open(path("data"), false, &file), VTL_FILE_GONE);
    EXPECT_FALSE(file);
    EXPECT_EQ(os().open(path("no-folder/data"), true, &file), VTL_FILE_GONE);
    EXPECT_FALSE(file);

    file = open("data");
    ASSERT_TRUE(file);
    file.reset();
    ASSERT_EQ(os().exists(path("data"), &exists), VTL_OK);
    EXPECT_TRUE(exists);
    ASSERT_EQ(os().remove(path("data")), VTL_OK);
    ASSERT_EQ(os().exists(path("data"), &exists), VTL_OK);
    EXPECT_FALSE(exists);
}

TEST_F(FileSeam, CheckLinkedSeesRemovalAndReplacement) {
    auto file = open("data");
    ASSERT_TRUE(file);
    EXPECT_EQ(file->check_linked(), VTL_OK);
    ASSERT_EQ(os().remove(path("data")), VTL_OK);
    EXPECT_EQ(file->check_linked(), VTL_FILE_GONE);

    auto moved = open("other");
    ASSERT_TRUE(moved);
    fs::rename(dir_ / "other", dir_ / "elsewhere");
    auto replacement = open("other");
    ASSERT_TRUE(replacement);
    EXPECT_EQ(moved->check_linked(), VTL_FILE_GONE);
    EXPECT_EQ(replacement->check_linked(), VTL_OK);
}

TEST_F(FileSeam, RemovedNameIsFreeAtOnceWhileTheOldFileIsOpen) {
    // Windows keeps the name of a removed file that is still open until its
    // last handle closes; a new file of that name must not be the doomed
    // one, or its data would vanish with the old handle.
    auto old_file = open("journal");
    ASSERT_TRUE(old_file);
    ASSERT_EQ(old_file->write_at(0, "old", 3), VTL_OK);
    ASSERT_EQ(os().remove(path("journal")), VTL_OK);
    bool exists = true;
    ASSERT_EQ(os().exists(path("journal"), &exists), VTL_OK);
    EXPECT_FALSE(exists);

    auto new_file = open("journal");
    ASSERT_TRUE(new_file);
    uint64_t size = 99;
    ASSERT_EQ(new_file->size(&size), VTL_OK);
    EXPECT_EQ(size, 0u) << "the new file is not the removed one";
    ASSERT_EQ(new_file->write_at(0, "new", 3), VTL_OK);
    old_file.reset();
    new_file.reset();

    new_file = open("journal", false);
    ASSERT_TRUE(new_file);
    EXPECT_EQ(read_exactly(*new_file, 0, 3), "new");
    EXPECT_EQ(std::distance(fs::directory_iterator(dir_), fs::directory_iterator()), 1)
        << "nothing of the removed file is left behind";
}

TEST_F(FileSeam, LockIsRefusedToASecondOpenInTheSameProcess) {
    auto holder = open("db");
    ASSERT_TRUE(holder);
    ASSERT_EQ(holder->lock_exclusive(), VTL_OK);

    auto second = open("db", false);
    ASSERT_TRUE(second);
    EXPECT_EQ(second->lock_exclusive(), VTL_LOCKED);

    // The lock keeps other users out of the lock, not out of the data.
    ASSERT_EQ(holder->write_at(0, "held", 4), VTL_OK);
    EXPECT_EQ(read_exactly(*second, 0, 4), "held");
    EXPECT_EQ(second->write_at(4, "!", 1), VTL_OK);
    EXPECT_EQ(read_exactly(*holder, 0, 5), "held!");

    holder.reset();
    EXPECT_EQ(second->lock_exclusive(), VTL_OK) << "a close releases the lock";
}

TEST_F(FileSeam, LockIsRefusedToAnotherProcess) {
    const std::string helper = vtl_test::program_beside_self("os_lock_helper");
    auto holder = open("db");
    ASSERT_TRUE(holder);
    ASSERT_EQ(holder->lock_exclusive(), VTL_OK);
    EXPECT_EQ(vtl_test::run_program(helper, {"db"}, utf8(dir_), ""), VTL_LOCKED);

    holder.reset();
    // The helper takes the lock and ends without closing the file: its end
    // must release the lock.
    EXPECT_EQ(vtl_test::run_program(helper, {"db"}, utf8(dir_), ""), VTL_OK);
    holder = open("db", false);
    ASSERT_TRUE(holder);
    EXPECT_EQ(holder->lock_exclusive(), VTL_OK);
}

TEST_F(FileSeam, FoldersAndDevicesAreRefused) {
    fs::create_directories(dir_ / "folder");
    std::unique_ptr<vtl::File> file;
    const vtl_status folder = os().open(path("folder"), false, &file);
    EXPECT_EQ(folder, VTL_ACCESS_DENIED) << vtl_status_label(folder);
    EXPECT_FALSE(file);

    // A device takes any write and gives any read; it is no database file.
#if defined(_WIN32)
    const std::string device = "NUL";
#else
    const std::string device = "/dev/null";
#endif
    EXPECT_EQ(os().open(device, false, &file), VTL_ACCESS_DENIED);
    EXPECT_FALSE(file);
}

TEST_F(FileSeam, RecreateRemovesWhateverHoldsTheNameAndNeverWritesThroughIt) {
    {
        auto stale = open("journal");
        ASSERT_TRUE(stale);
        ASSERT_EQ(stale->write_at(0, "stale", 5), VTL_OK);
    }
    std::unique_ptr<vtl::File> fresh;
    ASSERT_EQ(os().recreate(path("journal"), &fresh), VTL_OK);
    uint64_t size = 99;
    ASSERT_EQ(fresh->size(&size), VTL_OK);
    EXPECT_EQ(size, 0u);
    fresh.reset();

    auto target = open("target");
    ASSERT_TRUE(target);
    ASSERT_EQ(target->write_at(0, "keep", 4), VTL_OK);
    std::error_code no_links;
    fs::create_symlink(dir_ / "target", dir_ / "linked-journal", no_links);
    if (no_links) GTEST_SKIP() << "this system makes no symbolic links here";
    ASSERT_EQ(os().recreate(path("linked-journal"), &fresh), VTL_OK);
    ASSERT_EQ(fresh->write_at(0, "new", 3), VTL_OK);
    EXPECT_FALSE(fs::is_symlink(dir_ / "linked-journal"));
    EXPECT_EQ(read_exactly(*target, 0, 4), "keep");
    ASSERT_EQ(target->size(&size), VTL_OK);
    EXPECT_EQ(size, 4u);
}

// The same file by two names has one identity; a second name makes it
// refused, at open and at check_linked.
TEST_F(FileSeam, HardLinksShareAnIdentityAndAreRefused) {
    auto file = open("db");
    ASSERT_TRUE(file);
    vtl::FileIdentity mine;
    ASSERT_EQ(file->identify(&mine), VTL_OK);
    vtl::FileIdentity named;
    bool found = false;
    ASSERT_EQ(os().identify(path("db"), &named, &found), VTL_OK);
    EXPECT_TRUE(found);
    EXPECT_EQ(named, mine);
    ASSERT_EQ(os().identify(path("none"), &named, &found), VTL_OK);
    EXPECT_FALSE(found);

    std::error_code no_links;
    fs::create_hard_link(dir_ / "db", dir_ / "second", no_links);
    if (no_links) GTEST_SKIP() << "this system makes no hard links here";
    ASSERT_EQ(os().identify(path("second"), &named, &found), VTL_OK);
    EXPECT_EQ(named, mine);
    EXPECT_EQ(file->check_linked(), VTL_LINKED);
    std::unique_ptr<vtl::File> again;
    EXPECT_EQ(os().open(path("db"), false, &again), VTL_LINKED);
    EXPECT_FALSE(again);
    // Down to one name, the file opens again.  (Wine keeps a removed name
    // of a file while any handle on the file is open: close first.)
    file.reset();
    fs::remove(dir_ / "second");
    file = open("db", false);
    ASSERT_TRUE(file);
    EXPECT_EQ(file->check_linked(), VTL_OK);
}

TEST_F(FileSeam, SymbolicLinksAreNeverFollowed) {
    auto target = open("target");
    ASSERT_TRUE(target);
    std::error_code no_links;
    fs::create_symlink(dir_ / "target", dir_ / "link", no_links);
    fs::create_symlink(dir_ / "missing", dir_ / "dangling", no_links);
    if (no_links) GTEST_SKIP() << "this system makes no symbolic links here";
    std::unique_ptr<vtl::File> file;
    EXPECT_EQ(os().open(path("link"), false, &file), VTL_LINKED);
    EXPECT_EQ(os().open(path("link"), true, &file), VTL_LINKED);
    EXPECT_EQ(os().open(path("dangling"), true, &file), VTL_LINKED);
    EXPECT_FALSE(file);
    EXPECT_FALSE(fs::exists(dir_ / "missing")) << "nothing created through the link";
    bool exists = false;
    ASSERT_EQ(os().exists(path("dangling"), &exists), VTL_OK);
    EXPECT_TRUE(exists) << "a dangling link holds its name";
    ASSERT_EQ(os().remove(path("link")), VTL_OK);
    EXPECT_TRUE(fs::exists(dir_ / "target")) << "removal takes the link, not its target";
}

// A bound folder keeps naming the folder it was bound to.
TEST_F(FileSeam, BoundFolderStaysWhereItWasBound) {
    const fs::path previous = fs::current_path();
    fs::current_path(dir_);
    std::unique_ptr<vtl::FileSystem> folder;
    ASSERT_EQ(os().bind_folder(&folder), VTL_OK);
    fs::create_directories(dir_ / "elsewhere");
    fs::current_path(dir_ / "elsewhere");
    std::unique_ptr<vtl::File> file;
    ASSERT_EQ(folder->open("db", true, &file), VTL_OK);
    ASSERT_EQ(file->write_at(0, "here", 4), VTL_OK);
    EXPECT_EQ(file->check_linked(), VTL_OK);
    EXPECT_EQ(folder->sync_dir("db"), VTL_OK);
    std::unique_ptr<vtl::FileSystem> rebound;
    ASSERT_EQ(folder->bind_folder(&rebound), VTL_OK);
    folder.reset();
    bool exists = false;
    ASSERT_EQ(rebound->exists("db", &exists), VTL_OK);
    EXPECT_TRUE(exists);
    fs::current_path(previous);
    EXPECT_TRUE(fs::exists(dir_ / "db"));
    EXPECT_FALSE(fs::exists(dir_ / "elsewhere" / "db"));
}

// What holds a name that create_new and move_new must leave alone.
struct NameHolder {
    const char* name;
    bool (*take)(const fs::path& at);  // false: the system makes no such entry
};

bool hold_by_file(const fs::path& at) {
    std::ofstream(at, std::ios::binary) << "theirs";
    return true;
}

bool hold_by_folder(const fs::path& at) {
    return fs::create_directory(at);
}

bool hold_by_dangling_link(const fs::path& at) {
    std::error_code error;
    fs::create_symlink("nowhere", at, error);
    return !error;
}

const NameHolder NAME_HOLDERS[] = {
    {"file", hold_by_file},
    {"folder", hold_by_folder},
    {"dangling_link", hold_by_dangling_link},
};

// A name taken by anything is reported taken and left exactly as it was, by
// the exclusive creation and by the move that must not replace; a free name
// is taken by them.  On Linux the move is also tried as a system without
// renameat2 would make it (a link, then the removal of the old name).
TEST_F(FileSeam, CreateNewAndMoveNewNeverReplaceWhatHoldsTheName) {
#if defined(__linux__)
    const int rename_refusals[] = {0, EINVAL, ENOSYS};
#else
    const int rename_refusals[] = {0};
#endif
    for (const int refusal : rename_refusals) {
#if defined(__linux__)
        system_calls::fail_rename = refusal;
#endif
        for (const NameHolder& holder : NAME_HOLDERS) {
            SCOPED_TRACE(testing::Message()
                         << holder.name << ", renameat2 refused with " << refusal);
            const std::string tag = holder.name + std::to_string(refusal);
            const fs::path held = dir_ / ("held-" + tag);
            if (!holder.take(held)) continue;
            const auto before = fs::symlink_status(held).type();
            std::unique_ptr<vtl::File> file;
            bool taken = false;
            ASSERT_EQ(os().create_new(utf8(held), &file, &taken), VTL_OK);
            EXPECT_TRUE(taken);
            EXPECT_FALSE(file);

            const std::string moved = path("copy-" + tag);
            ASSERT_EQ(os().create_new(moved, &file, &taken), VTL_OK);
            ASSERT_FALSE(taken);
            ASSERT_TRUE(file);
            ASSERT_EQ(file->write_at(0, "copy", 4), VTL_OK);
            file.reset();
            ASSERT_EQ(os().move_new(moved, utf8(held), &taken), VTL_OK);
            EXPECT_TRUE(taken);
            EXPECT_EQ(fs::symlink_status(held).type(), before);
            if (before == fs::file_type::regular) {
                std::ifstream in(held, std::ios::binary);
                EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "theirs");
            }
            EXPECT_TRUE(fs::exists(moved)) << "a refused move keeps the old name";

            const std::string free_name = path("kept-" + tag);
            ASSERT_EQ(os().move_new(moved, free_name, &taken), VTL_OK);
            EXPECT_FALSE(taken);
            EXPECT_FALSE(fs::exists(moved));
            file = open("kept-" + tag, false);
            ASSERT_TRUE(file) << "the moved file has one name";
            EXPECT_EQ(read_exactly(*file, 0, 4), "copy");
        }
    }
#if defined(__linux__)
    system_calls::fail_rename = 0;
#endif
}

// next_data walks the runs of data of a file with holes to its end and
// never calls data a hole (a system may call a hole data).
TEST_F(FileSeam, NextDataWalksTheDataOfASparseFile) {
    auto file = open("sparse");
    ASSERT_TRUE(file);
    const uint64_t tail = uint64_t{1} << 30;
    const uint64_t size = tail + (uint64_t{1} << 20);
    ASSERT_EQ(file->write_at(0, "head", 4), VTL_OK);
    ASSERT_EQ(file->write_at(tail, "tail", 4), VTL_OK);
    ASSERT_EQ(file->truncate(size), VTL_OK);
    bool head_seen = false, tail_seen = false;
    uint64_t at = 0;
    for (int runs = 0; runs < 100; ++runs) {
        uint64_t data = 0, hole = 0;
        ASSERT_EQ(file->next_data(at, &data, &hole), VTL_OK);
        ASSERT_GE(data, at);
        ASSERT_LE(data, hole);
        ASSERT_LE(hole, size);
        if (data == hole) {
            EXPECT_EQ(data, size) << "only holes follow";
            break;
        }
        head_seen = head_seen || (data == 0 && hole >= 4);
        tail_seen = tail_seen || (data <= tail && hole >= tail + 4);
        at = hole;
    }
    EXPECT_TRUE(head_seen) << "the head is data";
    EXPECT_TRUE(tail_seen) << "the tail is data";
    uint64_t data = 0, hole = 0;
    ASSERT_EQ(file->next_data(size, &data, &hole), VTL_OK);
    EXPECT_EQ(data, size);
    EXPECT_EQ(hole, size);
}

#if defined(__linux__)
// What the system says to a folder sync, and what the seam must make of it:
// a folder that cannot be synced has the file system that holds the name
// synced instead; where neither can be, the name cannot be made durable and
// that is refused; an I/O error is one.
struct FolderSyncCase {
    const char* name;
    int folder_errno;       // what fsync of the folder fails with (0: nothing)
    int file_system_errno;  // what syncfs fails with (0: nothing)
    vtl_status expected;
    int syncs;  // folder or file-system syncs that must have happened
};

const FolderSyncCase FOLDER_SYNC_CASES[] = {
    {"folder_synced", 0, 0, VTL_OK, 1},
    {"folder_refuses_einval", EINVAL, 0, VTL_OK, 1},
    {"folder_refuses_ebadf", EBADF, 0, VTL_OK, 1},
    {"folder_io_error", EIO, 0, VTL_IO_ERROR, 0},
    {"file_system_io_error", EINVAL, EIO, VTL_IO_ERROR, 0},
    {"nothing_can_be_synced", EINVAL, EINVAL, VTL_ACCESS_DENIED, 0},
};

TEST_F(FileSeam, FolderSyncFailuresAreHandledOrReported) {
    auto file = open("db");
    ASSERT_TRUE(file);
    const fs::path previous = fs::current_path();
    fs::current_path(dir_);
    std::unique_ptr<vtl::FileSystem> folder;
    ASSERT_EQ(os().bind_folder(&folder), VTL_OK);
    fs::current_path(previous);
    for (const FolderSyncCase& c : FOLDER_SYNC_CASES) {
        SCOPED_TRACE(c.name);
        for (vtl::FileSystem* names : {folder.get(), &os()}) {
            const std::string name = names == &os() ? path("db") : "db";
            system_calls::fail_folder_sync = c.folder_errno;
            system_calls::fail_file_system_sync = c.file_system_errno;
            system_calls::folder_syncs = 0;
            system_calls::file_system_syncs = 0;
            EXPECT_EQ(names->sync_dir(name), c.expected) << name;
            EXPECT_EQ(system_calls::folder_syncs + system_calls::file_system_syncs, c.syncs)
                << name;
        }
    }
    system_calls::fail_folder_sync = 0;
    system_calls::fail_file_system_sync = 0;
}

// A folder that may be written and searched but not listed (mode 0311) is
// held for search only and cannot be synced: a name made in it becomes
// durable with its file system, bound or not.  As an ordinary user in a
// child, so that the mode counts under root.
TEST_F(FileSeam, NamesInAFolderThatCannotBeListedAreMadeDurable) {
    const fs::path folder_path = dir_ / "write-search-only";
    fs::create_directories(folder_path);
    fs::permissions(folder_path, fs::perms(0311), fs::perm_options::replace);
    const auto make_durable = [&]() -> int {
        if (chdir(folder_path.c_str()) != 0) return 250;
        std::unique_ptr<vtl::FileSystem> folder;
        vtl_status status = os().bind_folder(&folder);
        if (status != VTL_OK) return status;
        std::unique_ptr<vtl::File> file;
        bool taken = false;
        status = folder->create_new("db", &file, &taken);
        if (status != VTL_OK || taken) return status != VTL_OK ? int{status} : 251;
        system_calls::folder_syncs = 0;
        system_calls::file_system_syncs = 0;
        status = folder->sync_dir("db");
        if (status != VTL_OK) return status;
        const int bound = system_calls::folder_syncs + system_calls::file_system_syncs;
        status = os().sync_dir(utf8(folder_path / "db"));
        if (status != VTL_OK) return status;
        const int unbound = system_calls::folder_syncs + system_calls::file_system_syncs - bound;
        return 200 + 10 * bound + unbound;
    };
    const int result = run_unprivileged({utf8(dir_), utf8(folder_path)}, make_durable);
    if (result < 0) GTEST_SKIP() << "no ordinary user to run as here";
    EXPECT_EQ(result, 211) << "200 + 10 x syncs when bound + syncs when not, or a status";
}
#endif

// A working directory that was removed says so, not that a file went; a
// process out of descriptors says that.  Each runs in a child of its own,
// which may change its folder and its limits.
TEST_F(FileSeam, RemovedFolderAndNoDescriptorsLeftHaveTheirOwnStatuses) {
#if defined(_WIN32)
    GTEST_SKIP() << "no such state here: Windows removes no folder that is a process's working "
                    "folder, and a process cannot limit its handles";
#else
    const fs::path gone = dir_ / "gone";
    fs::create_directories(gone);
    const auto in_removed_folder = [&] {
        if (chdir(gone.c_str()) != 0 || rmdir(gone.c_str()) != 0) return 250;
        std::unique_ptr<vtl::FileSystem> folder;
        const vtl_status bound = os().bind_folder(&folder);
        if (bound != VTL_OK) return int{bound};
        std::unique_ptr<vtl::File> file;
        return int{folder->open("db", true, &file)};
    };
    EXPECT_EQ(run_unprivileged({utf8(dir_), utf8(gone)}, in_removed_folder), VTL_FOLDER_GONE);

    const auto without_descriptors = [&] {
        // A first call through the seam while descriptors are left: a
        // sanitizer's runtime needs some to check a type it meets first.
        bool unused = false;
        if (os().exists(path("db"), &unused) != VTL_OK) return 251;
        const rlimit none = {0, 0};
        if (setrlimit(RLIMIT_NOFILE, &none) != 0) return 250;
        std::unique_ptr<vtl::File> file;
        return int{os().open(path("db"), true, &file)};
    };
    const int status = run_unprivileged({utf8(dir_)}, without_descriptors);
    // valgrind keeps descriptors of its own and refuses a limit of none.
    if (status == 250) GTEST_SKIP() << "the limit of no descriptors was refused";
    EXPECT_EQ(status, VTL_TOO_MANY_FILES);
#endif
}

// On POSIX the open runs as an ordinary user in a child process, so that
// the permission counts when the tests run as root.
TEST_F(FileSeam, ReadOnlyFileIsAccessDenied) {
    {
        auto created = open("read-only");
        ASSERT_TRUE(created);
    }
    const fs::perms write =
        fs::perms::owner_write | fs::perms::group_write | fs::perms::others_write;
    fs::permissions(dir_ / "read-only", write, fs::perm_options::remove);
    const auto try_open = [&] {
        std::unique_ptr<vtl::File> file;
        const vtl_status status = os().open(path("read-only"), false, &file);
        return status == VTL_OK && !file ? int{VTL_INTERNAL} : int{status};
    };
#if defined(_WIN32)
    if (host_user_is_root()) GTEST_SKIP() << "root opens read-only files for writing under wine";
    const int status = try_open();
#else
    const int status = run_unprivileged({utf8(dir_), path("read-only")}, try_open);
    if (status < 0) GTEST_SKIP() << "no ordinary user to run as here";
#endif
    EXPECT_EQ(status, VTL_ACCESS_DENIED) << vtl_status_label(status);
    // Windows refuses to remove a read-only file; the fixture must be able to.
    fs::permissions(dir_ / "read-only", fs::perms::owner_write, fs::perm_options::add);
}

}  // namespace
