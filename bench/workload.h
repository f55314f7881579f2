// The workload of the benchmark, run on one column in one scope: a fresh
// store, the five timed phases, the checks of every phase's result, and the
// close.
#ifndef BENCH_WORKLOAD_H
#define BENCH_WORKLOAD_H

#include <cstdint>

#include "column.h"
#include "process_memory.h"

enum bench_phase { PHASE_ADD, PHASE_SCAN, PHASE_UPDATE, PHASE_RESCAN, PHASE_DELETE, PHASE_COUNT };

// Short names of the phases, used in counter names and charts.
extern const char* const PHASE_NAMES[PHASE_COUNT];

struct workload_result {
    uint64_t records;
    // Each phase with its end_phase, so in the phase scope with its commit.
    uint64_t phase_ns[PHASE_COUNT];
    uint64_t open_ns;
    // The close, with the engine's flush to stable storage.
    uint64_t cleanup_ns;
    // What a user waits for: the open, every phase and the close (not the
    // untimed check after the delete phase).
    uint64_t session_ns;
    // What the close is measured against: writing as many bytes as the
    // closed store holds to a new file of the same folder, then one sync,
    // after an untimed pause as long as the open-to-close time (at most
    // 0.5 s), so that it does not follow the close's sync at once.
    uint64_t flush_floor_ns;
    // Phase scope only: what a phase's commit is measured against when the
    // phase changes every record (update, delete): writing as many bytes as
    // the store held after the add to a new file, then one sync, after the
    // same pause.
    uint64_t change_floor_ns;
    // When asked for (the scale case): the sequential write floor of the
    // add, writing as many bytes as the store's files held at most at the
    // end of a phase to a new file, then one sync, after the close.
    uint64_t write_floor_ns;
    uint64_t peak_file_bytes;
    // Bytes of every file in the store's folder.
    uint64_t file_bytes_after_add;
    uint64_t file_bytes_at_close;
    // Resident memory of the process when the run began, and its peak
    // during the run (the kernel's high-water mark).
    uint64_t start_rss_bytes;
    uint64_t peak_rss_bytes;
    // Anonymous and file-backed resident memory when the run began, and the
    // largest of each seen at the end of the open and of every phase.
    rss_split start_split;
    rss_split peak_split;
};

// Runs the workload over `records` records in `scope` in a new folder under
// `temp_root` and removes the folder afterwards; with `write_floor`, also
// measures write_floor_ns.  False, with the reason in `error`, when any
// engine call or any check of a phase's result failed.
bool run_workload(const bench_column* column, bench_scope scope, uint64_t records,
                  const char* temp_root, bool write_floor, workload_result* result,
                  bench_error* error);

#endif  // BENCH_WORKLOAD_H
