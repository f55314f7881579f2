// Lumo71: times the basic record operations of the VTL engine on one small
// disk-based database.  Takes no arguments; reads one character at the end.
#include <cstdio>

#include "lumo71.h"

namespace {

constexpr char BANNER[] =
    "\n"
    "Lumo71 Example\n"
    "Vantrel Database Manager 11.0.1 Build 551 [3-20-2012] http://www.vantrel.example\n"
    "Copyright (c) 2012 Vantrel Software. All rights reserved.\n"
    "\n";

constexpr char PROMPT[] = "\nPress Enter to terminate";

// The report is what a run is for: one that could not be written in full
// (a full disk, a closed pipe) makes the run a failed one, said on the
// other stream.
int with_report_checked(int exit_status) {
    if (fflush(stdout) == 0 && !ferror(stdout)) return exit_status;
    fputs("Lumo71: the report could not be written to standard output\n", stderr);
    return 1;
}

// Ends a run whose step failed: the step has reported its failure already.
// The close's status is not looked at: whatever the run did is not a whole
// run, and the failure that ended it has been told.
int abort_run(const char* abort_line, vtl_tfs tfs, vtl_task task) {
    fflush(stdout);
    fputs(abort_line, stderr);
    cleanup_engine(tfs, task);
    return with_report_checked(1);
}

}  // namespace

int main(void) {
    // Windows' C runtime buffers stderr when it is not a console, which would
    // put the failure lines after later output; they must appear at once.
    setvbuf(stderr, nullptr, _IONBF, 0);
    printf("%s", BANNER);

    vtl_tfs tfs = nullptr;
    vtl_task task = nullptr;
    if (prepare_database(&tfs, &task) != 0)
        return abort_run("Application is aborting due to initialization error\n", tfs, task);
    if (add_records(task) != 0)
        return abort_run("Application is aborting due to error adding records\n", tfs, task);
    if (scan_records(task) != 0)
        return abort_run("Application is aborting due to error reading records\n", tfs, task);
    if (update_records(task) != 0)
        return abort_run("Application is aborting due to error updating records\n", tfs, task);
    if (scan_records(task) != 0)
        return abort_run("Application is aborting due to error reading records\n", tfs, task);
    if (delete_records(task) != 0)
        return abort_run("Application is aborting due to error deleting records\n", tfs, task);
    // On a whole run the close commits its work: a close that failed has
    // lost it, so the run ends as a failed one, without the prompt.
    const vtl_status closed = cleanup_engine(tfs, task);
    if (closed != 0) {
        report_status_error(DB_CLOSE_ERROR, closed);
        return with_report_checked(1);
    }

    // No one waits for a prompt that could not be shown.
    fputs(PROMPT, stdout);
    if (with_report_checked(0) != 0) return 1;
    (void)getchar();
    return 0;
}
