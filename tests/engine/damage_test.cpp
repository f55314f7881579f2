// Damaged files: the open succeeds while a header copy is whole, record
// operations say the file is damaged and never hand back a wrong value,
// the check finds it, and vtl_db_initialize repairs the file.  A file
// without a whole header copy (foreign, or both copies lost) is refused
// and left as it is.  (Damage placed at each field of
// the format is one table in tests/reliability/corruption_test.cpp.)
#include <fstream>
#include <random>

#include "engine_fixture.h"

namespace engine_test {
namespace {

class Damage : public EngineTest {
  protected:
    // Two commits: 130 records of 1, then each updated to 2.
    void SetUp() override {
        EngineTest::SetUp();
        open_empty();
        add(130, 1);
        ASSERT_EQ(vtl_db_close(task), VTL_OK);
        ASSERT_EQ(open_db(task), VTL_OK);
        SimpleBuffer b{};
        vtl_status s = vtl_rec_first(SIMPLE_RECORD, task, VTL_OPEN_DB);
        while (s == VTL_OK) {
            ASSERT_EQ(vtl_rec_read(&b, task, VTL_OPEN_DB), VTL_OK);
            b.int_col = 2;
            ASSERT_EQ(vtl_rec_write(&b, task, VTL_OPEN_DB), VTL_OK);
            s = vtl_rec_next(task, VTL_OPEN_DB);
        }
        ASSERT_EQ(vtl_db_close(task), VTL_OK);
        ASSERT_EQ(file_size(), 4 * 1024u);
    }

    void flip(uint64_t offset) {
        std::fstream f(db_file(), std::ios::in | std::ios::out | std::ios::binary);
        f.seekg(static_cast<std::streamoff>(offset));
        char c = 0;
        f.read(&c, 1);
        c = static_cast<char>(c ^ 0x10);
        f.seekp(static_cast<std::streamoff>(offset));
        f.write(&c, 1);
    }

    // Walks the whole database: either every value is right or the walk
    // stops with VTL_DAMAGED; returns that status.
    vtl_status walk_status() {
        SimpleBuffer b{};
        int met = 0;
        vtl_status s = vtl_rec_first(SIMPLE_RECORD, task, VTL_OPEN_DB);
        while (s == VTL_OK) {
            s = vtl_rec_read(&b, task, VTL_OPEN_DB);
            if (s != VTL_OK) break;
            EXPECT_EQ(b.int_col, 2);
            ++met;
            s = vtl_rec_next(task, VTL_OPEN_DB);
        }
        if (s == VTL_END) {
            EXPECT_EQ(met, 130);
        }
        return s == VTL_END ? VTL_OK : s;
    }

    void expect_repairable() {
        ASSERT_EQ(vtl_db_initialize(task, VTL_OPEN_DB), VTL_OK);
        add(70, 4);
        EXPECT_EQ(sum(), 280);
        ASSERT_EQ(vtl_db_close(task), VTL_OK);
        ASSERT_EQ(open_db(task), VTL_OK);
        EXPECT_EQ(sum(), 280);
        EXPECT_EQ(vtl_db_check(task, VTL_OPEN_DB), VTL_OK);
    }
};

TEST_F(Damage, TruncatedFileIsDamaged) {
    for (uint64_t size : {3u * 1024 + 1000, 2u * 1024, 1024u + 16, 1024u, 700u, 100u}) {
        SCOPED_TRACE(size);
        std::filesystem::resize_file(db_file(), size);
        ASSERT_EQ(open_db(task), VTL_OK);
        EXPECT_EQ(walk_status(), VTL_DAMAGED);
        EXPECT_EQ(vtl_db_check(task, VTL_OPEN_DB), VTL_DAMAGED);
        SimpleBuffer b{};
        EXPECT_EQ(vtl_rec_create(SIMPLE_RECORD, &b, task, VTL_OPEN_DB), VTL_DAMAGED);
        ASSERT_EQ(vtl_db_close(task), VTL_OK);
    }
    ASSERT_EQ(open_db(task), VTL_OK);
    expect_repairable();
}

TEST_F(Damage, FileOfRandomBytesIsRefusedAndLeftAsItIs) {
    std::mt19937 random(71);
    for (size_t size : {1u, 512u, 1024u, 5000u, 64u * 1024}) {
        SCOPED_TRACE(size);
        std::string bytes;
        for (size_t i = 0; i < size; ++i) bytes += static_cast<char>(random());
        write_file(db_file(), bytes);
        EXPECT_EQ(open_db(task), VTL_NOT_A_DATABASE);
        EXPECT_EQ(vtl_rec_first(SIMPLE_RECORD, task, VTL_OPEN_DB), VTL_NO_DB);
        EXPECT_EQ(vtl_db_initialize(task, VTL_OPEN_DB), VTL_NO_DB);
        EXPECT_EQ(read_file(db_file()), bytes);
    }
    // Once the file is gone, the name makes a new database.
    std::filesystem::remove(db_file());
    ASSERT_EQ(open_db(task), VTL_OK);
    expect_repairable();
}

// A header page of zeros alone was never committed: an empty database.
// Zeros with data pages behind them are a damaged file, which the open
// refuses and leaves alone.
TEST_F(Damage, ZeroFilledHeaderIsEmptyAloneAndRefusedOverDataPages) {
    for (int size : {1024, 3000}) {
        SCOPED_TRACE(size);
        write_file(db_file(), std::string(static_cast<size_t>(size), '\0'));
        if (size > 1024) {
            EXPECT_EQ(open_db(task), VTL_DAMAGED);
        } else {
            ASSERT_EQ(open_db(task), VTL_OK);
            EXPECT_EQ(vtl_rec_first(SIMPLE_RECORD, task, VTL_OPEN_DB), VTL_END);
            EXPECT_EQ(vtl_db_check(task, VTL_OPEN_DB), VTL_OK);
        }
        vtl_db_close(task);
        EXPECT_EQ(file_size(), static_cast<uint64_t>(size));
    }
}

TEST_F(Damage, DamagedPageLeavesTheOthersReadable) {
    flip(2048 + 16 + 7 * 16 + 10);  // a record on page 2 of 3
    ASSERT_EQ(open_db(task), VTL_OK);
    SimpleBuffer b{};
    int met = 0;
    vtl_status s = vtl_rec_first(SIMPLE_RECORD, task, VTL_OPEN_DB);
    while (s == VTL_OK) {
        ASSERT_EQ(vtl_rec_read(&b, task, VTL_OPEN_DB), VTL_OK);
        EXPECT_EQ(b.int_col, 2);
        ++met;
        s = vtl_rec_next(task, VTL_OPEN_DB);
    }
    EXPECT_EQ(s, VTL_DAMAGED);
    EXPECT_EQ(met, 63);  // page 1 whole; page 2 refused
    // A retry meets the same damage, never a value.
    EXPECT_EQ(vtl_rec_next(task, VTL_OPEN_DB), VTL_DAMAGED);
    expect_repairable();
}

}  // namespace
}  // namespace engine_test
