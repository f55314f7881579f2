#include "engine_fixture.h"

namespace engine_test {
namespace {

void put16(std::vector<uint8_t>& d, size_t at, uint16_t v) {
    d[at] = static_cast<uint8_t>(v);
    d[at + 1] = static_cast<uint8_t>(v >> 8);
}

void put_text(std::vector<uint8_t>& d, size_t at, const char* text) {
    std::memcpy(d.data() + at, text, std::strlen(text));
}

void put_field(std::vector<uint8_t>& d, size_t at, char type, uint16_t length, uint16_t open,
               uint16_t offset) {
    d[at] = 'n';
    d[at + 1] = static_cast<uint8_t>(type);
    put16(d, at + 2, length);
    put16(d, at + 4, open);
    put16(d, at + 6, open);
    put16(d, at + 14, offset);
    put16(d, at + 26, length);
    put16(d, at + 28, offset);
}

}  // namespace

std::vector<uint8_t> dictionary_image() {
    std::vector<uint8_t> d(424, 0);
    put_text(d, 0, "ACAL8");
    put16(d, 6, 1024);
    put16(d, 8, 1);
    put16(d, 10, 1);
    put16(d, 12, 2);
    put_text(d, 24, "lumo71_db.d0");
    put16(d, 304, 63);
    put16(d, 306, 16);
    put16(d, 308, 1024);
    put16(d, 314, 100);
    put16(d, 322, 15);
    put16(d, 324, 10);
    put16(d, 328, 2);
    put16(d, 332, 15);
    put_field(d, 334, 'i', 4, 0, 10);
    put_field(d, 366, 'c', 1, 1, 14);
    put_text(d, 398, "simple\nint_col\nsysnulls_\n");
    return d;
}

void EngineTest::SetUp() {
    previous_dir = std::filesystem::current_path();
    std::filesystem::current_path(dir.path);
    ASSERT_EQ(vtl_tfs_init(nullptr, nullptr, &tfs, VTL_TFS_STANDALONE), VTL_OK);
    ASSERT_EQ(vtl_task_open(&task), VTL_OK);
}

void EngineTest::TearDown() {
    vtl_tfs_term(tfs);
    vtl::use_file_system(nullptr);
    vtl::set_page_cache_budget(0);
    std::filesystem::current_path(previous_dir);
}

vtl_status EngineTest::open_db(vtl_task t) {
    return vtl_db_open("lumo71_db", "x", dictionary.data(), static_cast<int32_t>(dictionary.size()),
                       t);
}

void EngineTest::open_empty() {
    ASSERT_EQ(open_db(task), VTL_OK);
    ASSERT_EQ(vtl_db_initialize(task, VTL_OPEN_DB), VTL_OK);
}

void EngineTest::add(int n, int32_t value) {
    SimpleBuffer b{};
    for (int i = 0; i < n; ++i) {
        b.int_col = value;
        ASSERT_EQ(vtl_rec_create(SIMPLE_RECORD, &b, task, VTL_OPEN_DB), VTL_OK) << i;
    }
}

std::vector<int32_t> EngineTest::values_ascending() {
    std::vector<int32_t> values;
    SimpleBuffer b{};
    vtl_status s = vtl_rec_first(SIMPLE_RECORD, task, VTL_OPEN_DB);
    while (s == VTL_OK) {
        EXPECT_EQ(vtl_rec_read(&b, task, VTL_OPEN_DB), VTL_OK);
        values.push_back(b.int_col);
        s = vtl_rec_next(task, VTL_OPEN_DB);
    }
    EXPECT_EQ(s, VTL_END);
    return values;
}

int64_t EngineTest::sum() {
    int64_t total = 0;
    for (int32_t v : values_ascending()) total += v;
    return total;
}

}  // namespace engine_test
