// Tests of the two test file systems themselves: the fault layer fails
// exactly the planned operations, and the crash layer leaves exactly what
// its model says a machine that lost power would leave.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <type_traits>
#include <vector>

#include "crash_file_system.h"
#include "fault_file_system.h"

namespace vtl_test {
namespace {

// Takes the characters without a terminating zero, so the result can equal a file image of the
// same length.
std::vector<uint8_t> bytes_of(const std::string& text) {
    return std::vector<uint8_t>(text.begin(), text.end());
}

// Creates the file when it is missing. It uses EXPECT because ASSERT cannot be used in a function
// that returns a value, so a failed open is recorded and the caller still runs on.
std::unique_ptr<vtl::File> open_file(vtl::FileSystem& fs, const std::string& path) {
    std::unique_ptr<vtl::File> file;
    EXPECT_EQ(fs.open(path, true, &file), VTL_OK);
    return file;
}

// Asks the crash layer directly instead of reading through a File, so a fault plan armed on a
// layer above neither counts nor fails this look at the contents.
std::vector<uint8_t> image_of(const CrashFileSystem& fs, const std::string& path) {
    std::vector<uint8_t> bytes;
    EXPECT_TRUE(fs.image(path, &bytes)) << path;
    return bytes;
}

// Five writes and two syncs: write write sync write write sync write.
struct FaultCase {
    const char* name;
    Fault fault;
    std::vector<int> failing;  // indexes into the sequence
};

TEST(FaultFileSystem, FailsExactlyThePlannedOperations) {
    const std::vector<FsOp> sequence = {FsOp::write, FsOp::write, FsOp::sync, FsOp::write,
                                        FsOp::write, FsOp::sync,  FsOp::write};
    // A plan's k is 1-based and counts only the kinds in its mask, while failing holds 0-based
    // positions in the whole sequence. Writes sit at 0, 1, 3, 4 and 6, so the third write is
    // position 3, and a persistent plan goes on to fail 4 and 6. With k at 0 nothing fails, even
    // though persistent is set.
    const FaultCase cases[] = {
        {"third write once", {op_bit(FsOp::write), 3, false, VTL_DISK_FULL}, {3}},
        {"third write on", {op_bit(FsOp::write), 3, true, VTL_DISK_FULL}, {3, 4, 6}},
        {"second sync", {op_bit(FsOp::sync), 2, false, VTL_IO_ERROR}, {5}},
        {"fourth of all", {ALL_OPS, 4, false, VTL_READ_ONLY}, {3}},
        {"disarmed", {ALL_OPS, 0, true, VTL_IO_ERROR}, {}},
    };
    for (const FaultCase& c : cases) {
        SCOPED_TRACE(c.name);
        CrashFileSystem memory;
        FaultFileSystem fs(memory);
        auto file = open_file(fs, "f");
        // The open also went through the fault layer, so the counts start again here to cover just
        // the sequence.
        fs.reset_counts();
        fs.arm(c.fault);
        std::vector<int> failed;
        for (size_t i = 0; i < sequence.size(); ++i) {
            char byte = static_cast<char>('a' + i);
            vtl_status s = sequence[i] == FsOp::write ? file->write_at(i, &byte, 1) : file->sync();
            if (s != VTL_OK) {
                EXPECT_EQ(s, c.fault.status);
                failed.push_back(static_cast<int>(i));
            }
        }
        EXPECT_EQ(failed, c.failing);
        EXPECT_EQ(fs.injected(), c.failing.size());
        // Failed operations count as seen too: five writes are expected even in the case where
        // three of them fail.
        EXPECT_EQ(fs.seen(FsOp::write), 5u);
        EXPECT_EQ(fs.seen(FsOp::sync), 2u);
    }
}

TEST(FaultFileSystem, FailsOpenRemoveTruncateAndReadAndTearsWrites) {
    CrashFileSystem memory;
    FaultFileSystem fs(memory);
    std::unique_ptr<vtl::File> file;
    // The plan is not persistent, so it fails the first open and lets the second through without
    // being disarmed.
    fs.arm({op_bit(FsOp::open), 1, false, VTL_ACCESS_DENIED});
    EXPECT_EQ(fs.open("f", true, &file), VTL_ACCESS_DENIED);
    ASSERT_EQ(fs.open("f", true, &file), VTL_OK);

    // The last field tears the write: it reports failure, yet the first half of its bytes, three
    // of six, reaches the file below.
    fs.arm({op_bit(FsOp::write), 1, false, VTL_DISK_FULL, true});
    EXPECT_EQ(file->write_at(0, "abcdef", 6), VTL_DISK_FULL);
    EXPECT_EQ(image_of(memory, "f"), bytes_of("abc"));

    // Persistent from the first counted operation, so the read, the truncate and the remove all
    // fail under one plan.
    fs.arm({op_bit(FsOp::read) | op_bit(FsOp::truncate) | op_bit(FsOp::remove), 1, true});
    char buffer[4];
    // Starts at a value no read of three bytes could give, so the check for 0 shows that the
    // failing read did set it.
    size_t got = 99;
    EXPECT_EQ(file->read_at(0, buffer, 3, &got), VTL_IO_ERROR);
    EXPECT_EQ(got, 0u);
    EXPECT_EQ(file->truncate(0), VTL_IO_ERROR);
    EXPECT_EQ(fs.remove("f"), VTL_IO_ERROR);
    EXPECT_EQ(image_of(memory, "f"), bytes_of("abc"));
    // One open, one torn write, then the read, truncate and remove make five; arming a new plan
    // does not clear the total.
    EXPECT_EQ(fs.injected(), 5u);  // counted over every plan
}

// A file "f" with "old!" synced and dir-synced, then "NEW" written over its
// front without a sync; a file "born" created and synced but its folder not;
// a file "gone" durable, then removed without a folder sync.
struct Scene {
    // Declared before f because members are destroyed in reverse order, so the open file goes
    // before the file system it came from.
    CrashFileSystem fs;
    std::unique_ptr<vtl::File> f;

    explicit Scene(uint32_t seed) : fs(seed) {
        f = open_file(fs, "dir/f");
        auto gone = open_file(fs, "dir/gone");
        EXPECT_EQ(f->write_at(0, "old!", 4), VTL_OK);
        EXPECT_EQ(f->sync(), VTL_OK);
        EXPECT_EQ(gone->sync(), VTL_OK);
        // The path only picks the folder: this one call makes the names of both dir/f and dir/gone
        // durable. It must come before dir/born is created and dir/gone removed, or those changes
        // would be durable too.
        EXPECT_EQ(fs.sync_dir("dir/f"), VTL_OK);
        EXPECT_EQ(f->write_at(0, "NEW", 3), VTL_OK);
        auto born = open_file(fs, "dir/born");
        EXPECT_EQ(born->write_at(0, "b", 1), VTL_OK);
        EXPECT_EQ(born->sync(), VTL_OK);
        EXPECT_EQ(fs.remove("dir/gone"), VTL_OK);
    }
};

TEST(CrashFileSystem, DropLosesEveryUnsyncedChange) {
    Scene scene(1);
    scene.fs.crash(CrashMode::drop);
    scene.fs.restart();
    EXPECT_EQ(image_of(scene.fs, "dir/f"), bytes_of("old!"));
    // Synced contents do not save dir/born, whose name was never made durable, and dir/gone
    // returns because its removal was not.
    EXPECT_EQ(scene.fs.paths(), (std::vector<std::string>{"dir/f", "dir/gone"}));
}

TEST(CrashFileSystem, KeepKeepsEveryChange) {
    Scene scene(1);
    scene.fs.crash(CrashMode::keep);
    scene.fs.restart();
    // Three new bytes over four old ones leave the old last byte in place.
    EXPECT_EQ(image_of(scene.fs, "dir/f"), bytes_of("NEW!"));
    EXPECT_EQ(image_of(scene.fs, "dir/born"), bytes_of("b"));
    EXPECT_EQ(scene.fs.paths(), (std::vector<std::string>{"dir/born", "dir/f"}));
}

TEST(CrashFileSystem, FolderSyncMakesCreationAndRemovalDurable) {
    Scene scene(1);
    // No file dir/x exists; the call needs it only to name the folder.
    ASSERT_EQ(scene.fs.sync_dir("dir/x"), VTL_OK);
    scene.fs.crash(CrashMode::drop);
    scene.fs.restart();
    EXPECT_EQ(scene.fs.paths(), (std::vector<std::string>{"dir/born", "dir/f"}));
    EXPECT_EQ(image_of(scene.fs, "dir/born"), bytes_of("b"));
}

// A scrambled crash is repeatable from its seed, garbles only sectors that
// unsynced writes covered, and leaves durable bytes outside them alone.
TEST(CrashFileSystem, ScrambleIsSeededAndConfinedToUnsyncedSectors) {
    const size_t size = 8 * SECTOR_SIZE;
    std::vector<uint8_t> old_bytes(size, 0x11), new_bytes(size, 0x22);
    // Each run builds its own file system, so two runs can differ only through the seed.
    auto run = [&](uint32_t seed) {
        CrashFileSystem fs(seed);
        auto f = open_file(fs, "f");
        EXPECT_EQ(f->write_at(0, old_bytes.data(), size), VTL_OK);
        EXPECT_EQ(f->sync(), VTL_OK);
        EXPECT_EQ(fs.sync_dir("f"), VTL_OK);
        // Unsynced: sectors 2..5, written as two writes.
        EXPECT_EQ(f->write_at(2 * SECTOR_SIZE, new_bytes.data(), 2 * SECTOR_SIZE), VTL_OK);
        EXPECT_EQ(f->write_at(4 * SECTOR_SIZE, new_bytes.data(), 2 * SECTOR_SIZE), VTL_OK);
        fs.crash(CrashMode::scramble);
        fs.restart();
        return image_of(fs, "f");
    };
    bool some_differ = false;
    for (uint32_t seed = 1; seed <= 40; ++seed) {
        std::vector<uint8_t> image = run(seed);
        ASSERT_EQ(image, run(seed)) << "seed " << seed;
        ASSERT_EQ(image.size(), size);
        for (size_t i = 0; i < size; ++i) {
            // Sectors 2 to 5 may hold anything after the crash, so only the bytes outside them are
            // compared with the old value.
            bool unsynced = i >= 2 * SECTOR_SIZE && i < 6 * SECTOR_SIZE;
            if (!unsynced) {
                ASSERT_EQ(image[i], 0x11) << "seed " << seed << " byte " << i;
            }
        }
        // Guards against a scramble that ignores its seed, which would pass every check above.
        // Once one image has differed, run(1) is no longer repeated.
        some_differ = some_differ || image != run(1);
    }
    EXPECT_TRUE(some_differ);
}

TEST(CrashFileSystem, CrashStrikesBeforeTheChosenOperationAndKillsOpenFiles) {
    CrashFileSystem fs;
    auto f = open_file(fs, "f");
    // Without this the drop would lose the name f as well, and there would be no image to check at
    // the end.
    ASSERT_EQ(fs.sync_dir("f"), VTL_OK);
    fs.crash_at(op_bit(FsOp::sync), 2, CrashMode::drop);
    ASSERT_EQ(f->write_at(0, "ab", 2), VTL_OK);
    ASSERT_EQ(f->sync(), VTL_OK);
    ASSERT_EQ(f->write_at(2, "cd", 2), VTL_OK);
    // The crash comes before this second sync takes effect, so "cd" is lost and only "ab", covered
    // by the first sync, survives.
    EXPECT_EQ(f->sync(), VTL_IO_ERROR);
    EXPECT_TRUE(fs.down());
    EXPECT_EQ(fs.crashes(), 1u);

    std::unique_ptr<vtl::File> again;
    EXPECT_EQ(fs.open("f", false, &again), VTL_IO_ERROR);
    fs.restart();
    EXPECT_EQ(f->write_at(0, "zz", 2), VTL_IO_ERROR);  // a file of the lost machine
    EXPECT_EQ(image_of(fs, "f"), bytes_of("ab"));
}

TEST(CrashFileSystem, LockIsExclusiveAndGoesWithTheFile) {
    CrashFileSystem fs;
    auto first = open_file(fs, "f");
    auto second = open_file(fs, "f");
    ASSERT_EQ(first->lock_exclusive(), VTL_OK);
    EXPECT_EQ(second->lock_exclusive(), VTL_LOCKED);
    // Destroying the File releases its lock, and the handle that was refused can then try again
    // with success.
    first.reset();
    EXPECT_EQ(second->lock_exclusive(), VTL_OK);
    ASSERT_EQ(fs.remove("f"), VTL_OK);
    // The handle stays usable after the removal, but it reports that its file no longer has a
    // name.
    EXPECT_EQ(second->check_linked(), VTL_FILE_GONE);
}

// A copy of a forwarding layer taken as its base class would drop the
// subclass's own calls and keep forwarding: neither base can be copied.
static_assert(!std::is_copy_constructible_v<vtl::ForwardingFileSystem> &&
              !std::is_copy_assignable_v<vtl::ForwardingFileSystem>);
static_assert(!std::is_copy_constructible_v<vtl::ForwardingFile> &&
              !std::is_copy_assignable_v<vtl::ForwardingFile>);

}  // namespace
}  // namespace vtl_test
