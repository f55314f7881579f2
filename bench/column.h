// One column of the comparison: an engine driven through the five phases of
// the workload.  Each column keeps its per-record loop inside its own
// functions, so that the runner's timing wraps whole phases and adds no call
// per record of its own.
#ifndef BENCH_COLUMN_H
#define BENCH_COLUMN_H

#include <cstdint>

struct bench_error {
    char text[512];
};

// Fills `error` from a printf format and returns false, so that a failing
// step can end with `return bench_fail(error, ...)`.
bool bench_fail(bench_error* error, const char* format, ...) __attribute__((format(printf, 2, 3)));

struct bench_column {
    const char* name;
    // How far a committed change survives a crash or a power loss; printed
    // in the header of every run.
    const char* durability;
    // Opens a new, empty store inside the empty folder `dir`, sized for
    // `records` records where the engine needs to be told.
    bool (*open)(const char* dir, uint64_t records, void** session, bench_error* error);
    // Stores `records` new records whose int_col is 1.
    bool (*add)(void* session, uint64_t records, bench_error* error);
    // Walks every record, summing int_col; `seen` counts the records met.
    bool (*scan)(void* session, int64_t* sum, uint64_t* seen, bench_error* error);
    // Walks every record and writes it back with int_col one higher.
    bool (*update)(void* session, uint64_t* seen, bench_error* error);
    // Walks every record and deletes it.
    bool (*remove_all)(void* session, uint64_t* seen, bench_error* error);
    // Untimed check after the delete phase: counts the records that a fresh
    // walk still meets and runs any integrity check the engine has.
    bool (*verify_empty)(void* session, uint64_t* remaining, bench_error* error);
    // Closes the store, with whatever flush the engine does at close, and
    // frees the session.  Called once for every successful open, also after
    // a failed phase.
    bool (*close)(void* session, bench_error* error);
};

extern const bench_column MEMORY_COLUMN;
extern const bench_column SQLITE_COLUMN;
extern const bench_column LMDB_COLUMN;
#if defined(BENCH_HAVE_VTL)
extern const bench_column VTL_COLUMN;
#endif

#endif  // BENCH_COLUMN_H
