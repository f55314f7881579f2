// Records and walks: both orders meet every record once, writes keep the
// walk, deletes in the middle of a walk, reuse of freed slots, and all of
// it again with a cache so small that pages are evicted all the time.
#include <algorithm>
#include <numeric>
#include <set>

#include "engine_fixture.h"

namespace engine_test {
namespace {

struct Shape {
    int records;
    size_t cache_budget;  // 0: the default
};

void PrintTo(const Shape& shape, std::ostream* os) {
    *os << shape.records << " records, cache " << shape.cache_budget;
}

class Walks : public EngineTest, public ::testing::WithParamInterface<Shape> {
  protected:
    void SetUp() override {
        EngineTest::SetUp();
        vtl::set_page_cache_budget(GetParam().cache_budget);
        open_empty();
        SimpleBuffer b{};
        for (int i = 0; i < GetParam().records; ++i) {
            b.int_col = i;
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
    EXPECT_EQ(values_ascending(), expected);
}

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
        EXPECT_EQ(met, static_cast<int>(before.size()));
        const std::vector<int32_t> after = values_ascending();
        EXPECT_EQ(std::set<int32_t>(after.begin(), after.end()), kept);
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
    ASSERT_EQ(vtl_db_close(task), VTL_OK);
    const uint64_t full_size = file_size();
    ASSERT_EQ(open_db(task), VTL_OK);
    // Free every other record, then create as many again.
    int freed = 0;
    vtl_status s = vtl_rec_first(SIMPLE_RECORD, task, VTL_OPEN_DB);
    for (int i = 0; s == VTL_OK; ++i) {
        if (i % 2 == 0) {
            ASSERT_EQ(vtl_rec_delete(task, VTL_OPEN_DB), VTL_OK);
            ++freed;
        }
        s = vtl_rec_next(task, VTL_OPEN_DB);
    }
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
        if (b.int_col >= 0) met.insert(b.int_col);
        SimpleBuffer extra{-1, 0, {}};
        ASSERT_EQ(vtl_rec_create(SIMPLE_RECORD, &extra, task, VTL_OPEN_DB), VTL_OK);
        s = vtl_rec_advance(task, VTL_OPEN_DB);
    }
    EXPECT_EQ(s, VTL_END);
    EXPECT_EQ(static_cast<int>(met.size()), GetParam().records);
    EXPECT_EQ(static_cast<int>(values_ascending().size()), 2 * GetParam().records);
}

constexpr size_t TINY = 4 * 1024;  // four frames: the walk, the insert point and two more

INSTANTIATE_TEST_SUITE_P(Sizes, Walks,
                         ::testing::Values(Shape{0, 0}, Shape{1, 0}, Shape{62, 0}, Shape{63, 0},
                                           Shape{64, 0}, Shape{127, 0}, Shape{5000, 0},
                                           Shape{1, TINY}, Shape{64, TINY}, Shape{5000, TINY},
                                           Shape{20000, 64 * 1024}),
                         [](const ::testing::TestParamInfo<Shape>& info) {
                             return std::to_string(info.param.records) + "_records_" +
                                    (info.param.cache_budget == 0
                                         ? std::string("default_cache")
                                         : std::to_string(info.param.cache_budget / 1024) +
                                               "k_cache");
                         });

TEST_F(EngineTest, FiftyThousandRecordsFill794Pages) {
    open_empty();
    add(50000);
    ASSERT_EQ(vtl_db_close(task), VTL_OK);
    EXPECT_EQ(file_size(), (1 + 794) * 1024u);
}

}  // namespace
}  // namespace engine_test
