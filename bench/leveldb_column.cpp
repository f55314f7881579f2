// The LevelDB column: 8-byte big-endian keys 1..N, so that the keys' byte
// order is the order they are added in, and a 4-byte int_col value.  Walks
// are iterators over the database, which read from an implicit snapshot, so
// the update and delete phases write while they walk.
//
// LevelDB has no transaction that spans phases.  Session scope: unsynced
// write batches of BATCH_RECORDS records, then one synced write at the
// close (durable at the close, not atomic).  Phase scope: each changing
// phase gathers all its changes in one write batch, written with sync at
// the phase's end (atomic and durable per phase).
#include <leveldb/db.h>
#include <leveldb/iterator.h>
#include <leveldb/options.h>
#include <leveldb/write_batch.h>

#include <cstring>
#include <memory>
#include <new>
#include <string>

#include "column.h"

namespace {

// Records per unsynced batch in the session scope: the documentation's way
// to speed up bulk updates is to group them in a batch; a thousand amortise
// the per-write cost and keep the batch small.
constexpr uint64_t BATCH_RECORDS = 1000;

struct leveldb_session {
    std::unique_ptr<leveldb::DB> db;
    bench_scope scope = SCOPE_SESSION;
    leveldb::WriteBatch batch;
    uint64_t batched = 0;
};

leveldb_session* session_of(void* session) {
    return static_cast<leveldb_session*>(session);
}

bool fail(const char* what, const leveldb::Status& status, bench_error* error) {
    return bench_fail(error, "leveldb %s: %s", what, status.ToString().c_str());
}

void encode_key(uint64_t key, char bytes[8]) {
    for (int i = 7; i >= 0; --i, key >>= 8) bytes[i] = static_cast<char>(key & 0xff);
}

int32_t value_of(const leveldb::Slice& value) {
    int32_t int_col = 0;
    if (value.size() == sizeof int_col) std::memcpy(&int_col, value.data(), sizeof int_col);
    return int_col;
}

// Writes the gathered batch; synced when it ends a phase or the session.
bool write_batch(leveldb_session* s, bool sync, bench_error* error) {
    leveldb::WriteOptions options;
    options.sync = sync;
    leveldb::Status status = s->db->Write(options, &s->batch);
    s->batch.Clear();
    s->batched = 0;
    return status.ok() || fail("write", status, error);
}

// Counts one change into the batch; in the session scope a full batch goes
// out unsynced.
bool batched_one(leveldb_session* s, bench_error* error) {
    ++s->batched;
    if (s->scope == SCOPE_PHASE || s->batched < BATCH_RECORDS) return true;
    return write_batch(s, false, error);
}

// A full walk reads every block once: fill_cache=false, as the documentation
// advises for bulk reads, keeps it from pushing other blocks out of the
// cache.
std::unique_ptr<leveldb::Iterator> walk(leveldb_session* s, bool verify = false) {
    leveldb::ReadOptions options;
    options.fill_cache = false;
    options.verify_checksums = verify;
    return std::unique_ptr<leveldb::Iterator>(s->db->NewIterator(options));
}

bool leveldb_open(const char* dir, uint64_t, bench_scope scope, void** session,
                  bench_error* error) {
    leveldb_session* s = new (std::nothrow) leveldb_session();
    if (s == nullptr) return bench_fail(error, "leveldb: out of memory");
    s->scope = scope;
    leveldb::Options options;
    options.create_if_missing = true;
    options.error_if_exists = true;
    // The rest stays at the documented defaults: Snappy compression of
    // 4 KiB blocks, a 4 MiB write buffer, an 8 MiB block cache.  Bloom
    // filters speed up point reads, which this workload does not do.
    leveldb::DB* db = nullptr;
    leveldb::Status status = leveldb::DB::Open(options, dir, &db);
    if (!status.ok()) {
        delete s;
        return fail("open", status, error);
    }
    s->db.reset(db);
    *session = s;
    return true;
}

bool leveldb_add(void* session, uint64_t records, bench_error* error) {
    leveldb_session* s = session_of(session);
    char key[8];
    int32_t int_col = 1;
    for (uint64_t i = 1; i <= records; ++i) {
        encode_key(i, key);
        s->batch.Put(leveldb::Slice(key, sizeof key),
                     leveldb::Slice(reinterpret_cast<const char*>(&int_col), sizeof int_col));
        if (!batched_one(s, error)) return false;
    }
    return true;
}

bool leveldb_scan(void* session, int64_t* sum, uint64_t* seen, bench_error* error) {
    std::unique_ptr<leveldb::Iterator> it = walk(session_of(session));
    *sum = 0;
    *seen = 0;
    for (it->SeekToFirst(); it->Valid(); it->Next()) {
        *sum += value_of(it->value());
        ++*seen;
    }
    return it->status().ok() || fail("iterator", it->status(), error);
}

bool leveldb_update(void* session, uint64_t* seen, bench_error* error) {
    leveldb_session* s = session_of(session);
    std::unique_ptr<leveldb::Iterator> it = walk(s);
    *seen = 0;
    for (it->SeekToFirst(); it->Valid(); it->Next()) {
        int32_t int_col = value_of(it->value()) + 1;
        s->batch.Put(it->key(),
                     leveldb::Slice(reinterpret_cast<const char*>(&int_col), sizeof int_col));
        if (!batched_one(s, error)) return false;
        ++*seen;
    }
    return it->status().ok() || fail("iterator", it->status(), error);
}

bool leveldb_remove_all(void* session, uint64_t* seen, bench_error* error) {
    leveldb_session* s = session_of(session);
    std::unique_ptr<leveldb::Iterator> it = walk(s);
    *seen = 0;
    for (it->SeekToFirst(); it->Valid(); it->Next()) {
        s->batch.Delete(it->key());
        if (!batched_one(s, error)) return false;
        ++*seen;
    }
    return it->status().ok() || fail("iterator", it->status(), error);
}

// In the session scope the last partial batch goes out unsynced, so that
// the next phase's walk sees it; in the phase scope the phase's one batch
// goes out synced.  A scan gathers nothing and writes nothing.
bool leveldb_end_phase(void* session, bench_error* error) {
    leveldb_session* s = session_of(session);
    if (s->batched == 0) return true;
    return write_batch(s, s->scope == SCOPE_PHASE, error);
}

bool leveldb_verify_empty(void* session, uint64_t* remaining, bench_error* error) {
    std::unique_ptr<leveldb::Iterator> it = walk(session_of(session), true);
    *remaining = 0;
    for (it->SeekToFirst(); it->Valid(); it->Next()) ++*remaining;
    return it->status().ok() || fail("iterator", it->status(), error);
}

// The session scope's one synced write: an empty batch written with sync
// syncs the log, and with it every unsynced write before it.
bool leveldb_close(void* session, bench_error* error) {
    leveldb_session* s = session_of(session);
    bool ok = s->scope == SCOPE_PHASE || write_batch(s, true, error);
    delete s;
    return ok;
}

}  // namespace

const bench_column LEVELDB_COLUMN = {
    .name = "leveldb",
    .durability =
        {"unsynced write batches, then one synced write at the close: durable when the close "
         "returns, but not atomic: a crash or power loss before it may keep any prefix of the "
         "writes",
         "one write batch per changing phase, written with sync=true: each phase is atomic and "
         "durable when it ends"},
    .open = leveldb_open,
    .add = leveldb_add,
    .scan = leveldb_scan,
    .update = leveldb_update,
    .remove_all = leveldb_remove_all,
    .end_phase = leveldb_end_phase,
    .verify_empty = leveldb_verify_empty,
    .close = leveldb_close,
};
