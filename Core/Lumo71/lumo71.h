// lumo71.h - the steps of the Lumo71 benchmark and the record buffer that
// they exchange with the engine.
//
// Every step returns an engine status: 0 for success, otherwise the status
// of the engine call that failed, unchanged.  A step that examines a failing
// call reports it on standard error before it returns.
#ifndef LUMO71_H
#define LUMO71_H

#include <array>
#include <cstddef>
#include <cstdint>

#include "vtl.h"

// The number of records that the add phase creates.  The phase labels name
// "50,000" as fixed text; they are not formatted from this value.
constexpr int32_t RECORD_COUNT = 50000;

// One `simple` record as the engine hands it to and from the program: the
// fields alone, each at its stored offset less 10 (the stored record's
// leading part belongs to the engine).
struct simple {
    int32_t int_col;
    char sysnulls_;
    char filler_[3];
};
static_assert(sizeof(simple) == 8);
static_assert(offsetof(simple, int_col) == 0);
static_assert(offsetof(simple, sysnulls_) == 4);

// The dictionary of lumo71_db: one file, one record type, two fields.
constexpr int32_t DICTIONARY_LENGTH = 424;
extern const std::array<uint8_t, DICTIONARY_LENGTH> embedded_dictionary;

// Timing labels: each spans 48 columns at 8-column tab stops, so that every
// figure starts in column 49.
constexpr char PREPARE_LABEL[] = "Preparing a new database:\t\t\t";
constexpr char ADD_LABEL[] = "Add 50,000 records:\t\t\t\t";
constexpr char SCAN_LABEL[] = "Scanning, reading, summing 50,000 records:\t";
constexpr char UPDATE_LABEL[] = "Updating 50,000 records:\t\t\t";
constexpr char DELETE_LABEL[] = "Deleting 50,000 records:\t\t\t";
constexpr char CLEANUP_LABEL[] = "Cleanup:\t\t\t\t\t";

// Status error formats: the engine's label and detail texts fill the two
// conversions.
constexpr char TFS_INIT_ERROR[] = "Error initializing the TFS (%s - %s)\n";
constexpr char TASK_OPEN_ERROR[] = "Error opening the VTL task (%s - %s)\n";
constexpr char DB_OPEN_ERROR[] = "Error opening the lumo71 database (%s - %s)\n";
constexpr char DB_INITIALIZE_ERROR[] = "Error initializing the lumo71 database (%s - %s)\n";
constexpr char CREATE_ERROR[] = "Error adding a simple record to the lumo71 database (%s - %s)\n";
constexpr char READ_ERROR[] = "Error reading a simple record from the lumo71 database (%s - %s)\n";
constexpr char WRITE_ERROR[] =
    "Error updating a simple record from the lumo71 database (%s - %s)\n";
constexpr char DELETE_ERROR[] =
    "Error deleting a simple record from the lumo71 database (%s - %s)\n";
constexpr char DB_CLOSE_ERROR[] = "Error closing the lumo71 database (%s - %s)\n";

// Writes "<label><milliseconds> millisecs\n" to standard output; the
// milliseconds are (end - start) modulo 2^64, divided by 10^6, truncated.
void print_elapsed(const char* label, uint64_t start, uint64_t end);

// Writes one status error line to standard error: `format` with the
// engine's label and detail texts for `status`.
void report_status_error(const char* format, vtl_status status);

// Starts the TFS, opens a task and lumo71_db and empties the database.  The
// engine stores the handles; a handle that it did not store stays as it was.
vtl_status prepare_database(vtl_tfs* tfs, vtl_task* task);

// Closes the database and the task (when there is a task) and stops the
// TFS; prints the cleanup time.  Returns the database close's status (0
// without a task) unreported: the close commits the run's work, and only a
// run that got there without a failure has work to lose.  The task close's
// and the TFS stop's statuses are ignored.
vtl_status cleanup_engine(vtl_tfs tfs, vtl_task task);

// The timed phases over the records of type simple.
vtl_status add_records(vtl_task task);
vtl_status scan_records(vtl_task task);
vtl_status update_records(vtl_task task);
vtl_status delete_records(vtl_task task);

#endif  // LUMO71_H
