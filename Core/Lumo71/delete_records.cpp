// The delete phase: removes every simple record, walking with the second
// traversal pair, which stays valid across the deletion of its current
// record.
#include "lumo71.h"

vtl_status delete_records(vtl_task task) {
    const uint64_t start = vtl_clock_ns();
    vtl_status walk = vtl_rec_begin(SIMPLE_RECORD, task, VTL_OPEN_DB);
    while (walk == 0) {
        const vtl_status status = vtl_rec_delete(task, VTL_OPEN_DB);
        if (status != 0) {
            report_status_error(DELETE_ERROR, status);
            return status;
        }
        walk = vtl_rec_advance(task, VTL_OPEN_DB);
    }
    const uint64_t end = vtl_clock_ns();
    if (walk == VTL_END) walk = 0;
    print_elapsed(DELETE_LABEL, start, end);
    return walk;
}
