// Two threads that each run the benchmark's whole workload, again and
// again, in a task and a database of their own, side by side in one
// process: every operation of each must give what it gives alone, and the
// files must end whole and empty.  Under ThreadSanitizer this also shows
// that the engine's shared state (the TFS, the task table, the table of
// open files, the page cache's memory) is guarded.
#include <gtest/gtest.h>

#include <condition_variable>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "dictionary_image.h"
#include "temp_dir.h"
#include "vtl.h"

namespace {

constexpr int32_t RECORDS = 50000;
constexpr int ROUNDS = 5;

// Holds each thread until both have arrived, so that their sessions
// overlap from the first call on.  A mutex and a condition variable, not
// std::latch: where the C++ library has no futex (mingw-w64), its latch
// checks the count outside the mutex it then waits under, so a wake-up
// that falls between the two is lost and the waiter sleeps for ever.
struct start_gate {
    std::mutex mutex;
    std::condition_variable all_here;
    int waiting;

    explicit start_gate(int threads) : waiting(threads) {}

    void arrive_and_wait() {
        std::unique_lock lock(mutex);
        if (--waiting == 0) {
            all_here.notify_all();
            return;
        }
        all_here.wait(lock, [this] { return waiting == 0; });
    }
};

struct simple_buffer {
    int32_t int_col;
    uint8_t sysnulls;
    uint8_t filler[3];
};

// The image of lumo71_db with its file entry naming `name`.d0 instead, for
// a second database of the same shape.
std::vector<uint8_t> dictionary_named(const std::string& name) {
    std::vector<uint8_t> image = engine_test::dictionary_image();
    const std::string file = name + ".d0";
    std::memset(image.data() + 24, 0, 304 - 24);
    std::memcpy(image.data() + 24, file.data(), file.size());
    return image;
}

// What one thread met: the first failing step and its status, and the
// figures of its last round.
struct thread_result {
    std::string failed_step;
    vtl_status status = VTL_OK;
    int64_t first_sum = 0;
    int64_t second_sum = 0;
    int32_t left_after_close = -1;
};

bool failed(thread_result* r, const char* step, vtl_status status) {
    if (status == VTL_OK) return false;
    r->failed_step = step;
    r->status = status;
    return true;
}

// Walks every record with first/next and sums int_col; with `add` > 0 it
// writes each record back with int_col + add, as the update phase does.
vtl_status scan(vtl_task task, int32_t add, int64_t* sum, int32_t* count) {
    simple_buffer buffer{};
    *sum = 0;
    *count = 0;
    vtl_status status = vtl_rec_first(SIMPLE_RECORD, task, VTL_OPEN_DB);
    while (status == VTL_OK) {
        if ((status = vtl_rec_read(&buffer, task, VTL_OPEN_DB)) != VTL_OK) return status;
        *sum += buffer.int_col;
        ++*count;
        if (add != 0) {
            buffer.int_col += add;
            if ((status = vtl_rec_write(&buffer, task, VTL_OPEN_DB)) != VTL_OK) return status;
        }
        status = vtl_rec_next(task, VTL_OPEN_DB);
    }
    return status == VTL_END ? VTL_OK : status;
}

// One session of the benchmark: empty the database, add, scan, update,
// scan, delete everything with the second walk, close; then open it again
// to see that the close left it whole and empty.
bool run_session(vtl_task task, const std::string& name, const std::vector<uint8_t>& dictionary,
                 thread_result* r) {
    const auto length = static_cast<int32_t>(dictionary.size());
    if (failed(r, "open", vtl_db_open(name.c_str(), "x", dictionary.data(), length, task)))
        return false;
    if (failed(r, "initialize", vtl_db_initialize(task, VTL_OPEN_DB))) return false;

    simple_buffer buffer{};
    buffer.int_col = 1;
    for (int32_t i = 0; i < RECORDS; ++i)
        if (failed(r, "create", vtl_rec_create(SIMPLE_RECORD, &buffer, task, VTL_OPEN_DB)))
            return false;

    int64_t sum = 0;
    int32_t count = 0;
    if (failed(r, "first scan", scan(task, 0, &r->first_sum, &count))) return false;
    if (failed(r, "update", scan(task, 1, &sum, &count))) return false;
    if (failed(r, "second scan", scan(task, 0, &r->second_sum, &count))) return false;

    vtl_status status = vtl_rec_begin(SIMPLE_RECORD, task, VTL_OPEN_DB);
    while (status == VTL_OK) {
        if (failed(r, "delete", vtl_rec_delete(task, VTL_OPEN_DB))) return false;
        status = vtl_rec_advance(task, VTL_OPEN_DB);
    }
    if (status != VTL_END && failed(r, "delete walk", status)) return false;
    if (failed(r, "close", vtl_db_close(task))) return false;

    if (failed(r, "reopen", vtl_db_open(name.c_str(), "x", dictionary.data(), length, task)))
        return false;
    if (failed(r, "check", vtl_db_check(task, VTL_OPEN_DB))) return false;
    if (failed(r, "scan after close", scan(task, 0, &sum, &r->left_after_close))) return false;
    return !failed(r, "second close", vtl_db_close(task));
}

void run_thread(const std::string& name, start_gate* start, thread_result* r) {
    const std::vector<uint8_t> dictionary = dictionary_named(name);
    // Both threads open their tasks at the same moment.
    start->arrive_and_wait();
    vtl_task task = nullptr;
    if (failed(r, "task open", vtl_task_open(&task))) return;
    for (int round = 0; round < ROUNDS; ++round)
        if (!run_session(task, name, dictionary, r)) break;
    if (r->status == VTL_OK)
        failed(r, "task close", vtl_task_close(task));
    else
        vtl_task_close(task);
}

TEST(TwoThreads, EachRunsTheWholeWorkloadOnItsOwnDatabase) {
    temp_dir dir;
    const std::filesystem::path previous = std::filesystem::current_path();
    std::filesystem::current_path(dir.path);

    vtl_tfs tfs = nullptr;
    ASSERT_EQ(vtl_tfs_init(nullptr, nullptr, &tfs, VTL_TFS_STANDALONE), VTL_OK);
    const std::string names[2] = {"lumo71_db", "second_db"};
    thread_result results[2];
    start_gate start(2);
    std::thread first(run_thread, names[0], &start, &results[0]);
    std::thread second(run_thread, names[1], &start, &results[1]);
    first.join();
    second.join();
    EXPECT_EQ(vtl_tfs_term(tfs), VTL_OK);
    std::filesystem::current_path(previous);

    for (int i = 0; i < 2; ++i) {
        SCOPED_TRACE(names[i]);
        EXPECT_EQ(results[i].status, VTL_OK)
            << results[i].failed_step << ": " << vtl_status_label(results[i].status);
        EXPECT_EQ(results[i].first_sum, RECORDS);
        EXPECT_EQ(results[i].second_sum, 2 * int64_t{RECORDS});
        EXPECT_EQ(results[i].left_after_close, 0);
        // A close that keeps no record leaves the header page alone.
        EXPECT_EQ(std::filesystem::file_size(dir.path / (names[i] + ".d0")), 1024u);
        EXPECT_FALSE(std::filesystem::exists(dir.path / (names[i] + ".d0-journal")));
    }
}

}  // namespace
