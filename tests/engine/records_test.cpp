// Records and walks: both orders meet every record once, writes keep the
// walk, deletes in the middle of a walk, reuse of freed slots, and all of
// it again with a cache so small that pages are evicted all the time.
#include <algorithm>
#include <numeric>
#include <set>

#include "bitset.h"
#include "engine_fixture.h"

namespace engine_test {
namespace {

struct Shape {
    int records;
    size_t cache_budget;  // 0: the default
};

// GoogleTest finds this by its name and the argument's namespace, and prints a shape in words
// instead of raw bytes.
void PrintTo(const Shape& shape, std::ostream* os) {
    *os << shape.records << " records, cache " << shape.cache_budget;
}

// Runs each walk test once for every shape, on a database already filled with int_col 0 to records
// - 1. A test may change the records freely, since SetUp builds them anew each time.
class Walks : public EngineTest, public ::testing::WithParamInterface<Shape> {
  protected:
    void SetUp() override {
        EngineTest::SetUp();
        // Set before the database is opened and filled, so the creates below also run with the
        // small cache. The fixture's TearDown sets it back to 0.
        vtl::set_page_cache_budget(GetParam().cache_budget);
        open_empty();
        SimpleBuffer b{};
        for (int i = 0; i < GetParam().records; ++i) {
            b.int_col = i;
            // Only the low byte of the number is kept, so record 4999 holds 135; the read test
            // relies on this.
            b.sysnulls = static_cast<uint8_t>(i);
            ASSERT_EQ(vtl_rec_create(SIMPLE_RECORD, &b, task, VTL_OPEN_DB), VTL_OK);
        }
    }

    std::vector<int32_t> values_descending() {
        std::vector<int32_t> values;
        SimpleBuffer b{};
        vtl_status s = vtl_rec_begin(SIMPLE_RECORD, task, VTL_OPEN_DB);
        while (s == VTL_OK) {
            EXPECT_EQ(vtl_rec_read(&b, task, VTL_OPEN_DB), VTL_OK);
            values.push_back(b.int_col);
            s = vtl_rec_advance(task, VTL_OPEN_DB);
        }
        EXPECT_EQ(s, VTL_END);
        return values;
    }

    // The values SetUp created, in the order of creation; for 0 records the vector is empty.
    std::vector<int32_t> all() {
        std::vector<int32_t> v(GetParam().records);
        std::iota(v.begin(), v.end(), 0);
        return v;
    }
};

TEST_P(Walks, FirstNextGoesUpAndBeginAdvanceGoesDown) {
    // Records fill pages in slot order, so creation order is the walk's.
    EXPECT_EQ(values_ascending(), all());
    std::vector<int32_t> down = all();
    std::reverse(down.begin(), down.end());
    EXPECT_EQ(values_descending(), down);
    EXPECT_EQ(vtl_db_check(task, VTL_OPEN_DB), VTL_OK);
}

TEST_P(Walks, ReadGivesTheFieldsAndLeavesTheFillerAlone) {
    uint8_t buffer[8];
    std::memset(buffer, 0xAB, sizeof buffer);
    if (GetParam().records == 0) {
        // No record to give: the read fails and writes nothing at all.
        ASSERT_EQ(vtl_rec_begin(SIMPLE_RECORD, task, VTL_OPEN_DB), VTL_END);
        EXPECT_EQ(vtl_rec_read(buffer, task, VTL_OPEN_DB), VTL_NO_CURRENT);
        EXPECT_EQ(std::vector<uint8_t>(buffer, buffer + 8), std::vector<uint8_t>(8, 0xAB));
        return;
    }
    ASSERT_EQ(vtl_rec_begin(SIMPLE_RECORD, task, VTL_OPEN_DB), VTL_OK);
    ASSERT_EQ(vtl_rec_read(buffer, task, VTL_OPEN_DB), VTL_OK);
    int32_t value;
    std::memcpy(&value, buffer, 4);
    EXPECT_EQ(value, GetParam().records - 1);
    EXPECT_EQ(buffer[4], static_cast<uint8_t>(GetParam().records - 1));
    EXPECT_EQ(buffer[5], 0xAB);
    EXPECT_EQ(buffer[6], 0xAB);
    EXPECT_EQ(buffer[7], 0xAB);
}

// A write that moved its record ahead of the walk would have it met again, and its value would
// then rise by 2000 and the count exceed the number of records.
TEST_P(Walks, WriteKeepsTheWalkAndEveryRecordIsUpdatedOnce) {
    SimpleBuffer b{};
    int updated = 0;
    vtl_status s = vtl_rec_first(SIMPLE_RECORD, task, VTL_OPEN_DB);
    while (s == VTL_OK) {
        ASSERT_EQ(vtl_rec_read(&b, task, VTL_OPEN_DB), VTL_OK);
        b.int_col += 1000;
        ASSERT_EQ(vtl_rec_write(&b, task, VTL_OPEN_DB), VTL_OK);
        // The record stays current and holds the new value.
        SimpleBuffer again{};
        ASSERT_EQ(vtl_rec_read(&again, task, VTL_OPEN_DB), VTL_OK);
        ASSERT_EQ(again.int_col, b.int_col);
        ++updated;
        s = vtl_rec_next(task, VTL_OPEN_DB);
    }
    EXPECT_EQ(s, VTL_END);
    EXPECT_EQ(updated, GetParam().records);
    std::vector<int32_t> expected = all();
    for (int32_t& v : expected) v += 1000;
    // Equality in order also shows that no write moved a record to another place in the walk.
    EXPECT_EQ(values_ascending(), expected);
}

// The second round works on what the first one left. With 64 records, 0 to 63, the upward walk
// deletes the 22 multiples of 3 and keeps 42; the downward walk deletes the 21 with remainder 1
// and leaves 21.
TEST_P(Walks, DeletesInTheMiddleOfEitherWalkGoOnToTheNextRecord) {
    for (bool up : {true, false}) {
        SCOPED_TRACE(up ? "first/next" : "begin/advance");
        std::set<int32_t> kept;
        const std::vector<int32_t> now = values_ascending();
        const std::set<int32_t> before(now.begin(), now.end());
        SimpleBuffer b{};
        vtl_status s = up ? vtl_rec_first(SIMPLE_RECORD, task, VTL_OPEN_DB)
                          : vtl_rec_begin(SIMPLE_RECORD, task, VTL_OPEN_DB);
        int met = 0;
        while (s == VTL_OK) {
            ASSERT_EQ(vtl_rec_read(&b, task, VTL_OPEN_DB), VTL_OK);
            if (b.int_col % 3 == (up ? 0 : 1)) {
                ASSERT_EQ(vtl_rec_delete(task, VTL_OPEN_DB), VTL_OK);
            } else {
                kept.insert(b.int_col);
            }
            ++met;
            s = up ? vtl_rec_next(task, VTL_OPEN_DB) : vtl_rec_advance(task, VTL_OPEN_DB);
        }
        EXPECT_EQ(s, VTL_END);
        // Deleted records count as met too, so a walk that skips the neighbour of a deleted record
        // falls short here.
        EXPECT_EQ(met, static_cast<int>(before.size()));
        const std::vector<int32_t> after = values_ascending();
        EXPECT_EQ(std::set<int32_t>(after.begin(), after.end()), kept);
        // The set above would hide a record found twice; the plain count does not.
        EXPECT_EQ(after.size(), kept.size());
        EXPECT_EQ(vtl_db_check(task, VTL_OPEN_DB), VTL_OK);
    }
}

TEST_P(Walks, DeletingEveryRecordEmptiesTheDatabaseAndTheFile) {
    vtl_status s = vtl_rec_begin(SIMPLE_RECORD, task, VTL_OPEN_DB);
    int deleted = 0;
    while (s == VTL_OK) {
        ASSERT_EQ(vtl_rec_delete(task, VTL_OPEN_DB), VTL_OK);
        ++deleted;
        s = vtl_rec_advance(task, VTL_OPEN_DB);
    }
    EXPECT_EQ(s, VTL_END);
    EXPECT_EQ(deleted, GetParam().records);
    EXPECT_EQ(vtl_rec_first(SIMPLE_RECORD, task, VTL_OPEN_DB), VTL_END);
    ASSERT_EQ(vtl_db_close(task), VTL_OK);
    EXPECT_EQ(file_size(), 1024u);  // the header page alone
}

TEST_P(Walks, FreedSlotsAreReusedBeforeTheFileGrows) {
    const int n = GetParam().records;
    // Closing commits the fill, so the size taken next is that of the complete file.
    ASSERT_EQ(vtl_db_close(task), VTL_OK);
    const uint64_t full_size = file_size();
    ASSERT_EQ(open_db(task), VTL_OK);
    // Free every other record, then create as many again.
    int freed = 0;
    vtl_status s = vtl_rec_first(SIMPLE_RECORD, task, VTL_OPEN_DB);
    // The index counts the records met, deleted ones included, so the first, third and so on are
    // freed: 32 of 63, or the only one of 1.
    for (int i = 0; s == VTL_OK; ++i) {
        if (i % 2 == 0) {
            ASSERT_EQ(vtl_rec_delete(task, VTL_OPEN_DB), VTL_OK);
            ++freed;
        }
        s = vtl_rec_next(task, VTL_OPEN_DB);
    }
    // SetUp gives no negative values, so the count of -5 at the end finds exactly these records.
    add(freed, -5);
    EXPECT_EQ(static_cast<int>(values_ascending().size()), n);
    EXPECT_EQ(vtl_db_check(task, VTL_OPEN_DB), VTL_OK);
    ASSERT_EQ(vtl_db_close(task), VTL_OK);
    EXPECT_EQ(file_size(), full_size);
    ASSERT_EQ(open_db(task), VTL_OK);
    const std::vector<int32_t> values = values_ascending();
    EXPECT_EQ(std::count(values.begin(), values.end(), -5), freed);
    EXPECT_EQ(vtl_db_check(task, VTL_OPEN_DB), VTL_OK);
}

TEST_P(Walks, CreatesDuringAWalkDoNotDisturbIt) {
    // New records go to free slots or new pages; the walk still meets
    // every record it started with.
    std::set<int32_t> met;
    SimpleBuffer b{};
    vtl_status s = vtl_rec_begin(SIMPLE_RECORD, task, VTL_OPEN_DB);
    while (s == VTL_OK) {
        ASSERT_EQ(vtl_rec_read(&b, task, VTL_OPEN_DB), VTL_OK);
        // Extras carry -1 and are left out, so the set holds only records the walk started with.
        if (b.int_col >= 0) met.insert(b.int_col);
        SimpleBuffer extra{-1, 0, {}};
        ASSERT_EQ(vtl_rec_create(SIMPLE_RECORD, &extra, task, VTL_OPEN_DB), VTL_OK);
        s = vtl_rec_advance(task, VTL_OPEN_DB);
    }
    EXPECT_EQ(s, VTL_END);
    EXPECT_EQ(static_cast<int>(met.size()), GetParam().records);
    // One extra is created per step, so twice the number of records also means that the walk took
    // one step per original record and none for an extra.
    EXPECT_EQ(static_cast<int>(values_ascending().size()), 2 * GetParam().records);
}

TEST_P(Walks, AWalkBegunAfterEachDeleteMeetsTheNextRecordPastTheEmptiedPages) {
    // Deleting from the front (or the back) and beginning again each time
    // leaves a growing run of emptied pages that every new walk passes.
    for (bool up : {true, false}) {
        SCOPED_TRACE(up ? "first" : "begin");
        std::vector<int32_t> met;
        SimpleBuffer b{};
        for (;;) {
            if (up && met.size() == all().size() / 2) break;  // leave the rest to begin
            const vtl_status s = up ? vtl_rec_first(SIMPLE_RECORD, task, VTL_OPEN_DB)
                                    : vtl_rec_begin(SIMPLE_RECORD, task, VTL_OPEN_DB);
            if (s == VTL_END) break;
            ASSERT_EQ(s, VTL_OK);
            ASSERT_EQ(vtl_rec_read(&b, task, VTL_OPEN_DB), VTL_OK);
            met.push_back(b.int_col);
            ASSERT_EQ(vtl_rec_delete(task, VTL_OPEN_DB), VTL_OK);
        }
        std::vector<int32_t> expected = all();
        if (up) {
            expected.resize(expected.size() / 2);
        } else {
            expected.erase(expected.begin(), expected.begin() + expected.size() / 2);
            std::reverse(expected.begin(), expected.end());
        }
        EXPECT_EQ(met, expected);
    }
    EXPECT_EQ(vtl_rec_first(SIMPLE_RECORD, task, VTL_OPEN_DB), VTL_END);
    EXPECT_EQ(vtl_db_check(task, VTL_OPEN_DB), VTL_OK);
}

TEST_P(Walks, PagesADeleteWalkEmptiesFromTheEndAreNeverWritten) {
    // Committed pages that change go into the log when a small cache lets
    // them go; emptied from the end, they are cut from the session instead.
    ASSERT_EQ(vtl_db_commit(task, VTL_OPEN_DB), VTL_OK);
    vtl_status s = vtl_rec_begin(SIMPLE_RECORD, task, VTL_OPEN_DB);
    for (; s == VTL_OK; s = vtl_rec_advance(task, VTL_OPEN_DB)) {
        ASSERT_EQ(vtl_rec_delete(task, VTL_OPEN_DB), VTL_OK);
    }
    EXPECT_EQ(s, VTL_END);
    const std::string log = db_file() + "-journal";
    EXPECT_FALSE(std::filesystem::exists(log) && std::filesystem::file_size(log) > 48)
        << std::filesystem::file_size(log) << " bytes of log";
    ASSERT_EQ(vtl_db_commit(task, VTL_OPEN_DB), VTL_OK);
    ASSERT_EQ(vtl_db_close(task), VTL_OK);
    EXPECT_EQ(file_size(), 1024u);
}

TEST_P(Walks, PagesEmptiedFromTheEndAndGrownBackHoldOnlyTheirNewRecords) {
    // The pages have images in the log (the rewrite, let go by a small
    // cache) when the delete walk cuts them; creates grow them back.
    const int n = GetParam().records;
    ASSERT_EQ(vtl_db_commit(task, VTL_OPEN_DB), VTL_OK);
    SimpleBuffer b{-2, 0, {}};
    vtl_status s = vtl_rec_first(SIMPLE_RECORD, task, VTL_OPEN_DB);
    for (; s == VTL_OK; s = vtl_rec_next(task, VTL_OPEN_DB)) {
        ASSERT_EQ(vtl_rec_write(&b, task, VTL_OPEN_DB), VTL_OK);
    }
    s = vtl_rec_begin(SIMPLE_RECORD, task, VTL_OPEN_DB);
    for (int i = 0; i < n / 2 && s == VTL_OK; ++i, s = vtl_rec_advance(task, VTL_OPEN_DB)) {
        ASSERT_EQ(vtl_rec_delete(task, VTL_OPEN_DB), VTL_OK);
    }
    add(n / 4, 7);
    std::vector<int32_t> expected(n - n / 2, -2);
    expected.insert(expected.end(), n / 4, 7);
    EXPECT_EQ(values_ascending(), expected);
    EXPECT_EQ(vtl_db_check(task, VTL_OPEN_DB), VTL_OK);
    ASSERT_EQ(vtl_db_commit(task, VTL_OPEN_DB), VTL_OK);
    ASSERT_EQ(vtl_db_close(task), VTL_OK);
    ASSERT_EQ(open_db(task), VTL_OK);
    EXPECT_EQ(values_ascending(), expected);
    EXPECT_EQ(vtl_db_check(task, VTL_OPEN_DB), VTL_OK);
}

constexpr size_t TINY = 4 * 1024;  // four frames: the walk, the insert point and two more

// A page holds 63 records: 62, 63 and 64 lie around the first page's end, and 127 is two full
// pages and one record more. The 5000 records need 80 pages against four frames, and 20000 need
// 318 against 64, so those walks cannot stay in the cache.
INSTANTIATE_TEST_SUITE_P(Sizes, Walks,
                         ::testing::Values(Shape{0, 0}, Shape{1, 0}, Shape{62, 0}, Shape{63, 0},
                                           Shape{64, 0}, Shape{127, 0}, Shape{5000, 0},
                                           Shape{1, TINY}, Shape{64, TINY}, Shape{5000, TINY},
                                           Shape{20000, 64 * 1024}),
                         [](const ::testing::TestParamInfo<Shape>& info) {
                             // Test names may hold only letters, digits and underscores and must
                             // differ within the suite, so the cache is part of the name, as in
                             // 5000_records_4k_cache.
                             return std::to_string(info.param.records) + "_records_" +
                                    (info.param.cache_budget == 0
                                         ? std::string("default_cache")
                                         : std::to_string(info.param.cache_budget / 1024) +
                                               "k_cache");
                         });

// 793 pages of 63 hold 49959 records, and the remaining 41 need one page more; the header page
// comes on top.
TEST_F(EngineTest, FiftyThousandRecordsFill794Pages) {
    open_empty();
    add(50000);
    ASSERT_EQ(vtl_db_close(task), VTL_OK);
    EXPECT_EQ(file_size(), (1 + 794) * 1024u);
}

// A walk's fast steps and the creates start from the task's slot: once its
// database is closed (or the task is), no step, read, write, delete or
// create reaches the old pages.
TEST_F(EngineTest, AWalkEndsWithItsDatabaseAndItsTask) {
    open_empty();
    add(100);
    SimpleBuffer b{};
    const auto calls = [&](vtl_task t) {
        return std::vector<vtl_status>{
            vtl_rec_next(t, VTL_OPEN_DB), vtl_rec_advance(t, VTL_OPEN_DB),
            vtl_rec_read(&b, t, VTL_OPEN_DB), vtl_rec_write(&b, t, VTL_OPEN_DB),
            vtl_rec_delete(t, VTL_OPEN_DB)};
    };
    const auto all = [](vtl_status s) { return std::vector<vtl_status>(5, s); };
    for (bool up : {true, false}) {
        SCOPED_TRACE(up ? "first/next" : "begin/advance");
        ASSERT_EQ(up ? vtl_rec_first(SIMPLE_RECORD, task, VTL_OPEN_DB)
                     : vtl_rec_begin(SIMPLE_RECORD, task, VTL_OPEN_DB),
                  VTL_OK);
        ASSERT_EQ(vtl_rec_write(&b, task, VTL_OPEN_DB), VTL_OK);  // the page is dirty
        ASSERT_EQ(vtl_rec_delete(task, VTL_OPEN_DB), VTL_OK);     // and noted as freed
        ASSERT_EQ(up ? vtl_rec_next(task, VTL_OPEN_DB) : vtl_rec_advance(task, VTL_OPEN_DB),
                  VTL_OK);
        ASSERT_EQ(vtl_rec_create(SIMPLE_RECORD, &b, task, VTL_OPEN_DB), VTL_OK);  // insert page
        EXPECT_EQ(vtl_rec_create(SIMPLE_RECORD, &b, task, 7), VTL_BAD_SELECTOR);
        EXPECT_EQ(vtl_rec_create(SIMPLE_RECORD + 1, &b, task, VTL_OPEN_DB), VTL_BAD_RECORD_TYPE);
        EXPECT_EQ(vtl_rec_create(SIMPLE_RECORD, nullptr, task, VTL_OPEN_DB), VTL_BAD_ARGUMENT);
        EXPECT_EQ(vtl_rec_delete(nullptr, VTL_OPEN_DB), VTL_BAD_HANDLE);
        // Another selector or a null handle is refused mid-walk.
        EXPECT_EQ(vtl_rec_next(task, 7), VTL_BAD_SELECTOR);
        EXPECT_EQ(vtl_rec_read(&b, task, 7), VTL_BAD_SELECTOR);
        EXPECT_EQ(vtl_rec_advance(nullptr, VTL_OPEN_DB), VTL_BAD_HANDLE);
        EXPECT_EQ(vtl_rec_read(nullptr, task, VTL_OPEN_DB), VTL_BAD_ARGUMENT);
        EXPECT_EQ(vtl_rec_write(nullptr, task, VTL_OPEN_DB), VTL_BAD_ARGUMENT);
        ASSERT_EQ(vtl_db_close(task), VTL_OK);
        EXPECT_EQ(calls(task), all(VTL_NO_DB));
        EXPECT_EQ(vtl_rec_create(SIMPLE_RECORD, &b, task, VTL_OPEN_DB), VTL_NO_DB);
        ASSERT_EQ(open_db(task), VTL_OK);
        EXPECT_EQ(calls(task), all(VTL_NO_CURRENT));
    }
    ASSERT_EQ(vtl_rec_first(SIMPLE_RECORD, task, VTL_OPEN_DB), VTL_OK);
    const vtl_task closed = task;
    ASSERT_EQ(vtl_task_close(closed), VTL_OK);
    EXPECT_EQ(calls(closed), all(VTL_BAD_HANDLE));
    EXPECT_EQ(vtl_rec_create(SIMPLE_RECORD, &b, closed, VTL_OPEN_DB), VTL_BAD_HANDLE);
    // A new task in the same slot starts with no walk and no insert page.
    ASSERT_EQ(vtl_task_open(&task), VTL_OK);
    EXPECT_EQ(calls(task), all(VTL_NO_DB));
    EXPECT_EQ(vtl_rec_create(SIMPLE_RECORD, &b, task, VTL_OPEN_DB), VTL_NO_DB);
    EXPECT_EQ(calls(closed), all(VTL_BAD_HANDLE));
}

// The page sets' searches against a plain set of the same members, over
// sizes that give the summaries one, two and three levels, with members
// added and removed in the orders a session makes: a load that fills page
// after page, deletes scattered below it, sets that grow as they go, and
// runs of members (pages known empty) that a walk passes in one search.
struct BitsetCase {
    const char* name;
    uint32_t size;        // bits made room for at the start
    uint32_t highest;     // members lie below it
    uint32_t step;        // every step-th number becomes a member...
    uint32_t drop_every;  // ...and every drop_every-th of those leaves again
};

class PageSets : public ::testing::TestWithParam<BitsetCase> {};

TEST_P(PageSets, SearchesFindTheNearestMemberOrGapFromAnyPoint) {
    const BitsetCase& c = GetParam();
    vtl::Bitset bits;
    bits.resize(c.size);
    std::vector<uint32_t> members;
    for (uint32_t i = 0; i < c.highest; i += c.step) {
        bits.set(i);
        members.push_back(i);
    }
    std::vector<uint32_t> dropped;
    for (size_t n = 0; n < members.size(); ++n) {
        if (c.drop_every != 0 && n % c.drop_every == 0) {
            bits.reset(members[n]);
            dropped.push_back(members[n]);
        }
    }
    const uint64_t capacity = bits.capacity();
    // The model: membership, and from one pass each way the nearest member
    // and gap at or past every number; from the capacity on every number
    // is a gap.
    std::vector<char> member(capacity, 0);
    for (uint32_t m : members) member[m] = 1;
    for (uint32_t m : dropped) member[m] = 0;
    std::vector<uint32_t> next_member(capacity + 1, UINT32_MAX);
    std::vector<uint64_t> next_gap(capacity + 1, capacity);
    for (uint64_t p = capacity; p-- > 0;) {
        next_member[p] = member[p] ? static_cast<uint32_t>(p) : next_member[p + 1];
        next_gap[p] = member[p] ? next_gap[p + 1] : p;
    }
    std::vector<uint32_t> previous_gap(capacity, UINT32_MAX);
    for (uint64_t p = 0; p < capacity; ++p) {
        previous_gap[p] = !member[p] ? static_cast<uint32_t>(p)
                          : p == 0   ? UINT32_MAX
                                     : previous_gap[p - 1];
    }
    // Members and the holes left among them, with the numbers either side
    // (a few thousand of each at most), numbers spread over the whole set,
    // the word and summary boundaries, and past the end.
    std::set<uint32_t> probes = {0,
                                 1,
                                 63,
                                 64,
                                 65,
                                 4095,
                                 4096,
                                 4097,
                                 262143,
                                 262144,
                                 c.highest,
                                 c.highest + 1,
                                 static_cast<uint32_t>(capacity)};
    const auto around = [&](uint32_t m) {
        probes.insert(m);
        probes.insert(m + 1);
        if (m > 0) probes.insert(m - 1);
    };
    const size_t stride = std::max<size_t>(1, members.size() / 2000);
    for (size_t n = 0; n < members.size(); n += stride) around(members[n]);
    for (uint32_t m : dropped) around(m);
    for (uint64_t p = 0; p <= capacity; p += std::max<uint64_t>(1, capacity / 2000)) {
        around(static_cast<uint32_t>(p));
    }
    for (uint32_t from : probes) {
        const bool inside = from < capacity;
        ASSERT_EQ(bits.next_set(from), inside ? next_member[from] : UINT32_MAX) << "from " << from;
        ASSERT_EQ(bits.test(from), inside && member[from]) << "at " << from;
        ASSERT_EQ(bits.next_clear(from), inside ? next_gap[from] : from) << "gap from " << from;
        ASSERT_EQ(bits.prev_clear(from), inside ? previous_gap[from] : from)
            << "gap down from " << from;
    }
}

TEST_P(PageSets, AFillThatEmptiesEachMemberInTurnMeetsTheNextOne) {
    // What a load does: the insert point's page leaves the set when full,
    // the search goes on from it.
    const BitsetCase& c = GetParam();
    vtl::Bitset bits;
    bits.resize(c.size);
    std::vector<uint32_t> members;
    for (uint32_t i = 0; i < c.highest; i += c.step) {
        bits.set(i);
        members.push_back(i);
    }
    uint32_t from = 0;
    for (uint32_t m : members) {
        ASSERT_EQ(bits.next_set(from), m);
        bits.reset(m);
        from = m;
    }
    EXPECT_EQ(bits.next_set(0), UINT32_MAX);
}

INSTANTIATE_TEST_SUITE_P(
    Shapes, PageSets,
    ::testing::Values(BitsetCase{"one_word", 64, 64, 7, 3},
                      BitsetCase{"sparse", 64, 300000, 9973, 2},
                      BitsetCase{"dense", 5000, 5000, 1, 5},
                      BitsetCase{"grown_from_nothing", 0, 300000, 61, 4},
                      BitsetCase{"three_levels", 300000, 300000, 4096, 0},
                      BitsetCase{"one_member_high", 64, 270001, 270000, 0},
                      BitsetCase{"every_bit", 270000, 270000, 1, 0},
                      BitsetCase{"every_bit_but_a_few", 300000, 300000, 1, 99991},
                      BitsetCase{"full_words_to_a_ragged_end", 4100, 4100, 1, 4097}),
    [](const ::testing::TestParamInfo<BitsetCase>& info) { return info.param.name; });

TEST(PageSetsGrowth, MembersStayFoundAcrossGrowth) {
    vtl::Bitset bits;
    bits.resize(64);
    bits.set(5);
    bits.set(100000);  // grows the set and adds summary levels
    bits.resize(1000000);
    EXPECT_EQ(bits.next_set(0), 5u);
    EXPECT_EQ(bits.next_set(6), 100000u);
    EXPECT_EQ(bits.next_set(100001), UINT32_MAX);
    bits.reset(5);
    bits.reset(100000);
    EXPECT_EQ(bits.next_set(0), UINT32_MAX);
    bits.set_inside(999999);
    EXPECT_EQ(bits.next_set(0), 999999u);
}

}  // namespace
}  // namespace engine_test
