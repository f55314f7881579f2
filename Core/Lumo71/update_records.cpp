// The update phase: adds 1 to every simple record's int_col in place.
#include "lumo71.h"

// Each pass reads the current record into one buffer, raises int_col and writes that buffer back
// before moving on; after add_records, 1 becomes 2. A failed read or write returns at once,
// without the timing line, leaving earlier records already changed.
vtl_status update_records(vtl_task task) {
    simple record{};
    const uint64_t start = vtl_clock_ns();
    vtl_status walk = vtl_rec_first(SIMPLE_RECORD, task, VTL_OPEN_DB);
    while (walk == 0) {
        vtl_status status = vtl_rec_read(&record, task, VTL_OPEN_DB);
        if (status != 0) {
            report_status_error(READ_ERROR, status);
            return status;
        }
        // 32-bit wrap-around: 2^31 - 1 becomes -2^31.
        record.int_col = static_cast<int32_t>(static_cast<uint32_t>(record.int_col) + 1u);
        // The buffer goes back whole, so sysnulls_ keeps the value just read.
        status = vtl_rec_write(&record, task, VTL_OPEN_DB);
        if (status != 0) {
            report_status_error(WRITE_ERROR, status);
            return status;
        }
        walk = vtl_rec_next(task, VTL_OPEN_DB);
    }
    const uint64_t end = vtl_clock_ns();
    // VTL_END is the normal way out; another status reaches the caller unreported, after the
    // timing line.
    if (walk == VTL_END) walk = 0;
    print_elapsed(UPDATE_LABEL, start, end);
    return walk;
}
