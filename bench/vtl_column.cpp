// The VTL column: the engine's C API called exactly as the benchmark program
// calls it, from vtl_tfs_init to vtl_tfs_term.  The engine keeps its file in
// the working directory, so the run stays inside the run's folder.
//
// Session scope: one database session from open to close, as the program
// runs it.  Phase scope: vtl_db_commit ends every phase, and the session
// goes on with its page cache.
#include <fcntl.h>
#include <unistd.h>

#include <cstring>
#include <new>

#include "column.h"
#include "lumo71.h"
#include "vtl.h"

namespace {

// What the engine promises: a database session is one transaction, made
// durable by vtl_db_close.
constexpr const char* VTL_SESSION_DURABILITY =
    "the open-to-close session is atomic on disk: the close writes the changed pages (changed "
    "committed pages into a redo log with a commit record, synced, then checkpointed into the "
    "file), syncs, then writes and syncs the header into each of its two copies; a crash or "
    "power loss before that leaves no records; every page read is checked against its checksum";
constexpr const char* VTL_PHASE_DURABILITY =
    "each phase is atomic and durable when the vtl_db_commit that ends it returns (changed "
    "committed pages written once into a redo log with a commit record carrying the new header, "
    "appended pages written in place, each synced; or, when no committed page changed, the "
    "pages synced and the header written and synced into each of its two copies); the log is "
    "checkpointed into the file past 32 MiB or twice the file, whichever is more, and at the "
    "close; the session and its page cache "
    "go on";

// The dictionary image built in vtl_dictionary.cpp carries the file name lumo71_db.d0, with the
// same stem.
constexpr const char* DATABASE_NAME = "lumo71_db";

// The state behind the opaque session pointer. It is created zeroed, so a null task and a false
// db_open tell vtl_close how far the open got.
struct vtl_session {
    vtl_tfs tfs;
    vtl_task task;
    bench_scope scope;
    bool db_open;
    int previous_dir;  // descriptor of the working directory to return to
};

vtl_session* session_of(void* session) {
    return static_cast<vtl_session*>(session);
}

// The result doubles as the caller's return value, as in `status == VTL_END || fail(...)`.
bool fail(const char* what, vtl_status status, bench_error* error) {
    return bench_fail(error, "vtl %s: %s - %s", what, vtl_status_label(status),
                      vtl_status_detail(status));
}

// Returns through the descriptor, not a path, and closes it whether or not fchdir worked, so this
// may run only once per session.
bool leave_folder(vtl_session* s) {
    bool back = fchdir(s->previous_dir) == 0;
    close(s->previous_dir);
    return back;
}

// Tears down in the reverse order of vtl_open: database, task, tfs, working directory. vtl_open
// also calls it after a failed step, so it closes only what was opened. The session is deleted
// even when the result is false; the pointer must not be used again.
bool vtl_close(void* session, bench_error* error) {
    vtl_session* s = session_of(session);
    vtl_status status = VTL_OK;
    if (s->task != nullptr) {
        // This status is kept and reported ahead of a failed return to the old directory, because
        // the close is what makes a session-scope run durable. The remaining steps run either way.
        if (s->db_open) status = vtl_db_close(s->task);
        vtl_task_close(s->task);
    }
    vtl_tfs_term(s->tfs);
    // Comes after the engine has shut down, since its file lives in the current directory.
    bool back = leave_folder(s);
    delete s;
    if (status != VTL_OK) return fail("db_close", status, error);
    return back || bench_fail(error, "vtl: cannot return to the working directory");
}

vtl_status open_database(vtl_session* s) {
    vtl_status status =
        vtl_db_open(DATABASE_NAME, "x", embedded_dictionary.data(), DICTIONARY_LENGTH, s->task);
    s->db_open = status == VTL_OK;
    return status;
}

// Moves the whole process into dir until vtl_close, so relative paths used elsewhere meanwhile
// resolve there. *session is written only on success.
bool vtl_open(const char* dir, uint64_t, bench_scope scope, void** session, bench_error* error) {
    vtl_session* s = new (std::nothrow) vtl_session{};
    if (s == nullptr) return bench_fail(error, "vtl: out of memory");
    s->scope = scope;
    // Must be taken before the chdir; afterwards "." would already be the run's folder.
    s->previous_dir = ::open(".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (s->previous_dir < 0 || chdir(dir) != 0) {
        // vtl_close cannot do this clean-up: it would call vtl_tfs_term for an engine that was not
        // started yet.
        if (s->previous_dir >= 0) close(s->previous_dir);
        delete s;
        return bench_fail(error, "vtl: cannot enter %s", dir);
    }
    vtl_status status = vtl_tfs_init(nullptr, nullptr, &s->tfs, VTL_TFS_STANDALONE);
    // Names the step being tried. Later steps are skipped once status is not VTL_OK, so what and
    // status describe the same first failure.
    const char* what = "tfs_init";
    if (status == VTL_OK) {
        what = "task_open";
        status = vtl_task_open(&s->task);
    }
    if (status == VTL_OK) {
        what = "db_open";
        status = open_database(s);
    }
    if (status == VTL_OK) {
        what = "db_initialize";
        status = vtl_db_initialize(s->task, VTL_OPEN_DB);
    }
    if (status != VTL_OK) {
        // Clean-up errors go to a scratch object, so the caller sees the step that failed first.
        // The session is gone after vtl_close, so the report uses only what and status.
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
    // Clears the whole struct, so that whatever lies beside int_col reaches the engine as zeros
    // and not as stray stack bytes.
    std::memset(&buffer, 0, sizeof buffer);
    for (uint64_t i = 0; i < records; ++i) {
        buffer.int_col = 1;
        vtl_status status = vtl_rec_create(SIMPLE_RECORD, &buffer, task, VTL_OPEN_DB);
        if (status != VTL_OK) return fail("rec_create", status, error);
    }
    return true;
}

// Each step makes a record current and vtl_rec_read then fills the buffer from it. After adding 3
// records with the value 1, sum and seen are both 3. On failure they hold what was counted so far.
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
    // VTL_END is the one good way out of the walk; anything else came from vtl_rec_first or
    // vtl_rec_next.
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
        // The record was read in full first, so the write changes int_col alone: 1 becomes 2.
        buffer.int_col += 1;
        // Takes no key: it acts on the task's current record, so it must come before vtl_rec_next
        // moves on.
        status = vtl_rec_write(&buffer, task, VTL_OPEN_DB);
        if (status != VTL_OK) return fail("rec_write", status, error);
        ++*seen;
        status = vtl_rec_next(task, VTL_OPEN_DB);
    }
    return status == VTL_END || fail("rec_first/rec_next", status, error);
}

// Walks with the begin/advance pair and never reads a record's contents. The delete acts on the
// record where the walk stands, and a record counts as seen only once its delete has succeeded.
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

// The engine's commit without a close: the session, its walk and its cache
// go on into the next phase.
bool vtl_end_phase(void* session, bench_error* error) {
    vtl_session* s = session_of(session);
    // In the session scope the changes wait for vtl_close. In the phase scope every phase commits,
    // even one that only read.
    if (s->scope == SCOPE_SESSION) return true;
    const vtl_status status = vtl_db_commit(s->task, VTL_OPEN_DB);
    return status == VTL_OK || fail("db_commit", status, error);
}

// Both walks must find nothing, and the file must pass the engine's own check.
bool vtl_verify_empty(void* session, uint64_t* remaining, bench_error* error) {
    vtl_task task = session_of(session)->task;
    *remaining = 0;
    vtl_status status = vtl_rec_first(SIMPLE_RECORD, task, VTL_OPEN_DB);
    // Both walks add to the same counter, so a record that each of them meets counts twice: one
    // left over gives 2.
    for (; status == VTL_OK; status = vtl_rec_next(task, VTL_OPEN_DB)) ++*remaining;
    if (status != VTL_END) return fail("rec_first/rec_next", status, error);
    status = vtl_rec_begin(SIMPLE_RECORD, task, VTL_OPEN_DB);
    for (; status == VTL_OK; status = vtl_rec_advance(task, VTL_OPEN_DB)) ++*remaining;
    if (status != VTL_END) return fail("rec_begin/rec_advance", status, error);
    status = vtl_db_check(task, VTL_OPEN_DB);
    // Leftover records do not make the result false; the caller learns of them from *remaining.
    return status == VTL_OK || fail("db_check", status, error);
}

}  // namespace

// The durability texts stand in the order session scope, phase scope.
const bench_column VTL_COLUMN = {
    .name = "vtl",
    .durability = {VTL_SESSION_DURABILITY, VTL_PHASE_DURABILITY},
    .open = vtl_open,
    .add = vtl_add,
    .scan = vtl_scan,
    .update = vtl_update,
    .remove_all = vtl_remove_all,
    .end_phase = vtl_end_phase,
    .verify_empty = vtl_verify_empty,
    .close = vtl_close,
};
