// What the LevelDB and RocksDB columns share: the two libraries' APIs have
// the same shape, so one set of phases serves both, over a traits struct
// that names the library's types (DB, Status, Slice, WriteBatch, Iterator,
// WriteOptions, ReadOptions) and its NAME for messages.
//
// 8-byte big-endian keys 1..N, so that the keys' byte order is the order
// they are added in, and a 4-byte int_col value.  Walks are iterators over
// the database, which read from an implicit snapshot, so the update and
// delete phases write while they walk.
//
// Session scope: unsynced write batches of BATCH_RECORDS records, the last
// one written at the phase's end (each column syncs at its close).  Phase
// scope: each changing phase gathers all its changes in one write batch,
// written with sync at the phase's end (atomic and durable per phase).
#pragma once

#include <cstring>
#include <memory>
#include <new>

#include "column.h"

namespace ordered_kv {

// Records per unsynced batch in the session scope: the documentation's way
// to speed up bulk updates is to group them in a batch; a thousand amortise
// the per-write cost and keep the batch small.
constexpr uint64_t BATCH_RECORDS = 1000;

template <class Api>
struct session {
    std::unique_ptr<typename Api::DB> db;
    bench_scope scope = SCOPE_SESSION;
    typename Api::WriteBatch batch;
    uint64_t batched = 0;
};

template <class Api>
session<Api>* session_of(void* s) {
    return static_cast<session<Api>*>(s);
}

template <class Api>
bool fail(const char* what, const typename Api::Status& status, bench_error* error) {
    return bench_fail(error, "%s %s: %s", Api::NAME, what, status.ToString().c_str());
}

inline void encode_key(uint64_t key, char bytes[8]) {
    for (int i = 7; i >= 0; --i, key >>= 8) bytes[i] = static_cast<char>(key & 0xff);
}

template <class Slice>
int32_t value_of(const Slice& value) {
    int32_t int_col = 0;
    if (value.size() == sizeof int_col) std::memcpy(&int_col, value.data(), sizeof int_col);
    return int_col;
}

template <class Api>
typename Api::Slice int_col_slice(const int32_t& int_col) {
    return typename Api::Slice(reinterpret_cast<const char*>(&int_col), sizeof int_col);
}

// Opens a new store in `dir` with `options`, which the column has tuned.
template <class Api>
bool open(const char* dir, bench_scope scope, typename Api::Options options, void** out,
          bench_error* error) {
    session<Api>* s = new (std::nothrow) session<Api>();
    if (s == nullptr) return bench_fail(error, "%s: out of memory", Api::NAME);
    s->scope = scope;
    options.create_if_missing = true;
    options.error_if_exists = true;
    typename Api::DB* db = nullptr;
    typename Api::Status status = Api::DB::Open(options, dir, &db);
    if (!status.ok()) {
        delete s;
        return fail<Api>("open", status, error);
    }
    s->db.reset(db);
    *out = s;
    return true;
}

// Writes the gathered batch; synced when it ends a phase or the session.
template <class Api>
bool write_batch(session<Api>* s, bool sync, bench_error* error) {
    typename Api::WriteOptions options;
    options.sync = sync;
    typename Api::Status status = s->db->Write(options, &s->batch);
    s->batch.Clear();
    s->batched = 0;
    return status.ok() || fail<Api>("write", status, error);
}

// Counts one change into the batch; in the session scope a full batch goes
// out unsynced.
template <class Api>
bool batched_one(session<Api>* s, bench_error* error) {
    ++s->batched;
    if (s->scope == SCOPE_PHASE || s->batched < BATCH_RECORDS) return true;
    return write_batch(s, false, error);
}

// A full walk reads every block once: fill_cache=false, as the documentation
// advises for bulk reads, keeps it from pushing other blocks out of the
// cache.
template <class Api>
std::unique_ptr<typename Api::Iterator> walk(session<Api>* s, bool verify = false) {
    typename Api::ReadOptions options;
    options.fill_cache = false;
    options.verify_checksums = verify;
    return std::unique_ptr<typename Api::Iterator>(s->db->NewIterator(options));
}

template <class Api>
bool add(void* session, uint64_t records, bench_error* error) {
    auto* s = session_of<Api>(session);
    char key[8];
    int32_t int_col = 1;
    for (uint64_t i = 1; i <= records; ++i) {
        encode_key(i, key);
        s->batch.Put(typename Api::Slice(key, sizeof key), int_col_slice<Api>(int_col));
        if (!batched_one(s, error)) return false;
    }
    return true;
}

template <class Api>
bool scan(void* session, int64_t* sum, uint64_t* seen, bench_error* error) {
    auto it = walk(session_of<Api>(session));
    *sum = 0;
    *seen = 0;
    for (it->SeekToFirst(); it->Valid(); it->Next()) {
        *sum += value_of(it->value());
        ++*seen;
    }
    return it->status().ok() || fail<Api>("iterator", it->status(), error);
}

template <class Api>
bool update(void* session, uint64_t* seen, bench_error* error) {
    auto* s = session_of<Api>(session);
    auto it = walk(s);
    *seen = 0;
    for (it->SeekToFirst(); it->Valid(); it->Next()) {
        int32_t int_col = value_of(it->value()) + 1;
        s->batch.Put(it->key(), int_col_slice<Api>(int_col));
        if (!batched_one(s, error)) return false;
        ++*seen;
    }
    return it->status().ok() || fail<Api>("iterator", it->status(), error);
}

template <class Api>
bool remove_all(void* session, uint64_t* seen, bench_error* error) {
    auto* s = session_of<Api>(session);
    auto it = walk(s);
    *seen = 0;
    for (it->SeekToFirst(); it->Valid(); it->Next()) {
        s->batch.Delete(it->key());
        if (!batched_one(s, error)) return false;
        ++*seen;
    }
    return it->status().ok() || fail<Api>("iterator", it->status(), error);
}

// In the session scope the last partial batch goes out unsynced, so that
// the next phase's walk sees it; in the phase scope the phase's one batch
// goes out synced.  A scan gathers nothing and writes nothing.
template <class Api>
bool end_phase(void* session, bench_error* error) {
    auto* s = session_of<Api>(session);
    if (s->batched == 0) return true;
    return write_batch(s, s->scope == SCOPE_PHASE, error);
}

template <class Api>
bool verify_empty(void* session, uint64_t* remaining, bench_error* error) {
    auto it = walk(session_of<Api>(session), true);
    *remaining = 0;
    for (it->SeekToFirst(); it->Valid(); it->Next()) ++*remaining;
    return it->status().ok() || fail<Api>("iterator", it->status(), error);
}

}  // namespace ordered_kv
