// vtl_clock_ns: nanoseconds that never go back, in the right unit.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <thread>

#include "vtl.h"

namespace {

TEST(Clock, NeverGoesBack) {
    uint64_t previous = vtl_clock_ns();
    for (int i = 0; i < 100000; ++i) {
        const uint64_t now = vtl_clock_ns();
        ASSERT_GE(now, previous) << "reading " << i;
        previous = now;
    }
}

TEST(Clock, CountsNanoseconds) {
    // A sleep lasts at least as long as asked; a clock in microseconds or
    // in ticks of another size would fall far outside these bounds.  The
    // upper bound is loose: shared machines stall.
    const uint64_t start = vtl_clock_ns();
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    const uint64_t elapsed = vtl_clock_ns() - start;
    EXPECT_GE(elapsed, 49'000'000u);
    EXPECT_LT(elapsed, 10'000'000'000u);
}

}  // namespace
