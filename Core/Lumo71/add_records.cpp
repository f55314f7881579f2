// The add phase: stores RECORD_COUNT simple records with int_col 1.
#include "lumo71.h"

vtl_status add_records(vtl_task task) {
    simple record{};
    const uint64_t start = vtl_clock_ns();
    for (int32_t count = 0; count < RECORD_COUNT; ++count) {
        // Set before every call: the engine owns the buffer while it works.
        record.int_col = 1;
        const vtl_status status = vtl_rec_create(SIMPLE_RECORD, &record, task, VTL_OPEN_DB);
        if (status != 0) {
            report_status_error(CREATE_ERROR, status);
            return status;
        }
    }
    const uint64_t end = vtl_clock_ns();
    print_elapsed(ADD_LABEL, start, end);
    return 0;
}
