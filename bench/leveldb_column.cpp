// The LevelDB column, with the phases it shares with the RocksDB one
// (ordered_kv_column.h: 8-byte big-endian keys, iterators for the walks).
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

#include "column.h"
#include "ordered_kv_column.h"

namespace {

struct leveldb_api {
    using DB = leveldb::DB;
    using Options = leveldb::Options;
    using Status = leveldb::Status;
    using Slice = leveldb::Slice;
    using WriteBatch = leveldb::WriteBatch;
    using Iterator = leveldb::Iterator;
    using WriteOptions = leveldb::WriteOptions;
    using ReadOptions = leveldb::ReadOptions;
    static constexpr const char* NAME = "leveldb";
};

bool leveldb_open(const char* dir, uint64_t, bench_scope scope, void** session,
                  bench_error* error) {
    // The documented defaults: Snappy compression of 4 KiB blocks, a 4 MiB
    // write buffer, an 8 MiB block cache.  Bloom filters speed up point
    // reads, which this workload does not do.
    return ordered_kv::open<leveldb_api>(dir, scope, leveldb::Options(), session, error);
}

// The session scope's one synced write: an empty batch written with sync
// syncs the log, and with it every unsynced write before it.
bool leveldb_close(void* session, bench_error* error) {
    auto* s = ordered_kv::session_of<leveldb_api>(session);
    bool ok = s->scope == SCOPE_PHASE || ordered_kv::write_batch(s, true, error);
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
    .add = ordered_kv::add<leveldb_api>,
    .scan = ordered_kv::scan<leveldb_api>,
    .update = ordered_kv::update<leveldb_api>,
    .remove_all = ordered_kv::remove_all<leveldb_api>,
    .end_phase = ordered_kv::end_phase<leveldb_api>,
    .verify_empty = ordered_kv::verify_empty<leveldb_api>,
    .close = leveldb_close,
};
