// The LMDB columns: cursor walks, integer keys appended in order through one
// cursor, environment flags that keep a commit synced (MDB_NOSYNC and
// MDB_NOMETASYNC would trade that away; the documentation keeps them for
// data that can be rebuilt).  Session scope: one write transaction from open to close, the
// scans read through it.  Phase scope: one write transaction per changing
// phase, a read-only one per scan.
//
// Two settings, each a column: `lmdb` with 8-byte keys (size_t) and default
// flags; `lmdb_wm` with 4-byte keys (unsigned int, which MDB_INTEGERKEY also
// takes; every record count here is below 2^32) and MDB_WRITEMAP, which
// writes pages in place in a writable map instead of copying them out of a
// malloc'd buffer ("faster and uses fewer mallocs", the documentation says);
// its commit still syncs the map's data pages (msync), then the meta page.
#include <lmdb.h>

#include <cinttypes>
#include <cstdint>
#include <cstring>
#include <new>

#include "column.h"

namespace {

struct lmdb_session {
    MDB_env* env;
    MDB_dbi dbi;
    bench_scope scope;
    // The open write transaction, or null between the phases of the phase
    // scope.
    MDB_txn* txn;
};

lmdb_session* session_of(void* session) {
    return static_cast<lmdb_session*>(session);
}

bool fail(const char* what, int rc, bench_error* error) {
    return bench_fail(error, "lmdb %s: %s", what, mdb_strerror(rc));
}

// Room for the records at the geometry's worst case (half-full pages after
// the in-order appends are rewritten) and for the copies that
// copy-on-write keeps while a transaction runs.
size_t map_size_for(uint64_t records) {
    return (size_t{64} << 20) + records * 128;
}

bool open_with(unsigned env_flags, const char* dir, uint64_t records, bench_scope scope,
               void** session, bench_error* error) {
    lmdb_session* s = new (std::nothrow) lmdb_session{};
    if (s == nullptr) return bench_fail(error, "lmdb: out of memory");
    s->scope = scope;
    int rc = mdb_env_create(&s->env);
    if (rc != MDB_SUCCESS) {
        delete s;
        return fail("env_create", rc, error);
    }
    MDB_txn* txn = nullptr;
    const char* what = "env_set_mapsize";
    rc = mdb_env_set_mapsize(s->env, map_size_for(records));
    if (rc == MDB_SUCCESS) {
        what = "env_open";
        rc = mdb_env_open(s->env, dir, env_flags, 0644);
    }
    if (rc == MDB_SUCCESS) {
        what = "txn_begin";
        rc = mdb_txn_begin(s->env, nullptr, 0, &txn);
    }
    if (rc == MDB_SUCCESS) {
        what = "dbi_open";
        // MDB_INTEGERKEY: native unsigned keys of one size (unsigned int or
        // size_t), compared as numbers, the documentation's choice for
        // integer keys.
        rc = mdb_dbi_open(txn, nullptr, MDB_INTEGERKEY | MDB_CREATE, &s->dbi);
        if (rc == MDB_SUCCESS && scope == SCOPE_SESSION) {
            s->txn = txn;  // the session's one transaction goes on
        } else if (rc == MDB_SUCCESS) {
            what = "txn_commit";
            rc = mdb_txn_commit(txn);
        } else {
            mdb_txn_abort(txn);
        }
    }
    if (rc != MDB_SUCCESS) {
        mdb_env_close(s->env);
        delete s;
        return fail(what, rc, error);
    }
    *session = s;
    return true;
}

bool lmdb_open(const char* dir, uint64_t records, bench_scope scope, void** session,
               bench_error* error) {
    return open_with(0, dir, records, scope, session, error);
}

bool lmdb_wm_open(const char* dir, uint64_t records, bench_scope scope, void** session,
                  bench_error* error) {
    return open_with(MDB_WRITEMAP, dir, records, scope, session, error);
}

// Gives up the open write transaction after a failed step.
bool abort_with(lmdb_session* s, const char* what, int rc, bench_error* error) {
    if (s->txn != nullptr) mdb_txn_abort(s->txn);
    s->txn = nullptr;
    return fail(what, rc, error);
}

// The open write transaction, begun here in the phase scope.
bool write_txn(lmdb_session* s, bench_error* error) {
    if (s->txn != nullptr) return true;
    int rc = mdb_txn_begin(s->env, nullptr, 0, &s->txn);
    if (rc == MDB_SUCCESS) return true;
    s->txn = nullptr;
    return fail("txn_begin", rc, error);
}

// MDB_APPEND through one cursor: keys come in order, so each goes at the end
// of the last leaf without a search, and leaves fill up completely; the
// cursor keeps its place on that leaf from one put to the next, where
// mdb_put with MDB_APPEND starts a new cursor for every record and walks down
// to the last leaf each time.  Measured side by side in one run, the add
// through the cursor took 0.37 to 0.76 of mdb_put's time (57 against 155
// ns per record at 1,000,000 in the session scope).  `Key` is the keys'
// native integer type.
template <typename Key>
bool add_keys(void* session, uint64_t records, bench_error* error) {
    lmdb_session* s = session_of(session);
    if (!write_txn(s, error)) return false;
    MDB_cursor* cursor;
    int rc = mdb_cursor_open(s->txn, s->dbi, &cursor);
    if (rc != MDB_SUCCESS) return abort_with(s, "cursor_open", rc, error);
    int32_t int_col = 1;
    for (Key key = 1; key <= records && rc == MDB_SUCCESS; ++key) {
        MDB_val k = {sizeof key, &key};
        MDB_val v = {sizeof int_col, &int_col};
        rc = mdb_cursor_put(cursor, &k, &v, MDB_APPEND);
    }
    mdb_cursor_close(cursor);
    return rc == MDB_SUCCESS || abort_with(s, "cursor_put", rc, error);
}

bool lmdb_add(void* session, uint64_t records, bench_error* error) {
    return add_keys<size_t>(session, records, error);
}

bool lmdb_wm_add(void* session, uint64_t records, bench_error* error) {
    if (records > UINT32_MAX) return bench_fail(error, "lmdb_wm: 4-byte keys stop at 2^32 - 1");
    return add_keys<unsigned int>(session, records, error);
}

int32_t value_of(const MDB_val& value) {
    int32_t int_col = 0;
    std::memcpy(&int_col, value.mv_data, sizeof int_col);
    return int_col;
}

// The transaction a read goes through: the session's own in the session
// scope, else a new read-only one that the caller aborts when done.
bool read_txn(lmdb_session* s, MDB_txn** txn, bench_error* error) {
    if (s->scope == SCOPE_SESSION) {
        *txn = s->txn;
        return *txn != nullptr || bench_fail(error, "lmdb: the session's transaction has ended");
    }
    int rc = mdb_txn_begin(s->env, nullptr, MDB_RDONLY, txn);
    return rc == MDB_SUCCESS || fail("txn_begin", rc, error);
}

void end_read(lmdb_session* s, MDB_txn* txn) {
    if (txn != s->txn) mdb_txn_abort(txn);
}

bool lmdb_scan(void* session, int64_t* sum, uint64_t* seen, bench_error* error) {
    lmdb_session* s = session_of(session);
    *sum = 0;
    *seen = 0;
    MDB_txn* txn;
    if (!read_txn(s, &txn, error)) return false;
    MDB_cursor* cursor;
    int rc = mdb_cursor_open(txn, s->dbi, &cursor);
    if (rc != MDB_SUCCESS) {
        end_read(s, txn);
        return fail("cursor_open", rc, error);
    }
    MDB_val k, v;
    for (rc = mdb_cursor_get(cursor, &k, &v, MDB_FIRST); rc == MDB_SUCCESS;
         rc = mdb_cursor_get(cursor, &k, &v, MDB_NEXT)) {
        *sum += value_of(v);
        ++*seen;
    }
    mdb_cursor_close(cursor);
    end_read(s, txn);
    return rc == MDB_NOTFOUND || fail("cursor_get", rc, error);
}

// Walks every record with a cursor of the write transaction and hands each
// to `visit`.
template <typename Visit>
bool write_walk(lmdb_session* s, uint64_t* seen, bench_error* error, Visit visit) {
    *seen = 0;
    if (!write_txn(s, error)) return false;
    MDB_cursor* cursor;
    int rc = mdb_cursor_open(s->txn, s->dbi, &cursor);
    if (rc != MDB_SUCCESS) return abort_with(s, "cursor_open", rc, error);
    MDB_val k, v;
    const char* what = "cursor_get";
    for (rc = mdb_cursor_get(cursor, &k, &v, MDB_FIRST); rc == MDB_SUCCESS;
         rc = mdb_cursor_get(cursor, &k, &v, MDB_NEXT)) {
        rc = visit(cursor, k, v);
        if (rc != MDB_SUCCESS) {
            what = "cursor write";
            break;
        }
        ++*seen;
    }
    mdb_cursor_close(cursor);
    return rc == MDB_NOTFOUND || abort_with(s, what, rc, error);
}

bool lmdb_update(void* session, uint64_t* seen, bench_error* error) {
    return write_walk(session_of(session), seen, error,
                      [](MDB_cursor* cursor, MDB_val& k, MDB_val& v) {
                          int32_t int_col = value_of(v) + 1;
                          MDB_val updated = {sizeof int_col, &int_col};
                          return mdb_cursor_put(cursor, &k, &updated, MDB_CURRENT);
                      });
}

// After a delete the cursor already stands on the following record, and the
// next MDB_NEXT returns that record.
bool lmdb_remove_all(void* session, uint64_t* seen, bench_error* error) {
    return write_walk(session_of(session), seen, error, [](MDB_cursor* cursor, MDB_val&, MDB_val&) {
        return mdb_cursor_del(cursor, 0);
    });
}

// Commits the phase's write transaction, which syncs; the scans' read-only
// transactions end inside their phase.
bool lmdb_end_phase(void* session, bench_error* error) {
    lmdb_session* s = session_of(session);
    if (s->scope == SCOPE_SESSION || s->txn == nullptr) return true;
    int rc = mdb_txn_commit(s->txn);
    s->txn = nullptr;
    return rc == MDB_SUCCESS || fail("txn_commit", rc, error);
}

bool lmdb_verify_empty(void* session, uint64_t* remaining, bench_error* error) {
    lmdb_session* s = session_of(session);
    int64_t sum = 0;
    if (!lmdb_scan(session, &sum, remaining, error)) return false;
    MDB_txn* txn;
    if (!read_txn(s, &txn, error)) return false;
    MDB_stat stat;
    int rc = mdb_stat(txn, s->dbi, &stat);
    end_read(s, txn);
    if (rc != MDB_SUCCESS) return fail("stat", rc, error);
    if (stat.ms_entries != *remaining)
        return bench_fail(error, "lmdb: %" PRIu64 " entries counted, the walk met %" PRIu64,
                          static_cast<uint64_t>(stat.ms_entries), *remaining);
    return true;
}

// The session scope's one commit, which syncs, happens here.
bool lmdb_close(void* session, bench_error* error) {
    lmdb_session* s = session_of(session);
    int rc = s->txn != nullptr ? mdb_txn_commit(s->txn) : MDB_SUCCESS;
    mdb_env_close(s->env);
    delete s;
    return rc == MDB_SUCCESS || fail("txn_commit", rc, error);
}

}  // namespace

const bench_column LMDB_WM_COLUMN = {
    .name = "lmdb_wm",
    .durability =
        {"4-byte keys, MDB_WRITEMAP: one write transaction from open to close, atomic; its "
         "commit at the close syncs the map's data pages (msync), then the meta page, before it "
         "returns",
         "4-byte keys, MDB_WRITEMAP: one write transaction per changing phase (a read-only one "
         "per scan); each commit syncs the map's data pages (msync), then the meta page, before "
         "it returns"},
    .open = lmdb_wm_open,
    .add = lmdb_wm_add,
    .scan = lmdb_scan,
    .update = lmdb_update,
    .remove_all = lmdb_remove_all,
    .end_phase = lmdb_end_phase,
    .verify_empty = lmdb_verify_empty,
    .close = lmdb_close,
};

const bench_column LMDB_COLUMN = {
    .name = "lmdb",
    .durability =
        {"one write transaction from open to close, atomic; its commit at the close syncs the "
         "data pages, then the meta page, before it returns (default flags)",
         "one write transaction per changing phase (a read-only one per scan); each commit "
         "syncs the data pages, then the meta page, before it returns (default flags)"},
    .open = lmdb_open,
    .add = lmdb_add,
    .scan = lmdb_scan,
    .update = lmdb_update,
    .remove_all = lmdb_remove_all,
    .end_phase = lmdb_end_phase,
    .verify_empty = lmdb_verify_empty,
    .close = lmdb_close,
};
