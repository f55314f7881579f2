// The format's two bounds, reached through headers forged with valid
// checksums: the commit sequence (a session whose changes would need a
// commit past it closes with VTL_DB_FULL and leaves the file as it was)
// and the page count (a record that needs a page past it is VTL_DB_FULL,
// and the session goes on).  One below each bound is still a whole commit.
#include <filesystem>
#include <fstream>
#include <ostream>

#include "engine_fixture.h"
#include "format.h"
#include "meta.h"

namespace engine_test {
namespace {

constexpr int RECORDS = 100;  // two pages, the second with room

struct Bound {
    const char* name;
    uint64_t sequence;    // 0: as committed
    uint32_t page_count;  // 0: as committed; otherwise over a sparse file of that size
    vtl_status create;    // a record added in the next session
    vtl_status close;     // that session's close
    uint64_t records;     // the header's record count after it
    // The record goes through vtl_db_commit, whose status is then `close`'s;
    // a commit that fails ends the session with it, and the close says it
    // again.
    bool commits = false;
};

void PrintTo(const Bound& b, std::ostream* os) {
    *os << b.name;
}

const Bound BOUNDS[] = {
    {"sequence_at_its_largest", vtl::MAX_SEQUENCE, 0, VTL_OK, VTL_DB_FULL, RECORDS},
    {"sequence_one_below", vtl::MAX_SEQUENCE - 1, 0, VTL_OK, VTL_OK, RECORDS + 1},
    {"pages_at_their_largest", 0, vtl::MAX_PAGES, VTL_DB_FULL, VTL_OK, RECORDS},
    {"sequence_at_its_largest_commit", vtl::MAX_SEQUENCE, 0, VTL_OK, VTL_DB_FULL, RECORDS, true},
    {"sequence_one_below_commit", vtl::MAX_SEQUENCE - 1, 0, VTL_OK, VTL_OK, RECORDS + 1, true},
};

class Limits : public EngineTest, public testing::WithParamInterface<Bound> {
  protected:
    // The file's first pages and its size: a sparse file is not read whole.
    std::string head() {
        std::ifstream f(db_file(), std::ios::binary);
        std::string bytes(64 * vtl::PAGE_SIZE, '\0');
        f.read(bytes.data(), static_cast<std::streamsize>(bytes.size()));
        bytes.resize(static_cast<size_t>(f.gcount()));
        return bytes + " size " + std::to_string(file_size());
    }

    // The newer header copy of the file as it is now.
    vtl::Meta header() {
        const std::string file = head();
        vtl::Meta copy[2];
        vtl::MetaKind kind[2];
        const int chosen =
            vtl::decode_header_page(reinterpret_cast<const uint8_t*>(file.data()), copy, kind);
        EXPECT_GE(chosen, 0) << "no whole header";
        return chosen < 0 ? vtl::Meta{} : copy[chosen];
    }

    // The committed header, forged: both copies, valid checksums.
    void forge(const vtl::Meta& meta) {
        std::string file = read_file(db_file());  // not sparse yet
        uint8_t copy[vtl::META_COPY_SIZE];
        vtl::encode_meta(meta, copy);
        file.replace(0, sizeof copy, reinterpret_cast<const char*>(copy), sizeof copy);
        file.replace(sizeof copy, sizeof copy, reinterpret_cast<const char*>(copy), sizeof copy);
        write_file(db_file(), file);
    }
};

TEST_P(Limits, ABoundIsVTL_DB_FULLAndTheCommittedStateStays) {
    const Bound& b = GetParam();
    open_empty();
    add(RECORDS);
    ASSERT_EQ(vtl_db_close(task), VTL_OK);
    vtl::Meta meta = header();
    if (b.sequence != 0) meta.sequence = b.sequence;
    if (b.page_count != 0) {
        meta.page_count = b.page_count;
        meta.free_hint = b.page_count + 1;  // every page full
    }
    forge(meta);
    if (b.page_count != 0) {
        std::error_code refused;
        std::filesystem::resize_file(db_file(), vtl::page_offset(b.page_count + 1), refused);
        if (refused) GTEST_SKIP() << "the file system refuses a sparse file of 4 TiB";
    }
    const std::string before = head();

    // A session that changes nothing needs no commit, at any bound.
    ASSERT_EQ(open_db(task), VTL_OK);
    ASSERT_EQ(vtl_db_close(task), VTL_OK);

    ASSERT_EQ(open_db(task), VTL_OK);
    SimpleBuffer record{7, 0, {}};
    EXPECT_EQ(vtl_rec_create(SIMPLE_RECORD, &record, task, VTL_OPEN_DB), b.create);
    if (b.create != VTL_OK) {
        // The refusal ends nothing: the records are there to change.
        ASSERT_EQ(vtl_rec_first(SIMPLE_RECORD, task, VTL_OPEN_DB), VTL_OK);
        ASSERT_EQ(vtl_rec_read(&record, task, VTL_OPEN_DB), VTL_OK);
        EXPECT_EQ(record.int_col, 1);
    }
    if (b.commits) {
        EXPECT_EQ(vtl_db_commit(task, VTL_OPEN_DB), b.close);
        // The session has ended with the failure, or goes on at the bound.
        EXPECT_EQ(vtl_rec_first(SIMPLE_RECORD, task, VTL_OPEN_DB),
                  b.close != VTL_OK ? b.close : VTL_OK);
        EXPECT_EQ(vtl_db_close(task), b.close);
    } else {
        EXPECT_EQ(vtl_db_close(task), b.close);
    }
    EXPECT_FALSE(std::filesystem::exists(db_file() + "-journal"));

    const vtl::Meta after = header();
    EXPECT_EQ(after.record_count, b.records);
    if (b.close != VTL_OK || b.create != VTL_OK) {
        EXPECT_TRUE(head() == before) << "the file changed";
    } else {
        EXPECT_EQ(after.sequence, meta.sequence + 1);
    }
    if (b.page_count == 0) {
        // The file is whole and holds the last committed records.
        ASSERT_EQ(open_db(task), VTL_OK);
        EXPECT_EQ(vtl_db_check(task, VTL_OPEN_DB), VTL_OK);
        EXPECT_EQ(static_cast<uint64_t>(values_ascending().size()), b.records);
        ASSERT_EQ(vtl_db_close(task), VTL_OK);
    }
}

INSTANTIATE_TEST_SUITE_P(Bounds, Limits, testing::ValuesIn(BOUNDS),
                         [](const testing::TestParamInfo<Bound>& info) {
                             return std::string(info.param.name);
                         });

}  // namespace
}  // namespace engine_test
