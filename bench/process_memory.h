// Resident memory of this process, for the peak of one run.
#ifndef BENCH_PROCESS_MEMORY_H
#define BENCH_PROCESS_MEMORY_H

#include <cstdint>

// Lowers the recorded peak to the present resident size, so that the next
// reading of the peak covers what follows only.  False where the system
// cannot do that; the peak then covers the whole process.
bool reset_peak_rss();

// Present and peak resident size in bytes; 0 where unknown.
uint64_t current_rss_bytes();
uint64_t peak_rss_bytes();

// The resident memory split by what backs it: anonymous pages (heap, stacks,
// private copies) and file pages (the program's code and libraries, and the
// pages of any file an engine maps).  Both 0 where unknown.
struct rss_split {
    uint64_t anon_bytes;
    uint64_t file_bytes;
};
rss_split current_rss_split();

#endif  // BENCH_PROCESS_MEMORY_H
