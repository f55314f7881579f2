// The VTL column: the engine's C API called exactly as the benchmark program
// calls it, in one session from vtl_tfs_init to vtl_tfs_term.  The engine
// keeps its file in the working directory, so the session runs inside the
// run's folder.
#include <fcntl.h>
#include <unistd.h>

#include <cstring>
#include <new>

#include "column.h"
#include "lumo71.h"
#include "vtl.h"

namespace {

// What the engine promises: the session is one transaction, made durable by
// the close.
constexpr const char* VTL_DURABILITY =
    "each open-to-close session is atomic on disk: the close writes the changed pages "
    "(journalling committed pages first), syncs, then writes and syncs a header copy; a crash "
    "or power loss before that leaves the last close's state; every page read is checked "
    "against its checksum";

struct vtl_session {
    vtl_tfs tfs;
    vtl_task task;
    int previous_dir;  // descriptor of the working directory to return to
};

vtl_session* session_of(void* session) {
    return static_cast<vtl_session*>(session);
}

bool fail(const char* what, vtl_status status, bench_error* error) {
    return bench_fail(error, "vtl %s: %s - %s", what, vtl_status_label(status),
                      vtl_status_detail(status));
}

bool leave_folder(vtl_session* s) {
    bool back = fchdir(s->previous_dir) == 0;
    close(s->previous_dir);
    return back;
}

bool vtl_close(void* session, bench_error* error) {
    vtl_session* s = session_of(session);
    if (s->task != nullptr) {
        vtl_db_close(s->task);
        vtl_task_close(s->task);
    }
    vtl_tfs_term(s->tfs);
    bool back = leave_folder(s);
    delete s;
    return back || bench_fail(error, "vtl: cannot return to the working directory");
}

bool vtl_open(const char* dir, uint64_t, void** session, bench_error* error) {
    vtl_session* s = new (std::nothrow) vtl_session{};
    if (s == nullptr) return bench_fail(error, "vtl: out of memory");
    s->previous_dir = ::open(".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (s->previous_dir < 0 || chdir(dir) != 0) {
        if (s->previous_dir >= 0) close(s->previous_dir);
        delete s;
        return bench_fail(error, "vtl: cannot enter %s", dir);
    }
    vtl_status status = vtl_tfs_init(nullptr, nullptr, &s->tfs, VTL_TFS_STANDALONE);
    const char* what = "tfs_init";
    if (status == VTL_OK) {
        what = "task_open";
        status = vtl_task_open(&s->task);
    }
    if (status == VTL_OK) {
        what = "db_open";
        status =
            vtl_db_open("lumo71_db", "x", embedded_dictionary.data(), DICTIONARY_LENGTH, s->task);
    }
    if (status == VTL_OK) {
        what = "db_initialize";
        status = vtl_db_initialize(s->task, VTL_OPEN_DB);
    }
    if (status != VTL_OK) {
        bench_error ignored;
        vtl_close(s, &ignored);
        return fail(what, status, error);
    }
    *session = s;
    return true;
}

bool vtl_add(void* session, uint64_t records, bench_error* error) {
    vtl_task task = session_of(session)->task;
    simple buffer;
    std::memset(&buffer, 0, sizeof buffer);
    for (uint64_t i = 0; i < records; ++i) {
        buffer.int_col = 1;
        vtl_status status = vtl_rec_create(SIMPLE_RECORD, &buffer, task, VTL_OPEN_DB);
        if (status != VTL_OK) return fail("rec_create", status, error);
    }
    return true;
}

bool vtl_scan(void* session, int64_t* sum, uint64_t* seen, bench_error* error) {
    vtl_task task = session_of(session)->task;
    simple buffer;
    std::memset(&buffer, 0, sizeof buffer);
    *sum = 0;
    *seen = 0;
    vtl_status status = vtl_rec_first(SIMPLE_RECORD, task, VTL_OPEN_DB);
    while (status == VTL_OK) {
        status = vtl_rec_read(&buffer, task, VTL_OPEN_DB);
        if (status != VTL_OK) return fail("rec_read", status, error);
        *sum += buffer.int_col;
        ++*seen;
        status = vtl_rec_next(task, VTL_OPEN_DB);
    }
    return status == VTL_END || fail("rec_first/rec_next", status, error);
}

bool vtl_update(void* session, uint64_t* seen, bench_error* error) {
    vtl_task task = session_of(session)->task;
    simple buffer;
    std::memset(&buffer, 0, sizeof buffer);
    *seen = 0;
    vtl_status status = vtl_rec_first(SIMPLE_RECORD, task, VTL_OPEN_DB);
    while (status == VTL_OK) {
        status = vtl_rec_read(&buffer, task, VTL_OPEN_DB);
        if (status != VTL_OK) return fail("rec_read", status, error);
        buffer.int_col += 1;
        status = vtl_rec_write(&buffer, task, VTL_OPEN_DB);
        if (status != VTL_OK) return fail("rec_write", status, error);
        ++*seen;
        status = vtl_rec_next(task, VTL_OPEN_DB);
    }
    return status == VTL_END || fail("rec_first/rec_next", status, error);
}

bool vtl_remove_all(void* session, uint64_t* seen, bench_error* error) {
    vtl_task task = session_of(session)->task;
    *seen = 0;
    vtl_status status = vtl_rec_begin(SIMPLE_RECORD, task, VTL_OPEN_DB);
    while (status == VTL_OK) {
        status = vtl_rec_delete(task, VTL_OPEN_DB);
        if (status != VTL_OK) return fail("rec_delete", status, error);
        ++*seen;
        status = vtl_rec_advance(task, VTL_OPEN_DB);
    }
    return status == VTL_END || fail("rec_begin/rec_advance", status, error);
}

// Both walks must find nothing, and the file must pass the engine's own check.
bool vtl_verify_empty(void* session, uint64_t* remaining, bench_error* error) {
    vtl_task task = session_of(session)->task;
    *remaining = 0;
    vtl_status status = vtl_rec_first(SIMPLE_RECORD, task, VTL_OPEN_DB);
    for (; status == VTL_OK; status = vtl_rec_next(task, VTL_OPEN_DB)) ++*remaining;
    if (status != VTL_END) return fail("rec_first/rec_next", status, error);
    status = vtl_rec_begin(SIMPLE_RECORD, task, VTL_OPEN_DB);
    for (; status == VTL_OK; status = vtl_rec_advance(task, VTL_OPEN_DB)) ++*remaining;
    if (status != VTL_END) return fail("rec_begin/rec_advance", status, error);
    status = vtl_db_check(task, VTL_OPEN_DB);
    return status == VTL_OK || fail("db_check", status, error);
}

}  // namespace

const bench_column VTL_COLUMN = {
    .name = "vtl",
    .durability = VTL_DURABILITY,
    .open = vtl_open,
    .add = vtl_add,
    .scan = vtl_scan,
    .update = vtl_update,
    .remove_all = vtl_remove_all,
    .verify_empty = vtl_verify_empty,
    .close = vtl_close,
};
