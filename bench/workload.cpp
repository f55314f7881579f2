#include "workload.h"

#include <cinttypes>
#include <cstdarg>
#include <cstdio>

#include "clock.h"
#include "process_memory.h"
#include "temp_folder.h"

const char* const PHASE_NAMES[PHASE_COUNT] = {"add", "scan", "update", "rescan", "delete"};

bool bench_fail(bench_error* error, const char* format, ...) {
    va_list arguments;
    va_start(arguments, format);
    std::vsnprintf(error->text, sizeof error->text, format, arguments);
    va_end(arguments);
    return false;
}

namespace {

bool check_count(const char* phase, uint64_t seen, uint64_t expected, bench_error* error) {
    if (seen == expected) return true;
    return bench_fail(error, "%s met %" PRIu64 " records, expected %" PRIu64, phase, seen,
                      expected);
}

bool check_sum(const char* phase, int64_t sum, int64_t expected, bench_error* error) {
    if (sum == expected) return true;
    return bench_fail(error, "%s summed int_col to %" PRId64 ", expected %" PRId64, phase, sum,
                      expected);
}

// The five phases and their checks, on an open store.  Nothing but the
// column's own calls lies between the two clock readings of a phase.
bool run_phases(const bench_column* column, void* session, uint64_t records, const char* folder,
                workload_result* result, bench_error* error) {
    int64_t expected = static_cast<int64_t>(records);
    uint64_t seen = 0;
    int64_t sum = 0;

    uint64_t start = now_ns();
    if (!column->add(session, records, error)) return false;
    result->phase_ns[PHASE_ADD] = now_ns() - start;
    result->file_bytes_after_add = folder_file_bytes(folder);

    start = now_ns();
    if (!column->scan(session, &sum, &seen, error)) return false;
    result->phase_ns[PHASE_SCAN] = now_ns() - start;
    if (!check_count("scan", seen, records, error) || !check_sum("scan", sum, expected, error))
        return false;

    start = now_ns();
    if (!column->update(session, &seen, error)) return false;
    result->phase_ns[PHASE_UPDATE] = now_ns() - start;
    if (!check_count("update", seen, records, error)) return false;

    start = now_ns();
    if (!column->scan(session, &sum, &seen, error)) return false;
    result->phase_ns[PHASE_RESCAN] = now_ns() - start;
    if (!check_count("rescan", seen, records, error) ||
        !check_sum("rescan", sum, 2 * expected, error))
        return false;

    start = now_ns();
    if (!column->remove_all(session, &seen, error)) return false;
    result->phase_ns[PHASE_DELETE] = now_ns() - start;
    if (!check_count("delete", seen, records, error)) return false;

    uint64_t remaining = 0;
    if (!column->verify_empty(session, &remaining, error)) return false;
    return check_count("walk after delete", remaining, 0, error);
}

}  // namespace

bool run_workload(const bench_column* column, uint64_t records, const char* temp_root,
                  workload_result* result, bench_error* error) {
    *result = workload_result{};
    result->records = records;
    char folder[4096];
    if (!make_temp_folder(temp_root, folder, sizeof folder))
        return bench_fail(error, "cannot create a folder under %s", temp_root);

    reset_peak_rss();
    result->start_rss_bytes = current_rss_bytes();

    void* session = nullptr;
    bool ok = column->open(folder, records, &session, error);
    if (ok) {
        ok = run_phases(column, session, records, folder, result, error);
        bench_error close_error;
        uint64_t start = now_ns();
        bool closed = column->close(session, &close_error);
        result->cleanup_ns = now_ns() - start;
        if (ok && !closed) ok = bench_fail(error, "close: %s", close_error.text);
        result->file_bytes_at_close = folder_file_bytes(folder);
        if (ok && result->file_bytes_at_close > 0)
            result->flush_floor_ns =
                time_write_and_sync(folder, "flush-floor", result->file_bytes_at_close);
    }
    result->peak_rss_bytes = peak_rss_bytes();

    if (!remove_temp_folder(folder) && ok) ok = bench_fail(error, "cannot remove %s", folder);
    return ok;
}
