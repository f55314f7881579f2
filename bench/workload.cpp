#include "workload.h"

#include <fcntl.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cinttypes>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "clock.h"
#include "temp_folder.h"

const char* const PHASE_NAMES[PHASE_COUNT] = {"add", "scan", "update", "rescan", "delete"};
const char* const SCOPE_NAMES[SCOPE_COUNT] = {"session", "phase"};

bool bench_fail(bench_error* error, const char* format, ...) {
    va_list arguments;
    va_start(arguments, format);
    std::vsnprintf(error->text, sizeof error->text, format, arguments);
    va_end(arguments);
    return false;
}

namespace {

// The longest untimed pause before the close's floor: long enough for the
// file system's journal to settle after the close's sync, short enough not to
// stretch the large runs.
constexpr uint64_t FLOOR_PAUSE_CAP_NS = 500'000'000;

void pause_ns(uint64_t ns) {
    timespec wait{static_cast<time_t>(ns / 1'000'000'000), static_cast<long>(ns % 1'000'000'000)};
    while (nanosleep(&wait, &wait) != 0 && errno == EINTR) {
    }
}

// Under `perf record --control fifo:CTL,ACK --delay=-1`, the environment
// names the two fifos (BENCH_PERF_CONTROL=CTL,ACK) and the phases to sample
// (BENCH_PERF_PHASES=scan,rescan): perf is switched on just before those
// phases' first clock reading and off after their second, so the profile
// holds them alone.  Without the variables nothing happens.
struct perf_control {
    int ctl = -1;
    int ack = -1;
    bool phase[PHASE_COUNT] = {};
};

perf_control open_perf_control() {
    perf_control control;
    const char* fifos = std::getenv("BENCH_PERF_CONTROL");
    const char* phases = std::getenv("BENCH_PERF_PHASES");
    if (fifos == nullptr || phases == nullptr) return control;
    const char* comma = std::strchr(fifos, ',');
    if (comma == nullptr) return control;
    char ctl_path[4096];
    std::snprintf(ctl_path, sizeof ctl_path, "%.*s", static_cast<int>(comma - fifos), fifos);
    for (int p = 0; p < PHASE_COUNT; ++p) {
        const char* at = std::strstr(phases, PHASE_NAMES[p]);
        // "scan" must not match inside "rescan".
        while (at != nullptr && at != phases && at[-1] != ',')
            at = std::strstr(at + 1, PHASE_NAMES[p]);
        size_t length = std::strlen(PHASE_NAMES[p]);
        control.phase[p] = at != nullptr && (at[length] == ',' || at[length] == '\0');
    }
    control.ctl = ::open(ctl_path, O_WRONLY | O_CLOEXEC);
    control.ack = ::open(comma + 1, O_RDONLY | O_CLOEXEC);
    return control;
}

// Sends "enable" or "disable" and waits for perf's acknowledgement, so that
// the switch has happened before the clock is read.
void perf_switch(const perf_control& control, bench_phase phase, bool on) {
    if (control.ctl < 0 || control.ack < 0 || !control.phase[phase]) return;
    const char* command = on ? "enable\n" : "disable\n";
    if (::write(control.ctl, command, std::strlen(command)) < 0) return;
    char reply[16];
    if (::read(control.ack, reply, sizeof reply) < 0) return;
}

void close_perf_control(perf_control* control) {
    if (control->ctl >= 0) ::close(control->ctl);
    if (control->ack >= 0) ::close(control->ack);
    *control = perf_control{};
}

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

// Keeps the largest anonymous and file-backed resident sizes seen so far.
// Read after a phase's second clock reading, never inside a phase.
void sample_memory(workload_result* result) {
    rss_split now = current_rss_split();
    result->peak_split.anon_bytes = std::max(result->peak_split.anon_bytes, now.anon_bytes);
    result->peak_split.file_bytes = std::max(result->peak_split.file_bytes, now.file_bytes);
}

// Ends a timed phase: the column's end_phase is part of it.
bool finish_phase(const bench_column* column, void* session, bench_phase phase, uint64_t start,
                  const perf_control& perf, workload_result* result, bench_error* error) {
    if (!column->end_phase(session, error)) return false;
    result->phase_ns[phase] = now_ns() - start;
    perf_switch(perf, phase, false);
    sample_memory(result);
    return true;
}

// After a phase's clock reading: the most bytes the store's files held.
void note_file_bytes(const char* folder, workload_result* result) {
    result->peak_file_bytes = std::max(result->peak_file_bytes, folder_file_bytes(folder));
}

// The five phases and their checks, on an open store.  Nothing but the
// column's own calls lies between the two clock readings of a phase.
bool run_phases(const bench_column* column, void* session, uint64_t records, const char* folder,
                const perf_control& perf, workload_result* result, bench_error* error) {
    int64_t expected = static_cast<int64_t>(records);
    uint64_t seen = 0;
    int64_t sum = 0;

    perf_switch(perf, PHASE_ADD, true);
    uint64_t start = now_ns();
    if (!column->add(session, records, error) ||
        !finish_phase(column, session, PHASE_ADD, start, perf, result, error))
        return false;
    result->file_bytes_after_add = folder_file_bytes(folder);
    result->peak_file_bytes = result->file_bytes_after_add;

    perf_switch(perf, PHASE_SCAN, true);
    start = now_ns();
    if (!column->scan(session, &sum, &seen, error) ||
        !finish_phase(column, session, PHASE_SCAN, start, perf, result, error))
        return false;
    if (!check_count("scan", seen, records, error) || !check_sum("scan", sum, expected, error))
        return false;

    perf_switch(perf, PHASE_UPDATE, true);
    start = now_ns();
    if (!column->update(session, &seen, error) ||
        !finish_phase(column, session, PHASE_UPDATE, start, perf, result, error))
        return false;
    if (!check_count("update", seen, records, error)) return false;
    note_file_bytes(folder, result);

    perf_switch(perf, PHASE_RESCAN, true);
    start = now_ns();
    if (!column->scan(session, &sum, &seen, error) ||
        !finish_phase(column, session, PHASE_RESCAN, start, perf, result, error))
        return false;
    if (!check_count("rescan", seen, records, error) ||
        !check_sum("rescan", sum, 2 * expected, error))
        return false;
    note_file_bytes(folder, result);

    perf_switch(perf, PHASE_DELETE, true);
    start = now_ns();
    if (!column->remove_all(session, &seen, error) ||
        !finish_phase(column, session, PHASE_DELETE, start, perf, result, error))
        return false;
    return check_count("delete", seen, records, error);
}

bool verify_empty(const bench_column* column, void* session, bench_error* error) {
    uint64_t remaining = 0;
    if (!column->verify_empty(session, &remaining, error)) return false;
    return check_count("walk after delete", remaining, 0, error);
}

}  // namespace

bool run_workload(const bench_column* column, bench_scope scope, uint64_t records,
                  const char* temp_root, bool write_floor, workload_result* result,
                  bench_error* error) {
    *result = workload_result{};
    result->records = records;
    char folder[4096];
    if (!make_temp_folder(temp_root, folder, sizeof folder))
        return bench_fail(error, "cannot create a folder under %s", temp_root);

    reset_peak_rss();
    result->start_rss_bytes = current_rss_bytes();
    result->start_split = current_rss_split();

    // Before the open, which may change the working folder.
    perf_control perf = open_perf_control();
    void* session = nullptr;
    uint64_t start = now_ns();
    uint64_t opened_at = start;
    bool ok = column->open(folder, records, scope, &session, error);
    result->open_ns = now_ns() - start;
    if (ok) {
        sample_memory(result);
        ok = run_phases(column, session, records, folder, perf, result, error) &&
             verify_empty(column, session, error);
        bench_error close_error;
        uint64_t before_close = now_ns();
        start = before_close;
        bool closed = column->close(session, &close_error);
        result->cleanup_ns = now_ns() - start;
        if (ok && !closed) ok = bench_fail(error, "close: %s", close_error.text);
        result->file_bytes_at_close = folder_file_bytes(folder);
        if (ok && result->file_bytes_at_close > 0) {
            // A sync right after another finds the file system's journal
            // just committed and is quicker than the close's was; the floor
            // waits as long as the close did since the open (up to a cap).
            pause_ns(std::min(before_close - opened_at, FLOOR_PAUSE_CAP_NS));
            result->flush_floor_ns =
                time_write_and_sync(folder, "flush-floor", result->file_bytes_at_close);
        }
        if (ok && scope == SCOPE_PHASE && result->file_bytes_after_add > 0) {
            pause_ns(std::min(before_close - opened_at, FLOOR_PAUSE_CAP_NS));
            result->change_floor_ns =
                time_write_and_sync(folder, "change-floor", result->file_bytes_after_add);
        }
        if (ok && write_floor && result->peak_file_bytes > 0) {
            pause_ns(std::min(before_close - opened_at, FLOOR_PAUSE_CAP_NS));
            result->write_floor_ns =
                time_write_and_sync(folder, "write-floor", result->peak_file_bytes);
        }
    }
    close_perf_control(&perf);
    result->peak_rss_bytes = peak_rss_bytes();
    result->session_ns = result->open_ns + result->cleanup_ns;
    for (uint64_t ns : result->phase_ns) result->session_ns += ns;

    if (!remove_temp_folder(folder) && ok) ok = bench_fail(error, "cannot remove %s", folder);
    return ok;
}
