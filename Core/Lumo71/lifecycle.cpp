// Bringing the engine up to an open, empty lumo71_db and taking it down.
#include <cstdio>

#include "lumo71.h"

vtl_status prepare_database(vtl_tfs* tfs, vtl_task* task) {
    const uint64_t start = vtl_clock_ns();

    vtl_status status = vtl_tfs_init(nullptr, nullptr, tfs, VTL_TFS_STANDALONE);
    if (status != 0) {
        report_status_error(TFS_INIT_ERROR, status);
        return status;
    }
    status = vtl_task_open(task);
    if (status != 0) {
        report_status_error(TASK_OPEN_ERROR, status);
        return status;
    }
    status = vtl_db_open("lumo71_db", "x", embedded_dictionary.data(), DICTIONARY_LENGTH, *task);
    if (status != 0) {
        report_status_error(DB_OPEN_ERROR, status);
        return status;
    }
    status = vtl_db_initialize(*task, VTL_OPEN_DB);
    if (status != 0) {
        report_status_error(DB_INITIALIZE_ERROR, status);
        return status;
    }

    const uint64_t end = vtl_clock_ns();
    fputs("Initializing with STANDALONE configuration\n", stdout);
    print_elapsed(PREPARE_LABEL, start, end);
    fputs("\tOne, simple record type.\n", stdout);
    fputs("\tDisk-based\n", stdout);
    fputs("\tOpened exclusively\n", stdout);
    return 0;
}

vtl_status cleanup_engine(vtl_tfs tfs, vtl_task task) {
    const uint64_t start = vtl_clock_ns();
    // The database is closed whenever there is a task, also after a failed
    // open: the engine takes that as a no-op.  The close commits the run,
    // so its status goes back to the caller, who alone knows whether the
    // run had anything to commit; the later statuses are of no use, as
    // there is nothing left to undo.
    vtl_status closed = 0;
    if (task != nullptr) {
        closed = vtl_db_close(task);
        vtl_task_close(task);
    }
    vtl_tfs_term(tfs);
    const uint64_t end = vtl_clock_ns();
    print_elapsed(CLEANUP_LABEL, start, end);
    return closed;
}
