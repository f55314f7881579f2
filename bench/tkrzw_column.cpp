// The tkrzw column: a HashDBM file, 8-byte big-endian keys 1..N and a
// 4-byte int_col value.  HashDBM is the class tkrzw's documentation puts
// first for speed and space when the records need no order; the walks here
// need none (TreeDBM is its choice for ordered keys and range queries).
// Walks are ProcessEach calls (see is_record).
//
// HashDBM has no transaction.  Session scope: one hard Synchronize at the
// close.  Phase scope: one hard Synchronize at the end of every changing
// phase.  Neither is atomic (see the durability lines).
#include <tkrzw_dbm_hash.h>

#include <cstring>
#include <memory>
#include <new>
#include <string>

#include "column.h"

namespace {

struct tkrzw_session {
    tkrzw::HashDBM dbm;
    bench_scope scope;
    bool changed;  // since the last Synchronize
};

tkrzw_session* session_of(void* session) {
    return static_cast<tkrzw_session*>(session);
}

bool fail(const char* what, const tkrzw::Status& status, bench_error* error) {
    return bench_fail(error, "tkrzw %s: %s", what, tkrzw::ToString(status).c_str());
}

void encode_key(uint64_t key, char bytes[8]) {
    for (int i = 7; i >= 0; --i, key >>= 8) bytes[i] = static_cast<char>(key & 0xff);
}

int32_t value_of(std::string_view value) {
    int32_t int_col = 0;
    if (value.size() == sizeof int_col) std::memcpy(&int_col, value.data(), sizeof int_col);
    return int_col;
}

std::string_view bytes_of(const int32_t& int_col) {
    return std::string_view(reinterpret_cast<const char*>(&int_col), sizeof int_col);
}

bool tkrzw_open(const char* dir, uint64_t records, bench_scope scope, void** session,
                bench_error* error) {
    tkrzw_session* s = new (std::nothrow) tkrzw_session{};
    if (s == nullptr) return bench_fail(error, "tkrzw: out of memory");
    s->scope = scope;
    tkrzw::HashDBM::TuningParameters tuning;
    // The documentation: for good performance, more buckets than records.
    // Twice as many keeps the chains short; the bucket array is sized once,
    // so no rebuild happens during the load.
    tuning.num_buckets = static_cast<int64_t>(2 * records);
    // In-place updates (the default): an update of a 4-byte value rewrites
    // it where it lies and a removal frees its space for reuse, where the
    // appending mode would grow the file with every change.
    tuning.update_mode = tkrzw::HashDBM::UPDATE_IN_PLACE;
    tkrzw::Status status = s->dbm.OpenAdvanced(std::string(dir) + "/bench.tkh", true,
                                               tkrzw::File::OPEN_TRUNCATE, tuning);
    if (!status.IsOK()) {
        delete s;
        return fail("open", status, error);
    }
    *session = s;
    return true;
}

bool tkrzw_add(void* session, uint64_t records, bench_error* error) {
    tkrzw_session* s = session_of(session);
    s->changed = true;
    char key[8];
    int32_t int_col = 1;
    for (uint64_t i = 1; i <= records; ++i) {
        encode_key(i, key);
        tkrzw::Status status = s->dbm.Set(std::string_view(key, sizeof key), bytes_of(int_col));
        if (!status.IsOK()) return fail("set", status, error);
    }
    return true;
}

// ProcessEach is HashDBM's own whole-database walk: it reads the file's
// records in order and calls the lambda once per record, and once before
// and once after the walk with NOOP for both key and value.  The iterator
// instead looks every record up again by its key, a hash lookup per step;
// for a walk over every record the documentation points to ProcessEach.
// HashDBM's own ProcessEach hides the base class's overload for lambdas.
tkrzw::DBM& whole(tkrzw_session* s) {
    return s->dbm;
}

bool is_record(std::string_view key) {
    return key.data() != tkrzw::DBM::RecordProcessor::NOOP.data();
}

bool tkrzw_scan(void* session, int64_t* sum, uint64_t* seen, bench_error* error) {
    tkrzw_session* s = session_of(session);
    int64_t total = 0;
    uint64_t count = 0;
    tkrzw::Status status = whole(s).ProcessEach(
        [&](std::string_view key, std::string_view value) -> std::string_view {
            if (is_record(key)) {
                total += value_of(value);
                ++count;
            }
            return tkrzw::DBM::RecordProcessor::NOOP;
        },
        false);
    *sum = total;
    *seen = count;
    return status.IsOK() || fail("process each", status, error);
}

bool tkrzw_update(void* session, uint64_t* seen, bench_error* error) {
    tkrzw_session* s = session_of(session);
    s->changed = true;
    uint64_t count = 0;
    int32_t int_col = 0;  // the returned view points here until the next call
    tkrzw::Status status = whole(s).ProcessEach(
        [&](std::string_view key, std::string_view value) -> std::string_view {
            if (!is_record(key)) return tkrzw::DBM::RecordProcessor::NOOP;
            int_col = value_of(value) + 1;
            ++count;
            return bytes_of(int_col);
        },
        true);
    *seen = count;
    return status.IsOK() || fail("process each", status, error);
}

bool tkrzw_remove_all(void* session, uint64_t* seen, bench_error* error) {
    tkrzw_session* s = session_of(session);
    s->changed = true;
    uint64_t count = 0;
    tkrzw::Status status = whole(s).ProcessEach(
        [&](std::string_view key, std::string_view) -> std::string_view {
            if (!is_record(key)) return tkrzw::DBM::RecordProcessor::NOOP;
            ++count;
            return tkrzw::DBM::RecordProcessor::REMOVE;
        },
        true);
    *seen = count;
    return status.IsOK() || fail("process each", status, error);
}

// hard=true: the file's data and metadata are synced to the device, not
// only handed to the system.
bool synchronize(tkrzw_session* s, bench_error* error) {
    if (!s->changed) return true;
    s->changed = false;
    tkrzw::Status status = s->dbm.Synchronize(true);
    return status.IsOK() || fail("synchronize", status, error);
}

bool tkrzw_end_phase(void* session, bench_error* error) {
    tkrzw_session* s = session_of(session);
    return s->scope == SCOPE_SESSION || synchronize(s, error);
}

bool tkrzw_verify_empty(void* session, uint64_t* remaining, bench_error* error) {
    tkrzw_session* s = session_of(session);
    int64_t sum = 0;
    if (!tkrzw_scan(session, &sum, remaining, error)) return false;
    int64_t count = -1;
    tkrzw::Status status = s->dbm.Count(&count);
    if (!status.IsOK()) return fail("count", status, error);
    if (count != static_cast<int64_t>(*remaining))
        return bench_fail(error, "tkrzw: %lld records counted, the walk met %llu",
                          static_cast<long long>(count),
                          static_cast<unsigned long long>(*remaining));
    bool healthy = s->dbm.IsHealthy();
    return healthy || bench_fail(error, "tkrzw: the database reports itself unhealthy");
}

bool tkrzw_close(void* session, bench_error* error) {
    tkrzw_session* s = session_of(session);
    bool ok = synchronize(s, error);
    tkrzw::Status status = s->dbm.Close();
    ok = ok && (status.IsOK() || fail("close", status, error));
    delete s;
    return ok;
}

}  // namespace

const bench_column TKRZW_COLUMN = {
    .name = "tkrzw",
    .durability =
        {"HashDBM, in-place updates, one hard Synchronize at the close: durable when the close "
         "returns, but not atomic: after a crash before it the file is marked unhealthy and the "
         "next open restores whatever records it finds",
         "HashDBM, in-place updates, one hard Synchronize per changing phase: durable when the "
         "phase ends, but not atomic: a crash during a phase leaves the file to be restored, "
         "with some of that phase's changes"},
    .open = tkrzw_open,
    .add = tkrzw_add,
    .scan = tkrzw_scan,
    .update = tkrzw_update,
    .remove_all = tkrzw_remove_all,
    .end_phase = tkrzw_end_phase,
    .verify_empty = tkrzw_verify_empty,
    .close = tkrzw_close,
};
