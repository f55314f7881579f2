// The LMDB column: one write transaction per phase, cursor walks, integer
// keys appended in order, default environment flags (a commit syncs).
#include <lmdb.h>

#include <cinttypes>
#include <cstring>
#include <new>

#include "column.h"

namespace {

struct lmdb_session {
    MDB_env* env;
    MDB_dbi dbi;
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

bool lmdb_open(const char* dir, uint64_t records, void** session, bench_error* error) {
    lmdb_session* s = new (std::nothrow) lmdb_session{};
    if (s == nullptr) return bench_fail(error, "lmdb: out of memory");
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
        rc = mdb_env_open(s->env, dir, 0, 0644);
    }
    if (rc == MDB_SUCCESS) {
        what = "txn_begin";
        rc = mdb_txn_begin(s->env, nullptr, 0, &txn);
    }
    if (rc == MDB_SUCCESS) {
        what = "dbi_open";
        rc = mdb_dbi_open(txn, nullptr, MDB_INTEGERKEY | MDB_CREATE, &s->dbi);
        if (rc == MDB_SUCCESS) {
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

bool lmdb_add(void* session, uint64_t records, bench_error* error) {
    lmdb_session* s = session_of(session);
    MDB_txn* txn;
    int rc = mdb_txn_begin(s->env, nullptr, 0, &txn);
    if (rc != MDB_SUCCESS) return fail("txn_begin", rc, error);
    int32_t int_col = 1;
    for (size_t key = 1; key <= records; ++key) {
        MDB_val k = {sizeof key, &key};
        MDB_val v = {sizeof int_col, &int_col};
        rc = mdb_put(txn, s->dbi, &k, &v, MDB_APPEND);
        if (rc != MDB_SUCCESS) {
            mdb_txn_abort(txn);
            return fail("put", rc, error);
        }
    }
    rc = mdb_txn_commit(txn);
    return rc == MDB_SUCCESS || fail("txn_commit", rc, error);
}

int32_t value_of(const MDB_val& value) {
    int32_t int_col = 0;
    std::memcpy(&int_col, value.mv_data, sizeof int_col);
    return int_col;
}

bool lmdb_scan(void* session, int64_t* sum, uint64_t* seen, bench_error* error) {
    lmdb_session* s = session_of(session);
    *sum = 0;
    *seen = 0;
    MDB_txn* txn;
    int rc = mdb_txn_begin(s->env, nullptr, MDB_RDONLY, &txn);
    if (rc != MDB_SUCCESS) return fail("txn_begin", rc, error);
    MDB_cursor* cursor;
    rc = mdb_cursor_open(txn, s->dbi, &cursor);
    if (rc != MDB_SUCCESS) {
        mdb_txn_abort(txn);
        return fail("cursor_open", rc, error);
    }
    MDB_val k, v;
    for (rc = mdb_cursor_get(cursor, &k, &v, MDB_FIRST); rc == MDB_SUCCESS;
         rc = mdb_cursor_get(cursor, &k, &v, MDB_NEXT)) {
        *sum += value_of(v);
        ++*seen;
    }
    mdb_cursor_close(cursor);
    mdb_txn_abort(txn);
    return rc == MDB_NOTFOUND || fail("cursor_get", rc, error);
}

// Runs one write transaction whose cursor walks every record and hands each
// to `visit`; commits when the walk ended cleanly.
template <typename Visit>
bool write_walk(lmdb_session* s, uint64_t* seen, bench_error* error, Visit visit) {
    *seen = 0;
    MDB_txn* txn;
    int rc = mdb_txn_begin(s->env, nullptr, 0, &txn);
    if (rc != MDB_SUCCESS) return fail("txn_begin", rc, error);
    MDB_cursor* cursor;
    rc = mdb_cursor_open(txn, s->dbi, &cursor);
    if (rc != MDB_SUCCESS) {
        mdb_txn_abort(txn);
        return fail("cursor_open", rc, error);
    }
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
    if (rc != MDB_NOTFOUND) {
        mdb_txn_abort(txn);
        return fail(what, rc, error);
    }
    rc = mdb_txn_commit(txn);
    return rc == MDB_SUCCESS || fail("txn_commit", rc, error);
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

bool lmdb_verify_empty(void* session, uint64_t* remaining, bench_error* error) {
    lmdb_session* s = session_of(session);
    int64_t sum = 0;
    if (!lmdb_scan(session, &sum, remaining, error)) return false;
    MDB_txn* txn;
    int rc = mdb_txn_begin(s->env, nullptr, MDB_RDONLY, &txn);
    if (rc != MDB_SUCCESS) return fail("txn_begin", rc, error);
    MDB_stat stat;
    rc = mdb_stat(txn, s->dbi, &stat);
    mdb_txn_abort(txn);
    if (rc != MDB_SUCCESS) return fail("stat", rc, error);
    if (stat.ms_entries != *remaining)
        return bench_fail(error, "lmdb: %" PRIu64 " entries counted, the walk met %" PRIu64,
                          static_cast<uint64_t>(stat.ms_entries), *remaining);
    return true;
}

bool lmdb_close(void* session, bench_error*) {
    lmdb_session* s = session_of(session);
    mdb_env_close(s->env);
    delete s;
    return true;
}

}  // namespace

const bench_column LMDB_COLUMN = {
    .name = "lmdb",
    .durability =
        "default flags: every commit syncs its data pages, then its meta page, before it returns",
    .open = lmdb_open,
    .add = lmdb_add,
    .scan = lmdb_scan,
    .update = lmdb_update,
    .remove_all = lmdb_remove_all,
    .verify_empty = lmdb_verify_empty,
    .close = lmdb_close,
};
