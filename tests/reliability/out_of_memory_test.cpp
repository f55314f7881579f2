// Memory exhaustion: the k-th allocation the engine makes fails, for k = 1,
// 2, 3, ... until a session runs through.  Every call answers with a status
// (VTL_NO_MEMORY where the allocation failed), nothing crashes or leaks, and
// the database reopens whole, holding the old records or the session's.
//
// This binary replaces the global allocation functions; they fail only
// while an engine call is under way and a failure is armed.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <new>
#include <ostream>
#include <string>

#include "lumo71.h"
#include "testing_hooks.h"
#include "work_dir.h"
#include "workload.h"

namespace {

bool in_engine = false;
uint64_t allocations = 0;
uint64_t fail_at = 0;  // 0: none

void* allocate(size_t n, bool nothrow) {
    if (in_engine && ++allocations == fail_at) {
        if (nothrow) return nullptr;
        throw std::bad_alloc();
    }
    void* p = std::malloc(n == 0 ? 1 : n);
    if (p == nullptr && !nothrow) throw std::bad_alloc();
    return p;
}

}  // namespace

void* operator new(size_t n) {
    return allocate(n, false);
}
void* operator new[](size_t n) {
    return allocate(n, false);
}
void* operator new(size_t n, const std::nothrow_t&) noexcept {
    return allocate(n, true);
}
void* operator new[](size_t n, const std::nothrow_t&) noexcept {
    return allocate(n, true);
}
void operator delete(void* p) noexcept {
    std::free(p);
}
void operator delete[](void* p) noexcept {
    std::free(p);
}
void operator delete(void* p, size_t) noexcept {
    std::free(p);
}
void operator delete[](void* p, size_t) noexcept {
    std::free(p);
}

namespace vtl_test {
namespace {

// Runs one engine call with allocation failures armed.
template <class Call>
vtl_status engine_call(Call&& call) {
    in_engine = true;
    vtl_status s = call();
    in_engine = false;
    return s;
}

constexpr int32_t OLD_RECORDS = 150, NEW_RECORDS = 3000;

// A session of its own that needs no allocation outside the engine: open,
// empty, add, update every record through a walk, close.  Returns the first
// failing status (the session stops there) and the close's.
struct Outcome {
    vtl_status failure = VTL_OK;
    vtl_status close = VTL_OK;
};

Outcome session() {
    Outcome o;
    vtl_tfs tfs = nullptr;
    vtl_task task = nullptr;
    auto step = [&](vtl_status s) {
        if (o.failure == VTL_OK && s != VTL_OK && s != VTL_END) o.failure = s;
        return o.failure == VTL_OK;
    };
    if (step(engine_call([&] { return vtl_tfs_init(nullptr, nullptr, &tfs, 2); })) &&
        step(engine_call([&] { return vtl_task_open(&task); })) && step(engine_call([&] {
            return vtl_db_open("lumo71_db", "x", embedded_dictionary.data(), DICTIONARY_LENGTH,
                               task);
        })) &&
        step(engine_call([&] { return vtl_db_initialize(task, VTL_OPEN_DB); }))) {
        int32_t buffer[2] = {1, 0};
        for (int32_t i = 0; i < NEW_RECORDS && step(engine_call([&] {
                                return vtl_rec_create(SIMPLE_RECORD, buffer, task, VTL_OPEN_DB);
                            }));
             ++i) {
        }
        vtl_status s = engine_call([&] { return vtl_rec_first(SIMPLE_RECORD, task, VTL_OPEN_DB); });
        while (s == VTL_OK && step(engine_call([&] { return vtl_rec_read(buffer, task, -1); }))) {
            buffer[0] = 2;
            if (!step(engine_call([&] { return vtl_rec_write(buffer, task, -1); }))) break;
            s = engine_call([&] { return vtl_rec_next(task, VTL_OPEN_DB); });
        }
        step(s);
    }
    if (task != nullptr) {
        o.close = engine_call([&] { return vtl_db_close(task); });
        engine_call([&] { return vtl_task_close(task); });
    }
    engine_call([&] { return vtl_tfs_term(tfs); });
    return o;
}

bool status_of_exhaustion(vtl_status s) {
    return s == VTL_OK || s == VTL_NO_MEMORY;
}

TEST(OutOfMemory, EveryFailedAllocationIsAStatusAndTheDatabaseStaysWhole) {
    WorkDir dir;
    std::vector<int32_t> values;
    for (int32_t i = 0; i < OLD_RECORDS; ++i) values.push_back(5);
    Contents old_state, new_state{{2, NEW_RECORDS}};
    ASSERT_EQ(commit_contents(values, 0, &old_state), VTL_OK);

    uint64_t failures = 0;
    for (uint64_t k = 1;; ++k) {
        SCOPED_TRACE(testing::Message() << "allocation " << k << " fails");
        // Each run starts from the old state.
        Contents now;
        ASSERT_EQ(commit_contents(values, 0, &now), VTL_OK);
        allocations = 0;
        fail_at = k;
        Outcome o = session();
        fail_at = 0;
        const bool struck = allocations >= k;
        failures += struck;
        EXPECT_TRUE(status_of_exhaustion(o.failure)) << vtl_status_label(o.failure);
        EXPECT_TRUE(status_of_exhaustion(o.close)) << vtl_status_label(o.close);

        Engine engine;
        ASSERT_EQ(engine.open(), VTL_OK);
        EXPECT_EQ(vtl_db_check(engine.task, VTL_OPEN_DB), VTL_OK);
        Contents after;
        EXPECT_EQ(read_contents(engine.task, &after), VTL_OK);
        engine.close();
        if (!struck) {
            ASSERT_EQ(o.failure, VTL_OK);
            ASSERT_EQ(after, new_state) << describe(after);
            break;
        }
        // A close that fails commits nothing, or everything when it failed
        // past its commit point.
        ASSERT_TRUE(after == old_state || (o.failure == VTL_OK && after == new_state))
            << describe(after) << " after " << vtl_status_label(o.failure) << ", close "
            << vtl_status_label(o.close);
        if (HasFailure()) break;
    }
    std::printf("%llu allocation failures injected\n", static_cast<unsigned long long>(failures));
}

// Every record's value rewritten to `value`, walked first to last.
void rewrite_all(vtl_task task, int32_t value) {
    int32_t buffer[2] = {value, 0};
    vtl_status s = vtl_rec_first(SIMPLE_RECORD, task, VTL_OPEN_DB);
    for (; s == VTL_OK; s = vtl_rec_next(task, VTL_OPEN_DB))
        ASSERT_EQ(vtl_rec_write(buffer, task, VTL_OPEN_DB), VTL_OK);
}

// A commit whose log passes the checkpoint bound (twice the file here: the
// bound of 32 MiB lowered to 16 KiB) checkpoints it right after its commit
// point: the second of two that rewrite every record.  Whichever allocation of
// that commit fails, its status tells what the next open finds: VTL_OK the
// rewritten records, VTL_NO_MEMORY the old ones.  A failure reported for a
// commit that holds would have a caller redo work that is already durable.
TEST(OutOfMemory, ACommitsStatusTellsWhatItLeftWhicheverAllocationFails) {
    WorkDir dir;
    vtl::set_log_checkpoint_bytes(16 * 1024);
    constexpr int32_t N = 40 * 63;  // 40 pages: a rewrite logs 41 frames
    const Contents old_state{{2, N}}, new_state{{3, N}};
    for (uint64_t k = 1;; ++k) {
        SCOPED_TRACE(testing::Message() << "allocation " << k << " of the commit fails");
        commit_values(N, 1);
        Engine engine;
        ASSERT_EQ(engine.open(), VTL_OK);
        for (int32_t value : {2, 3}) {
            if (value == 3) {
                ASSERT_EQ(vtl_db_commit(engine.task, VTL_OPEN_DB), VTL_OK);
            }
            ASSERT_NO_FATAL_FAILURE(rewrite_all(engine.task, value));
        }
        allocations = 0;
        fail_at = k;
        const vtl_status commit =
            engine_call([&] { return vtl_db_commit(engine.task, VTL_OPEN_DB); });
        fail_at = 0;
        const bool struck = allocations >= k;
        engine.close();
        ASSERT_TRUE(status_of_exhaustion(commit)) << vtl_status_label(commit);
        const Contents after = contents_on_disk();
        EXPECT_EQ(describe(after), describe(commit == VTL_OK ? new_state : old_state))
            << "the commit said " << vtl_status_label(commit);
        if (!struck || HasFailure()) break;
    }
    vtl::set_log_checkpoint_bytes(0);
}

// How a session ends with its database open: its own close, the task's
// close or the TFS's stop, each of which commits what the session changed.
enum class Ending { DB_CLOSE, TASK_CLOSE, TFS_TERM };

struct CloseCase {
    const char* name;
    Ending ending;
    // Records changed after the session's last commit, so that the close
    // commits them; without, it only copies that commit's log into the file.
    bool changed_since_commit;
};

void PrintTo(const CloseCase& c, std::ostream* os) {
    *os << c.name;
}

class OutOfMemoryAtClose : public testing::TestWithParam<CloseCase> {};

// Whichever allocation of the ending call fails, that call still closes
// what it closes (the database, the task, the TFS: a new one starts), its
// status is 0 or VTL_NO_MEMORY, and the file holds the close's commit, or
// the session's last commit when the close failed.
TEST_P(OutOfMemoryAtClose, ClosesAllTheSameAndKeepsTheLastCommit) {
    const CloseCase& c = GetParam();
    WorkDir dir;
    constexpr int32_t N = 40 * 63;  // 40 pages: the commit logs 41 frames
    const Contents last_commit{{2, N}};
    const Contents closed = c.changed_since_commit ? Contents{{3, N}, {4, 100}} : last_commit;
    uint64_t failures = 0;
    for (uint64_t k = 1;; ++k) {
        SCOPED_TRACE(testing::Message() << "allocation " << k << " of the close fails");
        commit_values(N, 1);
        Engine engine;
        ASSERT_EQ(engine.open(), VTL_OK);
        for (int32_t value : {2, 3}) {
            if (value == 3) {
                ASSERT_EQ(vtl_db_commit(engine.task, VTL_OPEN_DB), VTL_OK);
                if (!c.changed_since_commit) break;
            }
            ASSERT_NO_FATAL_FAILURE(rewrite_all(engine.task, value));
        }
        if (c.changed_since_commit) {
            int32_t buffer[2] = {4, 0};
            for (int i = 0; i < 100; ++i)
                ASSERT_EQ(vtl_rec_create(SIMPLE_RECORD, buffer, engine.task, VTL_OPEN_DB), VTL_OK);
        }
        allocations = 0;
        fail_at = k;
        const vtl_status status = engine_call([&] {
            switch (c.ending) {
                case Ending::DB_CLOSE:
                    return vtl_db_close(engine.task);
                case Ending::TASK_CLOSE:
                    return vtl_task_close(engine.task);
                case Ending::TFS_TERM:
                    break;
            }
            return vtl_tfs_term(engine.tfs);
        });
        fail_at = 0;
        const bool struck = allocations >= k;
        failures += struck;
        EXPECT_TRUE(status_of_exhaustion(status)) << vtl_status_label(status);
        // What the call closes is closed: no database on the task, no task,
        // no TFS, whatever it returned.
        switch (c.ending) {
            case Ending::DB_CLOSE:
                EXPECT_EQ(vtl_db_check(engine.task, VTL_OPEN_DB), VTL_NO_DB);
                EXPECT_EQ(vtl_task_close(engine.task), VTL_OK);
                EXPECT_EQ(vtl_tfs_term(engine.tfs), VTL_OK);
                break;
            case Ending::TASK_CLOSE:
                EXPECT_EQ(vtl_task_close(engine.task), VTL_BAD_HANDLE);
                EXPECT_EQ(vtl_tfs_term(engine.tfs), VTL_OK);
                break;
            case Ending::TFS_TERM:
                EXPECT_EQ(vtl_tfs_term(engine.tfs), VTL_BAD_HANDLE);
                break;
        }
        vtl_tfs tfs = nullptr;
        ASSERT_EQ(vtl_tfs_init(nullptr, nullptr, &tfs, VTL_TFS_STANDALONE), VTL_OK);
        ASSERT_EQ(vtl_tfs_term(tfs), VTL_OK);
        const Contents after = contents_on_disk();
        if (status == VTL_OK) {
            EXPECT_EQ(describe(after), describe(closed));
        } else {
            EXPECT_TRUE(after == last_commit || after == closed)
                << describe(after) << " after " << vtl_status_label(status);
        }
        if (!struck || HasFailure()) break;
    }
    std::printf("%llu allocation failures injected\n", static_cast<unsigned long long>(failures));
    if (failures == 0)
        GTEST_SKIP() << "no allocation could be made to fail: operator new is not this test's "
                        "(valgrind replaces it)";
}

INSTANTIATE_TEST_SUITE_P(
    Endings, OutOfMemoryAtClose,
    testing::Values(CloseCase{"db_close", Ending::DB_CLOSE, true},
                    CloseCase{"db_close_checkpoint_only", Ending::DB_CLOSE, false},
                    CloseCase{"task_close", Ending::TASK_CLOSE, true},
                    CloseCase{"task_close_checkpoint_only", Ending::TASK_CLOSE, false},
                    CloseCase{"tfs_term", Ending::TFS_TERM, true},
                    CloseCase{"tfs_term_checkpoint_only", Ending::TFS_TERM, false}),
    [](const testing::TestParamInfo<CloseCase>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace vtl_test
