// The RocksDB column, with the phases it shares with the LevelDB one
// (ordered_kv_column.h: 8-byte big-endian keys, iterators for the walks).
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

#include "column.h"
#include "ordered_kv_column.h"

namespace {

struct rocksdb_api {
    using DB = rocksdb::DB;
    using Options = rocksdb::Options;
    using Status = rocksdb::Status;
    using Slice = rocksdb::Slice;
    using WriteBatch = rocksdb::WriteBatch;
    using Iterator = rocksdb::Iterator;
    using WriteOptions = rocksdb::WriteOptions;
    using ReadOptions = rocksdb::ReadOptions;
    static constexpr const char* NAME = "rocksdb";
};

bool rocksdb_open(const char* dir, uint64_t, bench_scope scope, void** session,
                  bench_error* error) {
    rocksdb::Options options;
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
    return ordered_kv::open<rocksdb_api>(dir, scope, options, session, error);
}

// The session scope's one sync: SyncWAL syncs the write-ahead log, which
// holds every unsynced write before it.
bool rocksdb_close(void* session, bench_error* error) {
    auto* s = ordered_kv::session_of<rocksdb_api>(session);
    bool ok = true;
    if (s->scope == SCOPE_SESSION) {
        rocksdb::Status status = s->db->SyncWAL();
        ok = status.ok() || ordered_kv::fail<rocksdb_api>("SyncWAL", status, error);
    }
    rocksdb::Status status = s->db->Close();
    ok = ok && (status.ok() || ordered_kv::fail<rocksdb_api>("close", status, error));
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
    .add = ordered_kv::add<rocksdb_api>,
    .scan = ordered_kv::scan<rocksdb_api>,
    .update = ordered_kv::update<rocksdb_api>,
    .remove_all = ordered_kv::remove_all<rocksdb_api>,
    .end_phase = ordered_kv::end_phase<rocksdb_api>,
    .verify_empty = ordered_kv::verify_empty<rocksdb_api>,
    .close = rocksdb_close,
};
