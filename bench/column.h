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

// How much work one durable unit holds.  Every column runs in both.
enum bench_scope {
    // One unit from open to close: nothing need be durable before the close
    // returns, everything must be after it.
    SCOPE_SESSION,
    // Every phase is durable when its end_phase returns.
    SCOPE_PHASE,
    SCOPE_COUNT
};

// Short names of the scopes, used in flags, benchmark names and charts.
extern const char* const SCOPE_NAMES[SCOPE_COUNT];

struct bench_column {
    const char* name;
    // How far a change survives a crash or a power loss in each scope;
    // printed in the header of every run.
    const char* durability[SCOPE_COUNT];
    // Opens a new, empty store inside the empty folder `dir`, sized for
    // `records` records where the engine needs to be told, and sets it up
    // for `scope`.
    bool (*open)(const char* dir, uint64_t records, bench_scope scope, void** session,
                 bench_error* error);
    // Stores `records` new records whose int_col is 1.
    bool (*add)(void* session, uint64_t records, bench_error* error);
    // Walks every record, summing int_col; `seen` counts the records met.
    bool (*scan)(void* session, int64_t* sum, uint64_t* seen, bench_error* error);
    // Walks every record and writes it back with int_col one higher.
    bool (*update)(void* session, uint64_t* seen, bench_error* error);
    // Walks every record and deletes it.
    bool (*remove_all)(void* session, uint64_t* seen, bench_error* error);
    // Timed with the phase it follows: in the phase scope, makes the phase's
    // changes durable (a commit, a synced batch, a close and reopen); in the
    // session scope, does nothing.
    bool (*end_phase)(void* session, bench_error* error);
    // Untimed check after the delete phase: counts the records that a fresh
    // walk still meets and runs any integrity check the engine has.
    bool (*verify_empty)(void* session, uint64_t* remaining, bench_error* error);
    // Makes every change durable where the scope left that to the close,
    // closes the store and frees the session.  Called once for every
    // successful open, also after a failed phase.
    bool (*close)(void* session, bench_error* error);
};

extern const bench_column MEMORY_COLUMN;
extern const bench_column SQLITE_COLUMN;
extern const bench_column LMDB_COLUMN;
extern const bench_column LMDB_WM_COLUMN;
extern const bench_column IO_FLOOR_COLUMN;
extern const bench_column LEVELDB_COLUMN;
extern const bench_column ROCKSDB_COLUMN;
extern const bench_column TKRZW_COLUMN;
#if defined(BENCH_HAVE_VTL)
extern const bench_column VTL_COLUMN;
#endif

#endif  // BENCH_COLUMN_H
