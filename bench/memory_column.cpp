// The memory baseline column: the program's loops over the array store.
#include <cinttypes>
#include <cstring>
#include <new>

#include "column.h"
#include "memory_store.h"

namespace {

// The session handed around as void* is the memory_store that memory_column_open allocated; no
// other type may be passed here.
memory_store* store_of(void* session) {
    return static_cast<memory_store*>(session);
}

// The folder and the scope are ignored, as nothing is written to disk. The record count becomes
// the store's fixed capacity, so the add phase must not create more than that.
bool memory_column_open(const char*, uint64_t records, bench_scope, void** session,
                        bench_error* error) {
    memory_store* store = new (std::nothrow) memory_store{};
    if (store == nullptr || !memory_open(store, records)) {
        // Serves both failures: deleting null does nothing, and a failed memory_open leaves no
        // mapping behind to release.
        delete store;
        return bench_fail(error, "memory: out of memory");
    }
    *session = store;
    return true;
}

bool memory_add(void* session, uint64_t records, bench_error* error) {
    // Only the first four bytes carry int_col. Each record gets the value 1, so a scan right after
    // adding 50000 records sums to 50000.
    unsigned char buffer[8] = {};
    int32_t one = 1;
    for (uint64_t i = 0; i < records; ++i) {
        std::memcpy(buffer, &one, sizeof one);
        int32_t status = memory_create(store_of(session), buffer);
        if (status != MEMORY_OK) return bench_fail(error, "memory create: status %d", status);
    }
    return true;
}

bool memory_scan(void* session, int64_t* sum, uint64_t* seen, bench_error* error) {
    memory_store* store = store_of(session);
    unsigned char buffer[8] = {};
    *sum = 0;
    *seen = 0;
    // An empty store answers MEMORY_END here, so the loop is skipped and both totals stay 0.
    int32_t status = memory_first(store);
    while (status == MEMORY_OK) {
        status = memory_read(store, buffer);
        if (status != MEMORY_OK) return bench_fail(error, "memory read: status %d", status);
        int32_t int_col;
        std::memcpy(&int_col, buffer, sizeof int_col);
        *sum += int_col;
        ++*seen;
        status = memory_next(store);
    }
    // The loop stops on any status but MEMORY_OK; only MEMORY_END means that the walk reached its
    // end.
    if (status != MEMORY_END) return bench_fail(error, "memory walk: status %d", status);
    return true;
}

// Changes each record in place through read, add one and write. Writing does not move the walk, so
// memory_next goes on from the same slot; after one pass the values 1 have become 2.
bool memory_update(void* session, uint64_t* seen, bench_error* error) {
    memory_store* store = store_of(session);
    unsigned char buffer[8] = {};
    *seen = 0;
    int32_t status = memory_first(store);
    while (status == MEMORY_OK) {
        status = memory_read(store, buffer);
        if (status != MEMORY_OK) return bench_fail(error, "memory read: status %d", status);
        int32_t int_col;
        std::memcpy(&int_col, buffer, sizeof int_col);
        ++int_col;
        std::memcpy(buffer, &int_col, sizeof int_col);
        status = memory_write(store, buffer);
        if (status != MEMORY_OK) return bench_fail(error, "memory write: status %d", status);
        ++*seen;
        status = memory_next(store);
    }
    if (status != MEMORY_END) return bench_fail(error, "memory walk: status %d", status);
    return true;
}

// Deleting keeps the walk on the freed slot, so memory_advance can step on from there without
// starting over.
bool memory_remove_all(void* session, uint64_t* seen, bench_error* error) {
    memory_store* store = store_of(session);
    *seen = 0;
    int32_t status = memory_begin(store);
    while (status == MEMORY_OK) {
        status = memory_delete(store);
        if (status != MEMORY_OK) return bench_fail(error, "memory delete: status %d", status);
        ++*seen;
        status = memory_advance(store);
    }
    if (status != MEMORY_END) return bench_fail(error, "memory walk: status %d", status);
    return true;
}

// Nothing is ever durable, so a phase's end has nothing to do in either
// scope.
bool memory_end_phase(void*, bench_error*) {
    return true;
}

// A record left over is not an error here: the count goes back through remaining for the caller to
// judge. False means that the walk failed or that the two counts disagree.
bool memory_verify_empty(void* session, uint64_t* remaining, bench_error* error) {
    memory_store* store = store_of(session);
    *remaining = 0;
    int32_t status = memory_first(store);
    while (status == MEMORY_OK) {
        ++*remaining;
        status = memory_next(store);
    }
    if (status != MEMORY_END) return bench_fail(error, "memory walk: status %d", status);
    // The live counter is kept by create and delete, the walk reads the in_use marks; comparing
    // them catches a counter that has drifted from the slots.
    if (store->live != *remaining)
        return bench_fail(error, "memory: %" PRIu64 " live slots, but the walk met %" PRIu64,
                          store->live, *remaining);
    return true;
}

// The mapping goes first, because its address and size are stored in the object deleted next. The
// session pointer is invalid afterwards.
bool memory_close(void* session, bench_error*) {
    memory_free(store_of(session));
    delete store_of(session);
    return true;
}

}  // namespace

// The two durability texts are indexed by scope and are equal because the scope changes nothing
// here.
const bench_column MEMORY_COLUMN = {
    .name = "memory",
    .durability = {"none: records live in process memory only and end with the process",
                   "none: records live in process memory only and end with the process"},
    .open = memory_column_open,
    .add = memory_add,
    .scan = memory_scan,
    .update = memory_update,
    .remove_all = memory_remove_all,
    .end_phase = memory_end_phase,
    .verify_empty = memory_verify_empty,
    .close = memory_close,
};
