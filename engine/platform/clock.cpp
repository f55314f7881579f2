// The platform-support library: a monotonic nanosecond clock that needs
// neither the TFS nor a task.
#include "vtl.h"

#if defined(_WIN32)
#include <windows.h>

extern "C" uint64_t vtl_clock_ns(void) {
    // The counter's frequency is fixed at boot; ask once.
    static const uint64_t frequency = [] {
        LARGE_INTEGER f;
        QueryPerformanceFrequency(&f);
        return static_cast<uint64_t>(f.QuadPart);
    }();
    LARGE_INTEGER now;
    QueryPerformanceCounter(&now);
    const uint64_t ticks = static_cast<uint64_t>(now.QuadPart);
    // Split the conversion so that ticks * 1e9 cannot overflow.
    const uint64_t seconds = ticks / frequency;
    const uint64_t rest = ticks % frequency;
    return seconds * 1000000000ull + rest * 1000000000ull / frequency;
}

#else
#include <time.h>

extern "C" uint64_t vtl_clock_ns(void) {
    timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<uint64_t>(now.tv_sec) * 1000000000ull + static_cast<uint64_t>(now.tv_nsec);
}
#endif
