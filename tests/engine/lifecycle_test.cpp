// TFS, tasks and handles: the lifecycle and every misuse of it.
#include <functional>

#include "engine_fixture.h"

namespace engine_test {
namespace {

TEST(Tfs, StartsOnlyStandaloneWithNullArguments) {
    vtl_tfs tfs = nullptr;
    // The five refused starts differ in one argument each from the call that succeeds below, so
    // each status belongs to that argument.
    EXPECT_EQ(vtl_tfs_init(nullptr, nullptr, &tfs, 1), VTL_BAD_CONFIG);
    EXPECT_EQ(vtl_tfs_init(nullptr, nullptr, &tfs, 3), VTL_BAD_CONFIG);
    EXPECT_EQ(vtl_tfs_init("here", nullptr, &tfs, VTL_TFS_STANDALONE), VTL_BAD_ARGUMENT);
    EXPECT_EQ(vtl_tfs_init(nullptr, "opts", &tfs, VTL_TFS_STANDALONE), VTL_BAD_ARGUMENT);
    EXPECT_EQ(vtl_tfs_init(nullptr, nullptr, nullptr, VTL_TFS_STANDALONE), VTL_BAD_ARGUMENT);
    // A refused call leaves the caller's handle as it was, here still null.
    EXPECT_EQ(tfs, nullptr);
    vtl_task task = nullptr;
    EXPECT_EQ(vtl_task_open(&task), VTL_NO_TFS);
    EXPECT_EQ(task, nullptr);

    ASSERT_EQ(vtl_tfs_init(nullptr, nullptr, &tfs, VTL_TFS_STANDALONE), VTL_OK);
    EXPECT_NE(tfs, nullptr);
    // A variable of its own keeps the running TFS's handle for the stop below and shows that the
    // refused start wrote nothing.
    vtl_tfs again = nullptr;
    EXPECT_EQ(vtl_tfs_init(nullptr, nullptr, &again, VTL_TFS_STANDALONE), VTL_TFS_RUNNING);
    EXPECT_EQ(again, nullptr);
    EXPECT_EQ(vtl_tfs_term(tfs), VTL_OK);
    // Stopped: its handle is stale; null is a bad handle too, and neither
    // stops anything.
    EXPECT_EQ(vtl_tfs_term(tfs), VTL_BAD_HANDLE);
    EXPECT_EQ(vtl_tfs_term(nullptr), VTL_BAD_HANDLE);
    // The null handle is tried again with a TFS running, since only now is there something it
    // could stop by mistake.
    ASSERT_EQ(vtl_tfs_init(nullptr, nullptr, &tfs, VTL_TFS_STANDALONE), VTL_OK);
    EXPECT_EQ(vtl_tfs_term(nullptr), VTL_BAD_HANDLE);
    EXPECT_EQ(vtl_task_open(&task), VTL_OK) << "the TFS still runs";
    EXPECT_EQ(vtl_tfs_term(tfs), VTL_OK);
}

// The record is never committed by a close of its own: 7 is written, the TFS stops, and a second
// TFS must read 7 back from the file.
TEST(Tfs, TermClosesTasksAndCommitsTheirDatabases) {
    temp_dir dir;
    const auto previous = std::filesystem::current_path();
    // This test does without the fixture, so it enters its folder itself; the engine creates
    // database files in the working directory.
    std::filesystem::current_path(dir.path);
    const std::vector<uint8_t> image = dictionary_image();
    vtl_tfs tfs = nullptr;
    vtl_task task = nullptr;
    ASSERT_EQ(vtl_tfs_init(nullptr, nullptr, &tfs, VTL_TFS_STANDALONE), VTL_OK);
    ASSERT_EQ(vtl_task_open(&task), VTL_OK);
    ASSERT_EQ(vtl_db_open("lumo71_db", "x", image.data(), 424, task), VTL_OK);
    SimpleBuffer b{7, 0, {}};
    ASSERT_EQ(vtl_rec_create(SIMPLE_RECORD, &b, task, VTL_OPEN_DB), VTL_OK);
    EXPECT_EQ(vtl_tfs_term(tfs), VTL_OK);
    // The old task handle went stale with the TFS, although no one closed it.
    EXPECT_EQ(vtl_rec_first(SIMPLE_RECORD, task, VTL_OPEN_DB), VTL_BAD_HANDLE);

    ASSERT_EQ(vtl_tfs_init(nullptr, nullptr, &tfs, VTL_TFS_STANDALONE), VTL_OK);
    ASSERT_EQ(vtl_task_open(&task), VTL_OK);
    // This open also shows that the stop released the lock, which would otherwise refuse it.
    ASSERT_EQ(vtl_db_open("lumo71_db", "x", image.data(), 424, task), VTL_OK);
    ASSERT_EQ(vtl_rec_first(SIMPLE_RECORD, task, VTL_OPEN_DB), VTL_OK);
    ASSERT_EQ(vtl_rec_read(&b, task, VTL_OPEN_DB), VTL_OK);
    EXPECT_EQ(b.int_col, 7);
    EXPECT_EQ(vtl_tfs_term(tfs), VTL_OK);
    // The working directory belongs to the whole process, and later tests would inherit it.
    std::filesystem::current_path(previous);
}

TEST_F(EngineTest, TaskCloseIsFinalAndStaleHandlesAreRefused) {
    vtl_task second = nullptr;
    ASSERT_EQ(vtl_task_open(&second), VTL_OK);
    EXPECT_NE(second, task);
    EXPECT_EQ(vtl_task_open(nullptr), VTL_BAD_ARGUMENT);
    EXPECT_EQ(vtl_task_close(second), VTL_OK);
    EXPECT_EQ(vtl_task_close(second), VTL_BAD_HANDLE);
    // The slot is reused by a new task; the old handle stays stale.
    vtl_task third = nullptr;
    ASSERT_EQ(vtl_task_open(&third), VTL_OK);
    // Were the two handles equal, a caller still holding the old one would act on the new task.
    EXPECT_NE(third, second);
    EXPECT_EQ(vtl_db_close(second), VTL_BAD_HANDLE);
    EXPECT_EQ(vtl_db_close(third), VTL_OK);  // no database: harmless
    EXPECT_EQ(vtl_db_close(third), VTL_OK);
}

// The table's size is not fixed by this test: it fills the table, requires more than ten places
// besides the fixture's own task, and checks that one close makes room for one more. TearDown
// stops the TFS, which closes all the tasks left open.
TEST_F(EngineTest, TaskTableHasALimit) {
    std::vector<vtl_task> tasks;
    vtl_task t = nullptr;
    // The loop's first call gives this its value, and its last one leaves the status that ended
    // the loop.
    vtl_status s;
    while ((s = vtl_task_open(&t)) == VTL_OK) tasks.push_back(t);
    EXPECT_EQ(s, VTL_TOO_MANY_TASKS);
    EXPECT_GT(tasks.size(), 10u);
    ASSERT_EQ(vtl_task_close(tasks.back()), VTL_OK);
    EXPECT_EQ(vtl_task_open(&t), VTL_OK);
}

TEST_F(EngineTest, TaskCloseClosesItsDatabase) {
    open_empty();
    add(3, 5);
    ASSERT_EQ(vtl_task_close(task), VTL_OK);
    // The new handle replaces the fixture's, because open_db below is given it and sum works on
    // that member.
    ASSERT_EQ(vtl_task_open(&task), VTL_OK);
    ASSERT_EQ(open_db(task), VTL_OK);
    // Three records of 5 were added, and only the closing of the task can have committed them.
    EXPECT_EQ(sum(), 15);
}

// Every operation that takes a task, with a handle that is not one.
TEST_F(EngineTest, EveryOperationRefusesBadHandles) {
    // With a database open, an operation that took a bad handle for the real task would have
    // something to damage, and the check at the end could show it.
    open_empty();
    SimpleBuffer b{};
    // Each entry wraps one call so that the task is its only open argument. The others are valid,
    // which leaves the handle as the one reason to refuse.
    const std::vector<std::pair<const char*, std::function<vtl_status(vtl_task)>>> operations = {
        {"task_close", [](vtl_task t) { return vtl_task_close(t); }},
        {"db_open", [&](vtl_task t) { return open_db(t); }},
        {"db_initialize", [](vtl_task t) { return vtl_db_initialize(t, VTL_OPEN_DB); }},
        {"db_close", [](vtl_task t) { return vtl_db_close(t); }},
        {"db_check", [](vtl_task t) { return vtl_db_check(t, VTL_OPEN_DB); }},
        {"rec_create",
         [&](vtl_task t) { return vtl_rec_create(SIMPLE_RECORD, &b, t, VTL_OPEN_DB); }},
        {"rec_read", [&](vtl_task t) { return vtl_rec_read(&b, t, VTL_OPEN_DB); }},
        {"rec_write", [&](vtl_task t) { return vtl_rec_write(&b, t, VTL_OPEN_DB); }},
        {"rec_delete", [](vtl_task t) { return vtl_rec_delete(t, VTL_OPEN_DB); }},
        {"rec_first", [](vtl_task t) { return vtl_rec_first(SIMPLE_RECORD, t, VTL_OPEN_DB); }},
        {"rec_next", [](vtl_task t) { return vtl_rec_next(t, VTL_OPEN_DB); }},
        {"rec_begin", [](vtl_task t) { return vtl_rec_begin(SIMPLE_RECORD, t, VTL_OPEN_DB); }},
        {"rec_advance", [](vtl_task t) { return vtl_rec_advance(t, VTL_OPEN_DB); }},
    };
    // This was a valid handle once, and becomes stale before the operations see it.
    vtl_task closed = nullptr;
    ASSERT_EQ(vtl_task_open(&closed), VTL_OK);
    ASSERT_EQ(vtl_task_close(closed), VTL_OK);
    // Besides null and the stale handle, these are a live handle of the wrong kind, a number that
    // was never given out, and the address of a real object that is no task.
    const vtl_task bad[] = {nullptr, closed, reinterpret_cast<vtl_task>(tfs),
                            reinterpret_cast<vtl_task>(uintptr_t{0xFFFFFFFE}),
                            reinterpret_cast<vtl_task>(&b)};
    for (const auto& [name, operation] : operations) {
        for (vtl_task t : bad) EXPECT_EQ(operation(t), VTL_BAD_HANDLE) << name << " " << t;
    }
    // The mix-up the other way round: a live task handle given where a TFS is expected.
    EXPECT_EQ(vtl_tfs_term(reinterpret_cast<vtl_tfs>(task)), VTL_BAD_HANDLE);
    // The real task is unharmed.
    EXPECT_EQ(vtl_db_check(task, VTL_OPEN_DB), VTL_OK);
}

// Misuse of a valid task: the statuses, and no effect on the database.
TEST_F(EngineTest, RecordOperationsReportMisuse) {
    SimpleBuffer b{};
    // Before any open the arguments are valid but the task has no database, and each call says so.
    EXPECT_EQ(vtl_db_initialize(task, VTL_OPEN_DB), VTL_NO_DB);
    EXPECT_EQ(vtl_rec_create(SIMPLE_RECORD, &b, task, VTL_OPEN_DB), VTL_NO_DB);
    EXPECT_EQ(vtl_rec_first(SIMPLE_RECORD, task, VTL_OPEN_DB), VTL_NO_DB);
    EXPECT_EQ(vtl_rec_read(&b, task, VTL_OPEN_DB), VTL_NO_DB);
    open_empty();
    // The task already holds this very database, and the answer is VTL_DB_ALREADY_OPEN, not the
    // VTL_LOCKED that a second task gets.
    EXPECT_EQ(open_db(task), VTL_DB_ALREADY_OPEN);

    // The call is stored and runs only in the loop below, so each case meets the state that the
    // cases before it left.
    struct Case {
        const char* what;
        std::function<vtl_status()> call;
        vtl_status expected;
    };
    // The order of the rows matters. The null read and null write come before any walk, so a bad
    // argument is reported ahead of a missing current record. "first, empty" starts a walk that
    // ends at once, which is why next gives VTL_NO_CURRENT before it and VTL_END after it.
    // "advance in a first walk" needs that upward walk still in place, so "begin, empty", which
    // starts a downward one, stands last.
    const Case cases[] = {
        {"selector 0", [&] { return vtl_rec_create(SIMPLE_RECORD, &b, task, 0); },
         VTL_BAD_SELECTOR},
        {"selector 1", [&] { return vtl_rec_first(SIMPLE_RECORD, task, 1); }, VTL_BAD_SELECTOR},
        {"selector -2", [&] { return vtl_db_initialize(task, -2); }, VTL_BAD_SELECTOR},
        {"selector read", [&] { return vtl_rec_read(&b, task, 7); }, VTL_BAD_SELECTOR},
        {"type 0", [&] { return vtl_rec_create(0, &b, task, VTL_OPEN_DB); }, VTL_BAD_RECORD_TYPE},
        {"type 10001", [&] { return vtl_rec_first(10001, task, VTL_OPEN_DB); },
         VTL_BAD_RECORD_TYPE},
        {"type -1", [&] { return vtl_rec_begin(-1, task, VTL_OPEN_DB); }, VTL_BAD_RECORD_TYPE},
        {"null create", [&] { return vtl_rec_create(SIMPLE_RECORD, nullptr, task, VTL_OPEN_DB); },
         VTL_BAD_ARGUMENT},
        {"null read", [&] { return vtl_rec_read(nullptr, task, VTL_OPEN_DB); }, VTL_BAD_ARGUMENT},
        {"null write", [&] { return vtl_rec_write(nullptr, task, VTL_OPEN_DB); }, VTL_BAD_ARGUMENT},
        {"read, no walk", [&] { return vtl_rec_read(&b, task, VTL_OPEN_DB); }, VTL_NO_CURRENT},
        {"write, no walk", [&] { return vtl_rec_write(&b, task, VTL_OPEN_DB); }, VTL_NO_CURRENT},
        {"delete, no walk", [&] { return vtl_rec_delete(task, VTL_OPEN_DB); }, VTL_NO_CURRENT},
        {"next, no walk", [&] { return vtl_rec_next(task, VTL_OPEN_DB); }, VTL_NO_CURRENT},
        {"advance, no walk", [&] { return vtl_rec_advance(task, VTL_OPEN_DB); }, VTL_NO_CURRENT},
        {"first, empty", [&] { return vtl_rec_first(SIMPLE_RECORD, task, VTL_OPEN_DB); }, VTL_END},
        {"read after end", [&] { return vtl_rec_read(&b, task, VTL_OPEN_DB); }, VTL_NO_CURRENT},
        {"next after end", [&] { return vtl_rec_next(task, VTL_OPEN_DB); }, VTL_END},
        {"advance in a first walk", [&] { return vtl_rec_advance(task, VTL_OPEN_DB); },
         VTL_NO_CURRENT},
        {"begin, empty", [&] { return vtl_rec_begin(SIMPLE_RECORD, task, VTL_OPEN_DB); }, VTL_END},
    };
    for (const Case& c : cases) EXPECT_EQ(c.call(), c.expected) << c.what;
    // The refused creates must have left no record, and the file's structure must still pass the
    // check.
    EXPECT_EQ(vtl_db_check(task, VTL_OPEN_DB), VTL_OK);
    EXPECT_TRUE(values_ascending().empty());
}

// Deleting takes away the current record but keeps the walk's place: read, write and delete are
// refused until next moves on to the second of the two records, and the next after that meets the
// end.
TEST_F(EngineTest, DeletedRecordIsNoLongerCurrent) {
    open_empty();
    add(2);
    SimpleBuffer b{};
    ASSERT_EQ(vtl_rec_first(SIMPLE_RECORD, task, VTL_OPEN_DB), VTL_OK);
    ASSERT_EQ(vtl_rec_delete(task, VTL_OPEN_DB), VTL_OK);
    EXPECT_EQ(vtl_rec_read(&b, task, VTL_OPEN_DB), VTL_NO_CURRENT);
    EXPECT_EQ(vtl_rec_write(&b, task, VTL_OPEN_DB), VTL_NO_CURRENT);
    EXPECT_EQ(vtl_rec_delete(task, VTL_OPEN_DB), VTL_NO_CURRENT);
    EXPECT_EQ(vtl_rec_next(task, VTL_OPEN_DB), VTL_OK);
    EXPECT_EQ(vtl_rec_read(&b, task, VTL_OPEN_DB), VTL_OK);
    EXPECT_EQ(vtl_rec_next(task, VTL_OPEN_DB), VTL_END);
}

}  // namespace
}  // namespace engine_test
