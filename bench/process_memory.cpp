/*
 * Reads this process's memory figures from Linux's /proc files and converts them from KiB to
 * bytes. Each query opens and scans the status file afresh, so figures from separate calls belong
 * to slightly different moments.
 */
#include "process_memory.h"

#include <sys/resource.h>

#include <cinttypes>
#include <cstdio>
#include <cstring>

namespace {

// Reads one "Name:   1234 kB" line of /proc/self/status.
uint64_t status_kib(const char* name) {
    FILE* status = std::fopen("/proc/self/status", "r");
    if (status == nullptr) return 0;
    char line[256];
    uint64_t kib = 0;
    size_t name_length = std::strlen(name);
    while (std::fgets(line, sizeof line, status) != nullptr) {
        // The colon check makes the name match whole, not just as a prefix. A missing line leaves
        // 0.
        if (std::strncmp(line, name, name_length) == 0 && line[name_length] == ':') {
            std::sscanf(line + name_length + 1, "%" SCNu64, &kib);
            break;
        }
    }
    std::fclose(status);
    return kib;
}

}  // namespace

bool reset_peak_rss() {
    // Writing 5 to clear_refs resets the peak resident size (Linux 4.0 on).
    FILE* clear_refs = std::fopen("/proc/self/clear_refs", "w");
    if (clear_refs == nullptr) return false;
    bool written = std::fputs("5", clear_refs) >= 0;
    return std::fclose(clear_refs) == 0 && written;
}

uint64_t current_rss_bytes() {
    return status_kib("VmRSS") * 1024;
}

rss_split current_rss_split() {
    return {status_kib("RssAnon") * 1024, status_kib("RssFile") * 1024};
}

uint64_t peak_rss_bytes() {
    uint64_t kib = status_kib("VmHWM");
    if (kib == 0) {
        struct rusage usage;
        // Fallback when VmHWM is missing; Linux gives ru_maxrss in KiB too, so both paths share
        // the conversion below.
        if (getrusage(RUSAGE_SELF, &usage) == 0) kib = static_cast<uint64_t>(usage.ru_maxrss);
    }
    return kib * 1024;
}
