// The benchmark's workload and the model of database contents that the
// reliability tests check against, all through the engine's C API.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "vtl.h"

namespace vtl_test {

// The records of a database as a multiset of int_col values.
using Contents = std::map<int32_t, int64_t>;

std::string describe(const Contents& contents);

// A TFS, a task and the database lumo71_db opened from the program's own
// dictionary.  close() releases whatever is up, ignoring failures, as the
// benchmark's cleanup does; its status is that of vtl_db_close.
struct Engine {
    vtl_tfs tfs = nullptr;
    vtl_task task = nullptr;

    vtl_status open();
    vtl_status close();
};

// Walks every record with first/next and reads it.  On a status other
// than 0 or VTL_END, returns it and leaves `contents` as far as it got.
vtl_status read_contents(vtl_task task, Contents* contents);

// Opens lumo71_db, checks it whole and reads it, all expected to succeed
// (a failure is a test failure), and closes it.
Contents contents_on_disk();

// A session of the workload: what it does once the database is open.
struct Workload {
    int32_t records = 50000;   // added with int_col 1, updated to 2
    int32_t delete_every = 1;  // the delete walk deletes each n-th record (1: all)
    // Keeps the committed records rather than initialising: the session
    // adds `records` records with int_col 1, adds 1,000 to every odd value
    // it walks, then deletes every record whose value is a multiple of 5
    // (delete_every unused), so that its commit rewrites committed pages in
    // place, frees slots in them and appends pages.
    bool keeps_committed = false;
    // Commits with vtl_db_commit after each phase, and once in the middle
    // of the walk that updates, so that the session has several commits
    // before its close.
    bool commits = false;
};

// Where a session got to: the model of the database after the last engine
// call that succeeded, and, when a call failed, the model had it succeeded
// too (a failed call may or may not have taken effect).
struct Progress {
    Contents done;
    // The state of the session's last successful vtl_db_commit, or the one
    // it started from.
    Contents committed;
    Contents if_failed_call_took_effect;
    vtl_status failure = VTL_OK;
    const char* failed_step = "";
};

// Initialises the open database, which holds `before`, and runs the
// workload over it, stopping at the first failing call.
Progress run_workload(vtl_task task, const Workload& workload, const Contents& before);

// What the workload leaves when it completes over `before`.
Contents workload_result(const Workload& workload, const Contents& before = {});

// Opens, empties, stores `values` (then deletes each n-th one walked, when
// `delete_every` > 0) and closes: a committed state to start from.
vtl_status commit_contents(const std::vector<int32_t>& values, int32_t delete_every,
                           Contents* committed);

// A new lumo71_db holding `n` records of `value`, committed and closed (a
// failure is a test failure).
void commit_values(int32_t n, int32_t value);

}  // namespace vtl_test
