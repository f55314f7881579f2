// Damaged and foreign files: the open succeeds, record operations say the
// file is damaged and never hand back a wrong value, the check finds it,
// and vtl_db_initialize repairs the file.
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

TEST_F(Damage, FlippedBytesAreFoundWherEverTheyAre) {
    struct Place {
        const char* what;
        uint64_t offset;
        bool damages;  // false: a copy that a whole one stands in for
    };
    const Place places[] = {
        {"newer header copy", 0 + 20, true},     // falls back, and the pages are newer
        {"older header copy", 512 + 20, false},  // the newer copy stands
        {"page checksum", 1024 + 1, true},
        {"page stamp", 2048 + 4, true},
        {"page bitmap", 3072 + 8, true},
        {"record leading part", 1024 + 16 + 5 * 16 + 2, true},
        {"int_col", 2048 + 16 + 7 * 16 + 10, true},
        {"sysnulls_", 1024 + 16 + 62 * 16 + 14, true},
        {"slot filler", 1024 + 16 + 3 * 16 + 15, true},
        {"free slot", 3072 + 16 + 60 * 16 + 3, true},
    };
    for (const Place& p : places) {
        SCOPED_TRACE(p.what);
        const std::string saved = read_file(db_file());
        flip(p.offset);
        ASSERT_EQ(open_db(task), VTL_OK);
        const vtl_status walked = walk_status();
        const vtl_status checked = vtl_db_check(task, VTL_OPEN_DB);
        EXPECT_EQ(walked, p.damages ? VTL_DAMAGED : VTL_OK);
        EXPECT_EQ(checked, p.damages ? VTL_DAMAGED : VTL_OK);
        ASSERT_EQ(vtl_db_close(task), VTL_OK);
        write_file(db_file(), saved);
    }
}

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

TEST_F(Damage, FileOfRandomBytesIsDamagedAndRepairable) {
    std::mt19937 random(71);
    for (size_t size : {1u, 512u, 1024u, 5000u, 64u * 1024}) {
        SCOPED_TRACE(size);
        {
            std::ofstream f(db_file(), std::ios::binary | std::ios::trunc);
            for (size_t i = 0; i < size; ++i) f.put(static_cast<char>(random()));
        }
        ASSERT_EQ(open_db(task), VTL_OK);
        EXPECT_EQ(vtl_rec_first(SIMPLE_RECORD, task, VTL_OPEN_DB), VTL_DAMAGED);
        EXPECT_EQ(vtl_rec_begin(SIMPLE_RECORD, task, VTL_OPEN_DB), VTL_DAMAGED);
        EXPECT_EQ(vtl_db_check(task, VTL_OPEN_DB), VTL_DAMAGED);
        expect_repairable();
        ASSERT_EQ(vtl_db_close(task), VTL_OK);
    }
}

// A header page of zeros alone was never committed: an empty database.
// Zeros with data pages behind them are a damaged file, and the open leaves
// its bytes alone.
TEST_F(Damage, ZeroFilledHeaderIsEmptyAloneAndDamagedOverDataPages) {
    for (int size : {1024, 3000}) {
        SCOPED_TRACE(size);
        write_file(db_file(), std::string(static_cast<size_t>(size), '\0'));
        ASSERT_EQ(open_db(task), VTL_OK);
        const vtl_status expected = size > 1024 ? VTL_DAMAGED : VTL_OK;
        EXPECT_EQ(vtl_rec_first(SIMPLE_RECORD, task, VTL_OPEN_DB),
                  size > 1024 ? VTL_DAMAGED : VTL_END);
        EXPECT_EQ(vtl_db_check(task, VTL_OPEN_DB), expected);
        ASSERT_EQ(vtl_db_close(task), VTL_OK);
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

namespace engine_test {
namespace {

// After a single commit both header copies are whole: damage to either
// leaves the records.
TEST_F(EngineTest, EitherHeaderCopyOfAFirstCommitCanBeLost) {
    open_empty();
    add(10, 3);
    ASSERT_EQ(vtl_db_close(task), VTL_OK);
    const std::string saved = read_file(db_file());
    for (uint64_t offset : {20u, 512u + 20}) {
        SCOPED_TRACE(offset);
        write_file(db_file(), saved);
        {
            std::fstream f(db_file(), std::ios::in | std::ios::out | std::ios::binary);
            f.seekp(static_cast<std::streamoff>(offset));
            f.put('\x7f');
        }
        ASSERT_EQ(open_db(task), VTL_OK);
        EXPECT_EQ(sum(), 30);
        EXPECT_EQ(vtl_db_check(task, VTL_OPEN_DB), VTL_OK);
        ASSERT_EQ(vtl_db_close(task), VTL_OK);
    }
}

}  // namespace
}  // namespace engine_test
