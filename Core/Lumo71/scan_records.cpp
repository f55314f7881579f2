// The scan-and-sum phase: reads every simple record and sums int_col.
#include <cinttypes>
#include <cstdio>

#include "lumo71.h"

vtl_status scan_records(vtl_task task) {
    // The sum wraps modulo 2^64 and prints unsigned: a negative total shows
    // as 2^64 plus the total.
    uint64_t sum = 0;
    simple record{};
    const uint64_t start = vtl_clock_ns();
    vtl_status walk = vtl_rec_first(SIMPLE_RECORD, task, VTL_OPEN_DB);
    while (walk == 0) {
        const vtl_status status = vtl_rec_read(&record, task, VTL_OPEN_DB);
        if (status != 0) {
            report_status_error(READ_ERROR, status);
            return status;
        }
        sum += static_cast<uint64_t>(static_cast<int64_t>(record.int_col));
        walk = vtl_rec_next(task, VTL_OPEN_DB);
    }
    const uint64_t end = vtl_clock_ns();
    // A walk that stops on a failure ends the phase like a complete one; the
    // driver sees the status.
    if (walk == VTL_END) walk = 0;
    print_elapsed(SCAN_LABEL, start, end);
    printf("\tSum = %" PRIu64 "\n", sum);
    return walk;
}
