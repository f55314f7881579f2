// holes.h - whether the engine's file seam tells holes from data here
// (wine answers no FSCTL_QUERY_ALLOCATED_RANGES, so every byte of a file is
// data to the seam there, holes and all), for the tests that link the
// engine.
#ifndef TEST_SUPPORT_HOLES_H
#define TEST_SUPPORT_HOLES_H

#include <cstdint>
#include <memory>
#include <string>

#include "allocated_bytes.h"
#include "file.h"

// Makes a file of 16 MiB holding 4 bytes at its start at `path` through
// the file seam, asks the seam where its data ends, and removes it.
inline bool seam_tells_holes(const std::string& path) {
    constexpr uint64_t SIZE = uint64_t{16} << 20;
    std::unique_ptr<vtl::File> file;
    if (vtl::os_file_system().recreate(path, &file) != VTL_OK) return false;
    uint64_t data = 0;
    uint64_t hole = 0;
    const bool told = file->write_at(0, "data", 4) == VTL_OK && file->truncate(SIZE) == VTL_OK &&
                      file->next_data(0, &data, &hole) == VTL_OK && hole < SIZE;
    file.reset();
    vtl::os_file_system().remove(path);
    return told;
}

#endif  // TEST_SUPPORT_HOLES_H
