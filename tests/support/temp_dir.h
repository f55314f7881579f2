// temp_dir.h - a fresh directory of its own for each test, removed with
// everything in it when the test ends.
#ifndef TEST_SUPPORT_TEMP_DIR_H
#define TEST_SUPPORT_TEMP_DIR_H

#include <filesystem>
#include <string>

struct temp_dir {
    std::filesystem::path path;

    temp_dir();
    ~temp_dir();
    temp_dir(const temp_dir&) = delete;
    temp_dir& operator=(const temp_dir&) = delete;

    std::string file(const std::string& name) const { return (path / name).string(); }
};

#endif  // TEST_SUPPORT_TEMP_DIR_H
