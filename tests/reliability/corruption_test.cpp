// Damaged files: bytes flipped and files cut short at the header, a page
// header, a slot and a record of a real database file.  While a header copy
// is whole the open succeeds, the integrity check and the record operations
// report VTL_DAMAGED, no call hands back a value that was never stored, and
// vtl_db_initialize makes the file whole again; a file without one is
// refused and left as it is.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <ostream>
#include <random>

#include "bytes.h"
#include "file_bytes.h"
#include "format.h"
#include "lumo71.h"
#include "page.h"
#include "work_dir.h"
#include "workload.h"

namespace vtl_test {
namespace {

constexpr char DB_FILE[] = "lumo71_db.d0";
constexpr int32_t RECORDS = 200;  // pages 1 to 4, the last with 11 records

// What the engine must make of a damaged file.
enum class Finding {
    DAMAGED,  // the check and the record operations report VTL_DAMAGED
    WHOLE,    // a whole copy stands in: exactly what was stored reads back
    EITHER,   // damage the engine may or may not notice, never a wrong value
};

struct Damage {
    const char* name;
    std::vector<uint64_t> flips;  // offsets whose byte is inverted
    int64_t cut_to = -1;          // a new, shorter length, or -1
    Finding finding = Finding::DAMAGED;
    // Damage a file of one commit, whose two header copies hold the same
    // header, rather than one of two commits, whose copy 0 holds the newer.
    bool one_commit = false;
    // Seal the damaged data pages again (stamp kept, checksum new), as a
    // writer that knows the format but not the records would: only the
    // record layer's check of the slots can find it.
    bool resealed = false;
    // What the open returns: a file without a whole header copy is refused.
    vtl_status open = VTL_OK;
    // Page 0 of the file as its first commit left it, over the second's.
    bool stale_header = false;
};

// Test names show the case's name, not its bytes.
void PrintTo(const Damage& c, std::ostream* os) {
    *os << c.name;
}

uint64_t slot(uint32_t page, uint32_t n) {
    return vtl::page_offset(page) + vtl::PAGE_HEADER_SIZE + n * vtl::SLOT_SIZE;
}

const Damage DAMAGES[] = {
    // Every commit leaves both copies holding it: either one lost, the
    // other stands in.
    {"newer_meta_copy", {0, 20, 40}, -1, Finding::WHOLE},
    {"older_meta_copy", {512, 532, 552}, -1, Finding::WHOLE},
    {"first_commit_copy_1", {512, 532, 552}, -1, Finding::WHOLE, true},
    {"first_commit_copy_0", {0, 20, 40}, -1, Finding::WHOLE, true},
    // Both magics gone: nothing says the file is a database.
    {"both_meta_copies", {0, 512}, -1, Finding::DAMAGED, false, false, VTL_NOT_A_DATABASE},
    {"both_meta_copies_numbers", {20, 512 + 20}, -1, Finding::DAMAGED, false, false, VTL_DAMAGED},
    {"page_checksum", {vtl::page_offset(1)}},
    {"page_stamp", {vtl::page_offset(2) + vtl::PAGE_STAMP_AT}},
    {"page_bitmap", {vtl::page_offset(3) + vtl::PAGE_BITMAP_AT}},
    {"free_bits_of_bitmap", {vtl::page_offset(4) + vtl::PAGE_BITMAP_AT + 7}},
    {"slot_record_type", {slot(2, 5) + vtl::RECORD_TYPE_AT}},
    {"slot_state", {slot(2, 6) + vtl::RECORD_STATE_AT}},
    {"record_int_col", {slot(3, 7) + 10}},
    {"record_sysnulls", {slot(3, 8) + 14}},
    {"slot_filler", {slot(2, 9) + 15}},
    {"free_slot", {slot(4, 40) + 3}},
    {"sealed_slot_state", {slot(2, 6) + vtl::RECORD_STATE_AT}, -1, Finding::DAMAGED, false, true},
    {"sealed_free_slot", {slot(4, 40) + 3}, -1, Finding::DAMAGED, false, true},
    {"sealed_bit_past_last_slot",
     {vtl::page_offset(3) + vtl::PAGE_BITMAP_AT + 7},
     -1,
     Finding::DAMAGED,
     false,
     true},
    {"cut_to_nothing", {}, 0, Finding::WHOLE},
    {"cut_in_second_meta_copy", {}, 600, Finding::EITHER, true},
    {"cut_in_header", {}, 100},
    {"cut_to_header", {}, vtl::PAGE_SIZE},
    {"cut_in_page_header", {}, vtl::page_offset(2) + 8},
    {"cut_in_slot", {}, vtl::page_offset(2) + 500},
    {"cut_in_record", {}, static_cast<int64_t>(slot(3, 7) + 12)},
    {"cut_last_page", {}, vtl::page_offset(4)},
    // Page 0 of the first commit over the pages of the second: a whole but
    // stale header, and the page the second commit rewrote carries a later
    // stamp than it knows.
    {"stale_header_page", {}, -1, Finding::DAMAGED, false, false, VTL_OK, true},
};

// Every record operation on the damaged file: each must succeed, end a
// walk, or say the file is damaged; a value read must be one that was
// stored.  Returns whether any reported damage, and fills `read` when a
// whole walk went through.
bool exercise(vtl_task task, const Contents& stored, Contents* read) {
    bool damaged = false;
    auto allowed = [&](vtl_status s, bool walk) {
        if (s == VTL_DAMAGED) damaged = true;
        EXPECT_TRUE(s == VTL_OK || s == VTL_DAMAGED || (walk && s == VTL_END))
            << vtl_status_label(s);
        return s == VTL_OK;
    };
    vtl_status s = read_contents(task, read);
    if (!allowed(s, false)) read->clear();
    for (const auto& [value, count] : *read) EXPECT_TRUE(stored.count(value)) << value;

    // The second walk, with reads, updates and deletes on the way.
    int32_t buffer[2] = {};
    int n = 0;
    for (s = vtl_rec_begin(SIMPLE_RECORD, task, VTL_OPEN_DB); allowed(s, true) && n < 300;
         s = vtl_rec_advance(task, VTL_OPEN_DB), ++n) {
        if (!allowed(vtl_rec_read(buffer, task, VTL_OPEN_DB), false)) continue;
        EXPECT_TRUE(stored.count(buffer[0])) << buffer[0];
        if (n % 3 == 0) allowed(vtl_rec_write(buffer, task, VTL_OPEN_DB), false);
        if (n % 3 == 1) allowed(vtl_rec_delete(task, VTL_OPEN_DB), false);
    }
    buffer[0] = 7;
    allowed(vtl_rec_create(SIMPLE_RECORD, buffer, task, VTL_OPEN_DB), false);
    return damaged;
}

class Corruption : public testing::TestWithParam<Damage> {
  protected:
    // Two files of the same records: one committed once, one committed
    // twice (the second session deletes a record and stores it again).
    void SetUp() override {
        std::vector<int32_t> values;
        for (int32_t i = 0; i < RECORDS; ++i) values.push_back(1000 + i);
        ASSERT_EQ(commit_contents(values, 0, &stored_), VTL_OK);
        one_commit_ = read_file_bytes(DB_FILE);
        ASSERT_EQ(one_commit_.size(), vtl::page_offset(5));

        Engine engine;
        ASSERT_EQ(engine.open(), VTL_OK);
        int32_t buffer[2] = {};
        ASSERT_EQ(vtl_rec_first(SIMPLE_RECORD, engine.task, VTL_OPEN_DB), VTL_OK);
        ASSERT_EQ(vtl_rec_read(buffer, engine.task, VTL_OPEN_DB), VTL_OK);
        ASSERT_EQ(vtl_rec_delete(engine.task, VTL_OPEN_DB), VTL_OK);
        ASSERT_EQ(vtl_rec_create(SIMPLE_RECORD, buffer, engine.task, VTL_OPEN_DB), VTL_OK);
        ASSERT_EQ(engine.close(), VTL_OK);
        two_commits_ = read_file_bytes(DB_FILE);
        ASSERT_EQ(two_commits_.size(), vtl::page_offset(5));
    }

    WorkDir dir_;
    Contents stored_;
    std::vector<uint8_t> one_commit_, two_commits_;
};

TEST_P(Corruption, IsReportedNeverCrashedOnAndRepairedByInitialize) {
    const Damage& d = GetParam();
    std::vector<uint8_t> bytes = d.one_commit ? one_commit_ : two_commits_;
    if (d.stale_header) std::copy_n(one_commit_.begin(), vtl::PAGE_SIZE, bytes.begin());
    for (uint64_t at : d.flips) {
        bytes[at] ^= 0xFF;
        if (!d.resealed) continue;
        const uint32_t page = static_cast<uint32_t>(at / vtl::PAGE_SIZE);
        uint8_t* data = bytes.data() + vtl::page_offset(page);
        vtl::seal_page(data, page, vtl::load_u32(data + vtl::PAGE_STAMP_AT));
    }
    if (d.cut_to >= 0) bytes.resize(d.cut_to);
    write_file_bytes(DB_FILE, bytes);

    Engine engine;
    if (d.open != VTL_OK) {
        EXPECT_EQ(engine.open(), d.open);
        engine.close();
        EXPECT_EQ(read_file_bytes(DB_FILE), bytes) << "a refused file was changed";
        return;
    }
    ASSERT_EQ(engine.open(), VTL_OK) << "the open accepts a damaged file";
    vtl_status check = vtl_db_check(engine.task, VTL_OPEN_DB);
    if (d.finding != Finding::EITHER) {
        EXPECT_EQ(check, d.finding == Finding::DAMAGED ? VTL_DAMAGED : VTL_OK)
            << vtl_status_label(check);
    }
    EXPECT_TRUE(check == VTL_OK || check == VTL_DAMAGED) << vtl_status_label(check);

    Contents read;
    bool reported = exercise(engine.task, stored_, &read);
    if (check == VTL_OK) {
        // What was stored, or nothing for a file cut back to no commit.
        const bool no_commit = d.cut_to >= 0 && d.cut_to <= 1024 && read.empty();
        EXPECT_TRUE(read == stored_ || no_commit) << describe(read);
        if (d.finding == Finding::WHOLE && d.cut_to < 0) {
            EXPECT_FALSE(reported);
        }
    } else {
        EXPECT_TRUE(reported) << "damage found by the check but not by the record operations";
        // A walk that ran through, despite the damage, must not have
        // summed to a wrong figure.
        if (!read.empty()) {
            EXPECT_EQ(read, stored_) << describe(read);
        }
    }

    // Initialise repairs: a fresh, empty, whole database that keeps what
    // is stored in it.
    ASSERT_EQ(vtl_db_initialize(engine.task, VTL_OPEN_DB), VTL_OK);
    int32_t buffer[2] = {42, 0};
    for (int i = 0; i < 70; ++i)
        ASSERT_EQ(vtl_rec_create(SIMPLE_RECORD, buffer, engine.task, VTL_OPEN_DB), VTL_OK);
    ASSERT_EQ(engine.close(), VTL_OK);

    ASSERT_EQ(engine.open(), VTL_OK);
    EXPECT_EQ(vtl_db_check(engine.task, VTL_OPEN_DB), VTL_OK);
    EXPECT_EQ(read_contents(engine.task, &read), VTL_OK);
    EXPECT_EQ(read, (Contents{{42, 70}}));
    EXPECT_EQ(engine.close(), VTL_OK);
    EXPECT_EQ(std::filesystem::file_size(DB_FILE), vtl::page_offset(3));
}

INSTANTIATE_TEST_SUITE_P(Places, Corruption, testing::ValuesIn(DAMAGES),
                         [](const testing::TestParamInfo<Damage>& info) {
                             return std::string(info.param.name);
                         });

// A file written under another dictionary (here the record type is named
// differently, so the digest differs) is not this database: the open
// refuses it and leaves it as it is, and its own dictionary still reads it.
TEST(ForeignFile, ADictionaryDigestThatDiffersIsRefused) {
    WorkDir dir;
    Contents stored;
    ASSERT_EQ(commit_contents({1, 2, 3}, 0, &stored), VTL_OK);
    const std::vector<uint8_t> ours = read_file_bytes(DB_FILE);
    std::vector<uint8_t> other(embedded_dictionary.begin(), embedded_dictionary.end());
    std::memcpy(other.data() + 398, "simplx", 6);

    auto open_with = [](const std::vector<uint8_t>& dictionary, Engine* engine) {
        EXPECT_EQ(vtl_tfs_init(nullptr, nullptr, &engine->tfs, VTL_TFS_STANDALONE), VTL_OK);
        EXPECT_EQ(vtl_task_open(&engine->task), VTL_OK);
        return vtl_db_open("lumo71_db", "x", dictionary.data(),
                           static_cast<int32_t>(dictionary.size()), engine->task);
    };
    Engine engine;
    EXPECT_EQ(open_with(other, &engine), VTL_OTHER_DICTIONARY);
    EXPECT_EQ(vtl_db_initialize(engine.task, VTL_OPEN_DB), VTL_NO_DB);
    engine.close();
    EXPECT_EQ(read_file_bytes(DB_FILE), ours);

    // The other dictionary's own database refuses the program's.
    std::filesystem::remove(DB_FILE);
    ASSERT_EQ(open_with(other, &engine), VTL_OK);
    int32_t buffer[2] = {9, 0};
    ASSERT_EQ(vtl_rec_create(SIMPLE_RECORD, buffer, engine.task, VTL_OPEN_DB), VTL_OK);
    ASSERT_EQ(engine.close(), VTL_OK);
    const std::vector<uint8_t> theirs = read_file_bytes(DB_FILE);
    EXPECT_EQ(engine.open(), VTL_OTHER_DICTIONARY);
    engine.close();
    EXPECT_EQ(read_file_bytes(DB_FILE), theirs);
    ASSERT_EQ(open_with(other, &engine), VTL_OK);
    Contents read;
    EXPECT_EQ(read_contents(engine.task, &read), VTL_OK);
    EXPECT_EQ(read, (Contents{{9, 1}}));
    EXPECT_EQ(engine.close(), VTL_OK);
}

// Random damage anywhere: never a crash, never a value that was not stored.
TEST(CorruptionSweep, SeededFlipsAnywhere) {
    WorkDir dir;
    std::vector<int32_t> values;
    for (int32_t i = 0; i < RECORDS; ++i) values.push_back(1000 + i);
    Contents stored;
    ASSERT_EQ(commit_contents(values, 3, &stored), VTL_OK);
    const std::vector<uint8_t> pristine = read_file_bytes(DB_FILE);
    const uint32_t seed = 20261222;
    std::printf("seed %u\n", seed);
    std::mt19937 rng(seed);
    int passed = 0;
    for (int round = 0; round < 150; ++round) {
        SCOPED_TRACE(testing::Message() << "round " << round);
        std::vector<uint8_t> bytes = pristine;
        for (int flips = 1 + rng() % 3; flips > 0; --flips)
            bytes[rng() % bytes.size()] ^= static_cast<uint8_t>(1 + rng() % 255);
        if (rng() % 8 == 0) bytes.resize(rng() % bytes.size());
        write_file_bytes(DB_FILE, bytes);

        Engine engine;
        const vtl_status opened = engine.open();
        if (opened != VTL_OK) {
            // Both header copies lost, or cut to less than a copy: refused,
            // and nothing of the file changed.
            EXPECT_TRUE(opened == VTL_DAMAGED || opened == VTL_NOT_A_DATABASE)
                << vtl_status_label(opened);
            engine.close();
            EXPECT_EQ(read_file_bytes(DB_FILE), bytes);
            if (HasFailure()) break;
            continue;
        }
        vtl_status check = vtl_db_check(engine.task, VTL_OPEN_DB);
        ASSERT_TRUE(check == VTL_OK || check == VTL_DAMAGED) << vtl_status_label(check);
        Contents read;
        exercise(engine.task, stored, &read);
        if (check == VTL_OK) {
            ++passed;
            // A file whose header page is all zero, as far as it goes, is one
            // that no commit ever finished in: an empty database.
            bool zero_header = std::all_of(
                bytes.begin(), bytes.begin() + std::min<size_t>(bytes.size(), vtl::PAGE_SIZE),
                [](uint8_t b) { return b == 0; });
            EXPECT_TRUE(read == stored || (zero_header && read.empty()))
                << describe(read) << " from a file of " << bytes.size() << " bytes";
        }
        engine.close();
        if (HasFailure()) break;
    }
    std::printf("%d of 150 damaged files passed the check (damage the engine may ignore)\n",
                passed);
}

}  // namespace
}  // namespace vtl_test
