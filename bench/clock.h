// The monotonic clock that times every phase.
#ifndef BENCH_CLOCK_H
#define BENCH_CLOCK_H

#include <time.h>

#include <cstdint>

inline uint64_t now_ns() {
    timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<uint64_t>(now.tv_sec) * 1000000000u + static_cast<uint64_t>(now.tv_nsec);
}

#endif  // BENCH_CLOCK_H
