/*
 * Drives the engine through its C API and keeps a model beside it, a map from value to record
 * count, of what the database should hold. A session works out the model each call would leave,
 * adopts it as `done` on success, and stops at the first failure with both possible states
 * recorded. Callers can hold what contents_on_disk reads back against those states, or against
 * workload_result, which predicts the end state without an engine. The workload functions need a
 * task whose database is already open.
 */
#include "workload.h"

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>

#include "lumo71.h"

namespace vtl_test {

namespace {

// Erasing a count that reaches zero keeps maps comparable: taking the last 1 out of {1x1} gives an
// empty map, equal to one that never held it.
void add_value(Contents& contents, int32_t value, int64_t n) {
    if ((contents[value] += n) == 0) contents.erase(value);
}

// The benchmark's buffer: int_col at 0, sysnulls_ at 4, three fillers.
struct Buffer {
    int32_t int_col = 0;
    char sysnulls = 0;
    char filler[3] = {};
};

}  // namespace

// {1: 3, 2: 5} becomes "{ 1x3 2x5 }", values ascending; an empty model gives "{ }".
std::string describe(const Contents& contents) {
    std::string out = "{";
    for (const auto& [value, count] : contents)
        out += " " + std::to_string(value) + "x" + std::to_string(count);
    return out + " }";
}

// Returns at the first failure without undoing earlier steps, so the caller still runs close(), as
// commit_contents does.
vtl_status Engine::open() {
    if (vtl_status s = vtl_tfs_init(nullptr, nullptr, &tfs, VTL_TFS_STANDALONE)) return s;
    if (vtl_status s = vtl_task_open(&task)) return s;
    return vtl_db_open("lumo71_db", "x", embedded_dictionary.data(), DICTIONARY_LENGTH, task);
}

vtl_status Engine::close() {
    vtl_status s = VTL_OK;
    if (task != nullptr) {
        s = vtl_db_close(task);
        vtl_task_close(task);
    }
    vtl_tfs_term(tfs);
    // Cleared handles make a second close() skip the database and the task.
    task = nullptr;
    tfs = nullptr;
    return s;
}

vtl_status read_contents(vtl_task task, Contents* contents) {
    contents->clear();
    vtl_status s = vtl_rec_first(SIMPLE_RECORD, task, VTL_OPEN_DB);
    while (s == VTL_OK) {
        Buffer buffer;
        if (vtl_status r = vtl_rec_read(&buffer, task, VTL_OPEN_DB)) return r;
        if (buffer.sysnulls != 0) return VTL_INTERNAL;  // a value never stored
        add_value(*contents, buffer.int_col, 1);
        s = vtl_rec_next(task, VTL_OPEN_DB);
    }
    return s == VTL_END ? VTL_OK : s;
}

// EXPECT, unlike ASSERT, carries on after a failure, so close() still runs; ASSERT also cannot be
// used in a function that returns a value.
Contents contents_on_disk() {
    Engine engine;
    Contents contents;
    EXPECT_EQ(engine.open(), VTL_OK);
    EXPECT_EQ(vtl_db_check(engine.task, VTL_OPEN_DB), VTL_OK);
    EXPECT_EQ(read_contents(engine.task, &contents), VTL_OK);
    EXPECT_EQ(engine.close(), VTL_OK);
    return contents;
}

namespace {

// A commit of a workload that commits: on success the state so far is the
// committed one; on failure it may or may not have taken effect.
template <class Step>
bool commit_step(vtl_task task, const Workload& workload, Progress& p, Step& step) {
    // Without `commits` every commit point counts as passed, and `committed` stays at the starting
    // state.
    if (!workload.commits) return true;
    if (!step(vtl_db_commit(task, VTL_OPEN_DB), "commit", p.done)) return false;
    p.committed = p.done;
    return true;
}

// The keeping workload's change of one value, and whether it stays.
int32_t updated_value(int32_t value) {
    // Comparing with != 0 also catches negative odd values, whose remainder is -1. The result
    // stays odd (1 becomes 1001), so a later session changes it again, to 2001.
    return value % 2 != 0 ? value + 1000 : value;
}
bool deleted_value(int32_t value) {
    return value % 5 == 0;
}

// Starts from whatever `before` holds, so it cannot expect fixed values as run_workload does; the
// model follows the values read.
Progress run_keeping_workload(vtl_task task, const Workload& workload, const Contents& before) {
    Progress p;
    p.done = before;
    p.committed = before;
    auto step = [&](vtl_status s, const char* name, const Contents& effect) {
        if (s == VTL_OK) return true;
        p.failure = s;
        p.failed_step = name;
        p.if_failed_call_took_effect = effect;
        return false;
    };
    auto commit = [&] { return commit_step(task, workload, p, step); };
    Buffer buffer;
    buffer.int_col = 1;
    for (int32_t i = 0; i < workload.records; ++i) {
        // Built before the call, so that a failure can report the state with this record while
        // `done` stays without it.
        Contents effect = p.done;
        add_value(effect, 1, 1);
        if (!step(vtl_rec_create(SIMPLE_RECORD, &buffer, task, VTL_OPEN_DB), "add", effect))
            return p;
        p.done = effect;
    }
    if (!commit()) return p;
    vtl_status s = vtl_rec_first(SIMPLE_RECORD, task, VTL_OPEN_DB);
    for (int64_t met = 0; s == VTL_OK; s = vtl_rec_next(task, VTL_OPEN_DB)) {
        // `met` counts the records of `before` too. With `records` 4 the commit comes at the
        // second record met; with 0 or 1 the half is 0 and it never comes. The walk then goes on
        // from the same record.
        if (++met == workload.records / 2 && !commit()) return p;
        Buffer read;
        if (!step(vtl_rec_read(&read, task, VTL_OPEN_DB), "read", p.done)) return p;
        if (updated_value(read.int_col) == read.int_col) continue;
        Contents effect = p.done;
        // The old value must leave the model before read.int_col is overwritten.
        add_value(effect, read.int_col, -1);
        read.int_col = updated_value(read.int_col);
        add_value(effect, read.int_col, 1);
        if (!step(vtl_rec_write(&read, task, VTL_OPEN_DB), "write", effect)) return p;
        p.done = effect;
    }
    // VTL_END is the normal end of a walk; any other status from first or next is recorded as a
    // failed "walk".
    if (!step(s == VTL_END ? VTL_OK : s, "walk", p.done) || !commit()) return p;
    s = vtl_rec_begin(SIMPLE_RECORD, task, VTL_OPEN_DB);
    for (; s == VTL_OK; s = vtl_rec_advance(task, VTL_OPEN_DB)) {
        Buffer read;
        if (!step(vtl_rec_read(&read, task, VTL_OPEN_DB), "read", p.done)) return p;
        if (!deleted_value(read.int_col)) continue;
        Contents effect = p.done;
        add_value(effect, read.int_col, -1);
        if (!step(vtl_rec_delete(task, VTL_OPEN_DB), "delete", effect)) return p;
        p.done = effect;
    }
    if (step(s == VTL_END ? VTL_OK : s, "delete walk", p.done)) commit();
    return p;
}

}  // namespace

Progress run_workload(vtl_task task, const Workload& workload, const Contents& before) {
    if (workload.keeps_committed) return run_keeping_workload(task, workload, before);
    Progress p;
    p.done = before;
    p.committed = before;
    // Runs one call; on failure records what the model would be had it
    // taken effect.  Returns false on failure.
    auto step = [&](vtl_status s, const char* name, const Contents& effect) {
        if (s == VTL_OK) return true;
        p.failure = s;
        p.failed_step = name;
        p.if_failed_call_took_effect = effect;
        return false;
    };
    auto commit = [&] { return commit_step(task, workload, p, step); };
    auto with = [&](int32_t value, int64_t n) {
        Contents c = p.done;
        add_value(c, value, n);
        return c;
    };

    // If this call fails, the database may still hold `before` or already be empty, hence the
    // empty model as its effect.
    if (!step(vtl_db_initialize(task, VTL_OPEN_DB), "initialize", Contents{})) return p;
    p.done.clear();

    Buffer buffer;
    buffer.int_col = 1;
    for (int32_t i = 0; i < workload.records; ++i) {
        if (!step(vtl_rec_create(SIMPLE_RECORD, &buffer, task, VTL_OPEN_DB), "add", with(1, 1)))
            return p;
        add_value(p.done, 1, 1);
    }
    if (!commit()) return p;

    // Scan, update, scan: a walk meets every record exactly once.
    for (int pass = 0; pass < 3; ++pass) {
        bool update = pass == 1;
        int32_t expect = pass == 2 ? 2 : 1;
        int64_t met = 0;
        vtl_status s = vtl_rec_first(SIMPLE_RECORD, task, VTL_OPEN_DB);
        for (; s == VTL_OK; s = vtl_rec_next(task, VTL_OPEN_DB)) {
            Buffer read;
            if (!step(vtl_rec_read(&read, task, VTL_OPEN_DB), "read", p.done)) return p;
            // step() records the failure and returns false; the comma operator then makes `p` the
            // returned value.
            if (read.int_col != expect) return step(VTL_INTERNAL, "read value", p.done), p;
            ++met;
            if (!update) continue;
            // Runs before this record's write: with 50000 records the committed state holds 24999
            // twos and 25001 ones.
            if (met == workload.records / 2 && !commit()) return p;
            read.int_col = 2;
            Contents effect = with(1, -1);
            add_value(effect, 2, 1);
            if (!step(vtl_rec_write(&read, task, VTL_OPEN_DB), "write", effect)) return p;
            p.done = effect;
        }
        if (!step(s == VTL_END ? VTL_OK : s, "walk", p.done)) return p;
        if (met != workload.records) return step(VTL_INTERNAL, "walk count", p.done), p;
        if (update && !commit()) return p;
    }

    int64_t visited = 0;
    vtl_status s = vtl_rec_begin(SIMPLE_RECORD, task, VTL_OPEN_DB);
    for (; s == VTL_OK; s = vtl_rec_advance(task, VTL_OPEN_DB)) {
        // With delete_every 3 and 10 records, the 3rd, 6th and 9th visited go and 7 stay.
        if (++visited % workload.delete_every != 0) continue;
        if (!step(vtl_rec_delete(task, VTL_OPEN_DB), "delete", with(2, -1))) return p;
        add_value(p.done, 2, -1);
    }
    if (step(s == VTL_END ? VTL_OK : s, "delete walk", p.done)) commit();
    return p;
}

Contents workload_result(const Workload& workload, const Contents& before) {
    if (workload.keeps_committed) {
        Contents c;
        if (workload.records > 0) c[1] = workload.records;
        for (const auto& [value, count] : before) add_value(c, value, count);
        Contents result;
        // With `records` 10 over { 4x2 5x3 }: 1 becomes 1001 and stays, 4 stays, 5 becomes 1005
        // and is deleted, leaving { 4x2 1001x10 }.
        for (const auto& [value, count] : c) {
            const int32_t v = updated_value(value);
            if (!deleted_value(v)) add_value(result, v, count);
        }
        return result;
    }
    Contents c;
    // `before` plays no part, since this workload initialises first. delete_every must not be 0
    // here.
    int64_t kept = workload.records - workload.records / workload.delete_every;
    if (kept > 0) c[2] = kept;
    return c;
}

vtl_status commit_contents(const std::vector<int32_t>& values, int32_t delete_every,
                           Contents* committed) {
    Engine engine;
    vtl_status s = engine.open();
    if (s == VTL_OK) s = vtl_db_initialize(engine.task, VTL_OPEN_DB);
    committed->clear();
    for (size_t i = 0; s == VTL_OK && i < values.size(); ++i) {
        Buffer buffer;
        buffer.int_col = values[i];
        s = vtl_rec_create(SIMPLE_RECORD, &buffer, engine.task, VTL_OPEN_DB);
    }
    if (s == VTL_OK && delete_every > 0) {
        int64_t visited = 0;
        s = vtl_rec_begin(SIMPLE_RECORD, engine.task, VTL_OPEN_DB);
        while (s == VTL_OK) {
            // A failed delete skips the advance, so its status ends the loop and is not
            // overwritten.
            if (++visited % delete_every == 0) s = vtl_rec_delete(engine.task, VTL_OPEN_DB);
            if (s == VTL_OK) s = vtl_rec_advance(engine.task, VTL_OPEN_DB);
        }
        if (s == VTL_END) s = VTL_OK;
    }
    // Read back from the engine before the close, so `committed` is what was found, not a
    // prediction.
    if (s == VTL_OK) s = read_contents(engine.task, committed);
    vtl_status c = engine.close();
    // An earlier failure takes precedence over the status of close(), which runs in either case.
    return s != VTL_OK ? s : c;
}

void commit_values(int32_t n, int32_t value) {
    // Returns false, without an error, when there is no such file yet.
    std::filesystem::remove("lumo71_db.d0");
    Contents committed;
    ASSERT_EQ(commit_contents(std::vector<int32_t>(static_cast<size_t>(n), value), 0, &committed),
              VTL_OK);
}

}  // namespace vtl_test
