// The SQLite column: a rowid table, prepared statements, a statement per
// record.  Session scope: BEGIN at the open, COMMIT at the close.  Phase
// scope: a transaction per phase.  Both scopes use the same connection
// settings (see sqlite_open).
#include <sqlite3.h>

#include <cstdio>
#include <new>

#include "column.h"

namespace {

struct sqlite_session {
    sqlite3* db;
    bench_scope scope;
    bool in_transaction;
    sqlite3_stmt* insert;
    sqlite3_stmt* select_all;
    sqlite3_stmt* select_rowids;
    sqlite3_stmt* update_one;
    sqlite3_stmt* delete_one;
    sqlite3_stmt* count_all;
};

sqlite_session* session_of(void* session) {
    return static_cast<sqlite_session*>(session);
}

bool fail(sqlite3* db, const char* what, bench_error* error) {
    return bench_fail(error, "sqlite %s: %s", what, sqlite3_errmsg(db));
}

bool exec(sqlite3* db, const char* sql, bench_error* error) {
    if (sqlite3_exec(db, sql, nullptr, nullptr, nullptr) == SQLITE_OK) return true;
    return fail(db, sql, error);
}

bool prepare(sqlite3* db, const char* sql, sqlite3_stmt** statement, bench_error* error) {
    if (sqlite3_prepare_v2(db, sql, -1, statement, nullptr) == SQLITE_OK) return true;
    return fail(db, sql, error);
}

// Runs a statement that returns no row and makes it ready for the next use.
bool step_done(sqlite3* db, sqlite3_stmt* statement, const char* what, bench_error* error) {
    int rc = sqlite3_step(statement);
    sqlite3_reset(statement);
    if (rc == SQLITE_DONE) return true;
    return fail(db, what, error);
}

void finalize_all(sqlite_session* s) {
    sqlite3_stmt* statements[] = {s->insert,     s->select_all, s->select_rowids,
                                  s->update_one, s->delete_one, s->count_all};
    for (sqlite3_stmt* statement : statements) sqlite3_finalize(statement);
}

bool begin(sqlite_session* s, bench_error* error) {
    if (s->in_transaction) return true;
    s->in_transaction = exec(s->db, "BEGIN", error);
    return s->in_transaction;
}

bool commit(sqlite_session* s, bench_error* error) {
    if (!s->in_transaction) return true;
    s->in_transaction = false;
    return exec(s->db, "COMMIT", error);
}

// The session scope's one COMMIT happens here.
bool sqlite_close(void* session, bench_error* error) {
    sqlite_session* s = session_of(session);
    finalize_all(s);
    bool committed = commit(s, error);
    int rc = sqlite3_close(s->db);
    delete s;
    if (!committed) return false;
    if (rc == SQLITE_OK) return true;
    return bench_fail(error, "sqlite close: %s", sqlite3_errstr(rc));
}

bool sqlite_open(const char* dir, uint64_t, bench_scope scope, void** session, bench_error* error) {
    char path[4096];
    std::snprintf(path, sizeof path, "%s/bench.sqlite", dir);
    sqlite_session* s = new (std::nothrow) sqlite_session{};
    if (s == nullptr) return bench_fail(error, "sqlite: out of memory");
    s->scope = scope;
    int rc = sqlite3_open_v2(path, &s->db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr);
    bool ok = rc == SQLITE_OK || bench_fail(error, "sqlite open %s: %s", path, sqlite3_errstr(rc));
    // A rollback journal: the documentation finds WAL slower than the
    // rollback journal for transactions of more than about 100 MB, and a
    // durable bulk transaction is what both scopes run.  synchronous=FULL,
    // the documented setting for a rollback journal that must survive a
    // power loss: the journal is synced before the database file is
    // written, and the database file before the commit returns.
    // locking_mode=EXCLUSIVE: one connection owns the file for its whole
    // life, as VTL opens its file; the lock is taken once instead of per
    // transaction.  cache_size=-4096: a 4 MiB page cache (negative values
    // are KiB), VTL's default budget, instead of the default 2 MiB.
    ok = ok && exec(s->db, "PRAGMA journal_mode=DELETE", error) &&
         exec(s->db, "PRAGMA synchronous=FULL", error) &&
         exec(s->db, "PRAGMA locking_mode=EXCLUSIVE", error) &&
         exec(s->db, "PRAGMA cache_size=-4096", error) &&
         (scope == SCOPE_PHASE || begin(s, error)) &&
         exec(s->db, "CREATE TABLE simple(int_col INTEGER)", error) &&
         prepare(s->db, "INSERT INTO simple(int_col) VALUES(?1)", &s->insert, error) &&
         prepare(s->db, "SELECT int_col FROM simple", &s->select_all, error) &&
         prepare(s->db, "SELECT rowid, int_col FROM simple", &s->select_rowids, error) &&
         prepare(s->db, "UPDATE simple SET int_col = ?1 WHERE rowid = ?2", &s->update_one, error) &&
         prepare(s->db, "DELETE FROM simple WHERE rowid = ?1", &s->delete_one, error) &&
         prepare(s->db, "SELECT count(*) FROM simple", &s->count_all, error);
    if (!ok) {
        bench_error ignored;
        sqlite_close(s, &ignored);
        return false;
    }
    *session = s;
    return true;
}

// In the phase scope, each phase's transaction ends here, with the syncs of
// synchronous=FULL.
bool sqlite_end_phase(void* session, bench_error* error) {
    sqlite_session* s = session_of(session);
    return s->scope == SCOPE_SESSION || commit(s, error);
}

bool sqlite_add(void* session, uint64_t records, bench_error* error) {
    sqlite_session* s = session_of(session);
    if (!begin(s, error)) return false;
    for (uint64_t i = 0; i < records; ++i) {
        sqlite3_bind_int(s->insert, 1, 1);
        if (!step_done(s->db, s->insert, "insert", error)) return false;
    }
    return true;
}

bool sqlite_scan(void* session, int64_t* sum, uint64_t* seen, bench_error* error) {
    sqlite_session* s = session_of(session);
    *sum = 0;
    *seen = 0;
    if (!begin(s, error)) return false;
    int rc;
    while ((rc = sqlite3_step(s->select_all)) == SQLITE_ROW) {
        *sum += sqlite3_column_int(s->select_all, 0);
        ++*seen;
    }
    sqlite3_reset(s->select_all);
    if (rc != SQLITE_DONE) return fail(s->db, "select", error);
    return true;
}

// Each row is rewritten by its own statement while the walk stands on it, as
// the program rewrites the current record of its walk.
bool sqlite_update(void* session, uint64_t* seen, bench_error* error) {
    sqlite_session* s = session_of(session);
    *seen = 0;
    if (!begin(s, error)) return false;
    int rc;
    while ((rc = sqlite3_step(s->select_rowids)) == SQLITE_ROW) {
        sqlite3_bind_int(s->update_one, 1, sqlite3_column_int(s->select_rowids, 1) + 1);
        sqlite3_bind_int64(s->update_one, 2, sqlite3_column_int64(s->select_rowids, 0));
        if (!step_done(s->db, s->update_one, "update", error)) {
            sqlite3_reset(s->select_rowids);
            return false;
        }
        ++*seen;
    }
    sqlite3_reset(s->select_rowids);
    if (rc != SQLITE_DONE) return fail(s->db, "select", error);
    return true;
}

bool sqlite_remove_all(void* session, uint64_t* seen, bench_error* error) {
    sqlite_session* s = session_of(session);
    *seen = 0;
    if (!begin(s, error)) return false;
    int rc;
    while ((rc = sqlite3_step(s->select_rowids)) == SQLITE_ROW) {
        sqlite3_bind_int64(s->delete_one, 1, sqlite3_column_int64(s->select_rowids, 0));
        if (!step_done(s->db, s->delete_one, "delete", error)) {
            sqlite3_reset(s->select_rowids);
            return false;
        }
        ++*seen;
    }
    sqlite3_reset(s->select_rowids);
    if (rc != SQLITE_DONE) return fail(s->db, "select", error);
    return true;
}

bool sqlite_verify_empty(void* session, uint64_t* remaining, bench_error* error) {
    sqlite_session* s = session_of(session);
    if (sqlite3_step(s->count_all) != SQLITE_ROW) {
        sqlite3_reset(s->count_all);
        return fail(s->db, "count", error);
    }
    *remaining = static_cast<uint64_t>(sqlite3_column_int64(s->count_all, 0));
    sqlite3_reset(s->count_all);
    return true;
}

}  // namespace

const bench_column SQLITE_COLUMN = {
    .name = "sqlite",
    .durability =
        {"one transaction from open to close (BEGIN at the open, COMMIT at the close), atomic; "
         "journal_mode=DELETE, synchronous=FULL: the commit syncs the journal, then the "
         "database file, before it returns",
         "one transaction per phase; journal_mode=DELETE, synchronous=FULL: each commit syncs "
         "the journal, then the database file, before it returns"},
    .open = sqlite_open,
    .add = sqlite_add,
    .scan = sqlite_scan,
    .update = sqlite_update,
    .remove_all = sqlite_remove_all,
    .end_phase = sqlite_end_phase,
    .verify_empty = sqlite_verify_empty,
    .close = sqlite_close,
};
