/*
 * Gives each test a running engine in a folder of its own and helpers that work through the C API.
 * SetUp enters the folder before it starts the TFS and opens the task that the helpers share. The
 * record helpers need a database open in that task, so open_db or open_empty comes first. TearDown
 * resets what is process-wide, because the next test may run in the same process.
 */
#include "engine_fixture.h"

#include <fstream>
#include <iterator>

namespace engine_test {
std::string read_file(const std::string& path) {
    std::ifstream f(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
}

void write_file(const std::string& path, const std::string& bytes) {
    std::ofstream f(path, std::ios::binary | std::ios::trunc);
    f.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

void EngineTest::SetUp() {
    previous_dir = std::filesystem::current_path();
    std::filesystem::current_path(dir.path);
    ASSERT_EQ(vtl_tfs_init(nullptr, nullptr, &tfs, VTL_TFS_STANDALONE), VTL_OK);
    ASSERT_EQ(vtl_task_open(&task), VTL_OK);
}

void EngineTest::TearDown() {
    // Stopping commits databases still open, so it comes before the working directory changes
    // back.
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
        // EXPECT and not ASSERT, which cannot be used in a function that returns a value.
        EXPECT_EQ(vtl_rec_read(&b, task, VTL_OPEN_DB), VTL_OK);
        values.push_back(b.int_col);
        s = vtl_rec_next(task, VTL_OPEN_DB);
    }
    EXPECT_EQ(s, VTL_END);
    return values;
}

int64_t EngineTest::sum() {
    // The total is 64 bits wide, so adding many int32_t values does not overflow it.
    int64_t total = 0;
    for (int32_t v : values_ascending()) total += v;
    return total;
}

}  // namespace engine_test
