// A quick look at the engine's per-record cost: the benchmark's five
// phases over N records (default 50,000; first argument) in a fresh
// database in the working directory, through the shared library's C
// interface.  Prints nanoseconds per record; asserts nothing.  The bench
// tool measures properly; this is for a glance while working.
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "dictionary_image.h"
#include "vtl.h"

namespace {

// Eight bytes in all, 4 + 1 + 3, handed to the engine by address as one whole record, so the field
// order and sizes must not change.
struct SimpleBuffer {
    int32_t int_col;
    uint8_t sysnulls;
    uint8_t filler[3];
};

// Returns 1 so that main can report a failure and exit in one statement.
int fail(const char* what, vtl_status status) {
    std::fprintf(stderr, "%s: %s\n", what, vtl_status_label(status));
    return 1;
}

}  // namespace

int main(int argc, char** argv) {
    const long n = argc > 1 ? std::atol(argv[1]) : 50000;
    const std::vector<uint8_t> image = engine_test::dictionary_image();
    vtl_tfs tfs = nullptr;
    vtl_task task = nullptr;
    vtl_status s = vtl_tfs_init(nullptr, nullptr, &tfs, VTL_TFS_STANDALONE);
    // Each step runs only if the one before succeeded, so s keeps the first failure for the report
    // below.
    if (s == VTL_OK) s = vtl_task_open(&task);
    if (s == VTL_OK) s = vtl_db_open("lumo71_db", "x", image.data(), 424, task);
    // Drops records left by an earlier run; otherwise the walks would meet more than n records and
    // the per-record figures would be off.
    if (s == VTL_OK) s = vtl_db_initialize(task, VTL_OPEN_DB);
    if (s != VTL_OK) return fail("prepare", s);
    SimpleBuffer b{};
    const double per = 1.0 / static_cast<double>(n);

    uint64_t t0 = vtl_clock_ns();
    for (long i = 0; i < n; ++i) {
        // With every record at 1, the first scan sums to n and the second, after the update, to
        // 2n: 50000, then 100000 by default.
        b.int_col = 1;
        if ((s = vtl_rec_create(SIMPLE_RECORD, &b, task, VTL_OPEN_DB)) != VTL_OK) {
            return fail("create", s);
        }
    }
    uint64_t t1 = vtl_clock_ns();
    std::printf("add     %6.1f ns/record\n", static_cast<double>(t1 - t0) * per);

    // Pass 0 scans and updates; pass 1 scans again and leaves, which gives the order scan, update,
    // scan.
    for (int pass = 0; pass < 2; ++pass) {
        t0 = vtl_clock_ns();
        int64_t sum = 0;
        for (s = vtl_rec_first(SIMPLE_RECORD, task, VTL_OPEN_DB); s == VTL_OK;
             s = vtl_rec_next(task, VTL_OPEN_DB)) {
            vtl_rec_read(&b, task, VTL_OPEN_DB);
            sum += b.int_col;
        }
        t1 = vtl_clock_ns();
        std::printf("scan    %6.1f ns/record  sum %" PRId64 "\n",
                    static_cast<double>(t1 - t0) * per, sum);
        if (pass == 1) break;
        t0 = vtl_clock_ns();
        for (s = vtl_rec_first(SIMPLE_RECORD, task, VTL_OPEN_DB); s == VTL_OK;
             s = vtl_rec_next(task, VTL_OPEN_DB)) {
            vtl_rec_read(&b, task, VTL_OPEN_DB);
            b.int_col += 1;
            vtl_rec_write(&b, task, VTL_OPEN_DB);
        }
        t1 = vtl_clock_ns();
        std::printf("update  %6.1f ns/record\n", static_cast<double>(t1 - t0) * per);
    }

    t0 = vtl_clock_ns();
    // Deleting leaves no current record, yet the walk must still be able to advance from there.
    for (s = vtl_rec_begin(SIMPLE_RECORD, task, VTL_OPEN_DB); s == VTL_OK;
         s = vtl_rec_advance(task, VTL_OPEN_DB)) {
        vtl_rec_delete(task, VTL_OPEN_DB);
    }
    t1 = vtl_clock_ns();
    std::printf("delete  %6.1f ns/record\n", static_cast<double>(t1 - t0) * per);

    // Closing commits the session, so this is timed as a total, not per record. Handles close in
    // the reverse of their opening order.
    t0 = vtl_clock_ns();
    vtl_db_close(task);
    vtl_task_close(task);
    vtl_tfs_term(tfs);
    t1 = vtl_clock_ns();
    std::printf("cleanup %6.3f ms\n", static_cast<double>(t1 - t0) / 1e6);
    return 0;
}
