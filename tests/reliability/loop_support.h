// What the fault loop and the crash loop share: the committed database they
// start from, the choice of the operations to strike at, and the check
// after each strike.
#pragma once

#include <cstdint>
#include <vector>

#include "disk_image.h"
#include "file.h"
#include "workload.h"

namespace vtl_test {

// A database committed by an earlier session: records with int_col values
// 3 to 99 (never the workload's 1 or 2), with every fourth deleted so that
// its pages have free slots.
struct Start {
    DiskImage disk;
    Contents contents;
};
const Start& committed_start();

// The page cache budget that makes every phase evict (32 pages).
constexpr size_t SMALL_CACHE = 32 * 1024;

// The operations 1..n to strike at: all of them when n <= max_runs, else
// 1, n and a seeded walk between with steps averaging n / max_runs; the
// seed and the step are printed.
std::vector<uint64_t> strike_points(uint64_t n, uint64_t max_runs, uint32_t seed);

// Opens the database through `fs`, requires that the open succeeds and the
// integrity check passes, and reads the records.
void reopen_and_read(vtl::FileSystem& fs, Contents* contents);

}  // namespace vtl_test
