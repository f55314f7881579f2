// Saved images of an in-memory disk, so that each run of a loop starts
// from the same committed database.
#pragma once

#include <map>
#include <string>
#include <vector>

#include "crash_file_system.h"

namespace vtl_test {

using DiskImage = std::map<std::string, std::vector<uint8_t>>;

inline DiskImage save_disk(const CrashFileSystem& disk) {
    DiskImage saved;
    for (const std::string& path : disk.paths()) disk.image(path, &saved[path]);
    return saved;
}

inline void load_disk(CrashFileSystem& disk, const DiskImage& saved) {
    for (const auto& [path, bytes] : saved) disk.set_image(path, bytes);
}

}  // namespace vtl_test
