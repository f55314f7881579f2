// The RocksDB column, the same shape as the LevelDB one: 8-byte big-endian keys 1..N, so that the
// keys' byte order is the order they are added in, and a 4-byte int_col value.  Walks are iterators
// over the database, which read from an implicit snapshot, so the update and delete phases write
// while they walk.
//
// A plain RocksDB database has no transaction that spans phases.  Session
// scope: unsynced write batches of BATCH_RECORDS records, then one SyncWAL
// at the close (durable at the close, not atomic).  Phase scope: each changing
// phase gathers all its changes in one write batch, written with sync at
// the phase's end (atomic and durable per phase).
#include <rocksdb/db.h>
#include <rocksdb/iterator.h>
#include <rocksdb/options.h>
#include <rocksdb/slice_transform.h>
#include <rocksdb/write_batch.h>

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

struct rocksdb_session {
    std::unique_ptr<rocksdb::DB> db;
    bench_scope scope = SCOPE_SESSION;
    rocksdb::WriteBatch batch;
    uint64_t batched = 0;
};

rocksdb_session* session_of(void* session) {
    return static_cast<rocksdb_session*>(session);
}

bool fail(const char* what, const rocksdb::Status& status, bench_error* error) {
    return bench_fail(error, "rocksdb %s: %s", what, status.ToString().c_str());
}

void encode_key(uint64_t key, char bytes[8]) {
    for (int i = 7; i >= 0; --i, key >>= 8) bytes[i] = static_cast<char>(key & 0xff);
}

int32_t value_of(const rocksdb::Slice& value) {
    int32_t int_col = 0;
    if (value.size() == sizeof int_col) std::memcpy(&int_col, value.data(), sizeof int_col);
    return int_col;
}

// Writes the gathered batch; synced when it ends a phase or the session.
bool write_batch(rocksdb_session* s, bool sync, bench_error* error) {
    rocksdb::WriteOptions options;
    options.sync = sync;
    rocksdb::Status status = s->db->Write(options, &s->batch);
    s->batch.Clear();
    s->batched = 0;
    return status.ok() || fail("write", status, error);
}

// Counts one change into the batch; in the session scope a full batch goes
// out unsynced.
bool batched_one(rocksdb_session* s, bench_error* error) {
    ++s->batched;
    if (s->scope == SCOPE_PHASE || s->batched < BATCH_RECORDS) return true;
    return write_batch(s, false, error);
}

// A full walk reads every block once: fill_cache=false, as the documentation
// advises for bulk reads, keeps it from pushing other blocks out of the
// cache.
std::unique_ptr<rocksdb::Iterator> walk(rocksdb_session* s, bool verify = false) {
    rocksdb::ReadOptions options;
    options.fill_cache = false;
    options.verify_checksums = verify;
    return std::unique_ptr<rocksdb::Iterator>(s->db->NewIterator(options));
}

bool rocksdb_open(const char* dir, uint64_t, bench_scope scope, void** session,
                  bench_error* error) {
    rocksdb_session* s = new (std::nothrow) rocksdb_session();
    if (s == nullptr) return bench_fail(error, "rocksdb: out of memory");
    s->scope = scope;
    rocksdb::Options options;
    options.create_if_missing = true;
    options.error_if_exists = true;
    // The header's starting point for heavy workloads: level-style
    // compaction tuned for a 512 MiB memtable budget (larger write buffers,
    // no compression on the first two levels), plus IncreaseParallelism,
    // which it names as the biggest gain.  Four threads rather than its
    // default sixteen: the machine is shared and every other column works
    // on one thread.
    options.OptimizeLevelStyleCompaction();
    options.IncreaseParallelism(4);
    // From the tuning guide's recommended settings: level sizes derived
    // from the last level, and SST files synced every 1 MiB while they are
    // written instead of all at once.  Bloom filters speed up point reads,
    // which this workload does not do.  Not PrepareForBulkLoad: it leaves
    // every file in level 0 until a manual compaction, and the walks follow
    // the load at once.
    options.level_compaction_dynamic_level_bytes = true;
    options.bytes_per_sync = 1 << 20;
    // The update and the delete write each key just after the one before,
    // but with that key's older version between them in the memtable: the
    // memtable's shortcut for in-order inserts covers only a key that
    // follows the last one directly, so each write searched the skip list
    // from its top (three quarters of those phases' time went to the
    // list's key comparisons, on the CPU: no stall).  The documentation
    // gives this option for keys that land close to the last key inserted
    // with the same prefix: the memtable keeps a hint of the insert point
    // per prefix (one writer thread, so the writes are not the concurrent
    // ones that ignore it).  Keys 1..N share their first four bytes, so one
    // hint serves them all.  Side by side in one run, session scope: the
    // update took 912 instead of 1,844 ns per record at 1,000,000 and the
    // delete 953 instead of 1,904.
    options.memtable_insert_with_hint_prefix_extractor.reset(rocksdb::NewFixedPrefixTransform(4));
    rocksdb::DB* db = nullptr;
    rocksdb::Status status = rocksdb::DB::Open(options, dir, &db);
    if (!status.ok()) {
        delete s;
        return fail("open", status, error);
    }
    s->db.reset(db);
    *session = s;
    return true;
}

bool rocksdb_add(void* session, uint64_t records, bench_error* error) {
    rocksdb_session* s = session_of(session);
    char key[8];
    int32_t int_col = 1;
    for (uint64_t i = 1; i <= records; ++i) {
        encode_key(i, key);
        s->batch.Put(rocksdb::Slice(key, sizeof key),
                     rocksdb::Slice(reinterpret_cast<const char*>(&int_col), sizeof int_col));
        if (!batched_one(s, error)) return false;
    }
    return true;
}

bool rocksdb_scan(void* session, int64_t* sum, uint64_t* seen, bench_error* error) {
    std::unique_ptr<rocksdb::Iterator> it = walk(session_of(session));
    *sum = 0;
    *seen = 0;
    for (it->SeekToFirst(); it->Valid(); it->Next()) {
        *sum += value_of(it->value());
        ++*seen;
    }
    return it->status().ok() || fail("iterator", it->status(), error);
}

bool rocksdb_update(void* session, uint64_t* seen, bench_error* error) {
    rocksdb_session* s = session_of(session);
    std::unique_ptr<rocksdb::Iterator> it = walk(s);
    *seen = 0;
    for (it->SeekToFirst(); it->Valid(); it->Next()) {
        int32_t int_col = value_of(it->value()) + 1;
        s->batch.Put(it->key(),
                     rocksdb::Slice(reinterpret_cast<const char*>(&int_col), sizeof int_col));
        if (!batched_one(s, error)) return false;
        ++*seen;
    }
    return it->status().ok() || fail("iterator", it->status(), error);
}

bool rocksdb_remove_all(void* session, uint64_t* seen, bench_error* error) {
    rocksdb_session* s = session_of(session);
    std::unique_ptr<rocksdb::Iterator> it = walk(s);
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
bool rocksdb_end_phase(void* session, bench_error* error) {
    rocksdb_session* s = session_of(session);
    if (s->batched == 0) return true;
    return write_batch(s, s->scope == SCOPE_PHASE, error);
}

bool rocksdb_verify_empty(void* session, uint64_t* remaining, bench_error* error) {
    std::unique_ptr<rocksdb::Iterator> it = walk(session_of(session), true);
    *remaining = 0;
    for (it->SeekToFirst(); it->Valid(); it->Next()) ++*remaining;
    return it->status().ok() || fail("iterator", it->status(), error);
}

// The session scope's one sync: SyncWAL syncs the write-ahead log, which
// holds every unsynced write before it.
bool rocksdb_close(void* session, bench_error* error) {
    rocksdb_session* s = session_of(session);
    bool ok = true;
    if (s->scope == SCOPE_SESSION) {
        rocksdb::Status status = s->db->SyncWAL();
        ok = status.ok() || fail("SyncWAL", status, error);
    }
    rocksdb::Status status = s->db->Close();
    ok = ok && (status.ok() || fail("close", status, error));
    delete s;
    return ok;
}

}  // namespace

const bench_column ROCKSDB_COLUMN = {
    .name = "rocksdb",
    .durability =
        {"unsynced write batches, then one SyncWAL at the close: durable when the close "
         "returns, but not atomic: a crash or power loss before it may keep any prefix of the "
         "writes",
         "one write batch per changing phase, written with sync=true: each phase is atomic and "
         "durable when it ends"},
    .open = rocksdb_open,
    .add = rocksdb_add,
    .scan = rocksdb_scan,
    .update = rocksdb_update,
    .remove_all = rocksdb_remove_all,
    .end_phase = rocksdb_end_phase,
    .verify_empty = rocksdb_verify_empty,
    .close = rocksdb_close,
};
