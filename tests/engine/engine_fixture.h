// A fixture for the engine's tests: a fresh folder of its own as the
// working directory (the engine's database folder), the TFS and one task,
// the dictionary image of lumo71_db, and small helpers over the C API.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "dictionary_image.h"
#include "temp_dir.h"
#include "testing_hooks.h"
#include "vtl.h"

namespace engine_test {

// The 8-byte buffer of a `simple` record.
struct SimpleBuffer {
    int32_t int_col;
    uint8_t sysnulls;
    uint8_t filler[3];
};
static_assert(sizeof(SimpleBuffer) == 8);

// A file's bytes, whole (the Windows runtime's copy_file cannot overwrite).
std::string read_file(const std::string& path);
void write_file(const std::string& path, const std::string& bytes);

class EngineTest : public ::testing::Test {
  protected:
    void SetUp() override;
    void TearDown() override;

    vtl_status open_db(vtl_task task);
    // Opens lumo71_db in the fixture's task and empties it.
    void open_empty();
    void add(int n, int32_t value = 1);
    // The int_col values met by a first/next walk.
    std::vector<int32_t> values_ascending();
    int64_t sum();
    std::string db_file() const { return dir.file("lumo71_db.d0"); }
    uint64_t file_size() const { return std::filesystem::file_size(db_file()); }

    temp_dir dir;
    std::filesystem::path previous_dir;
    std::vector<uint8_t> dictionary = dictionary_image();
    vtl_tfs tfs = nullptr;
    vtl_task task = nullptr;
};

}  // namespace engine_test
