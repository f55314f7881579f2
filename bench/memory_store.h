// The memory baseline: records in a plain array of 16-byte slots, with the
// same call shape as the engine's record operations.  Every operation is a
// real call into a shared library of its own (never inlined into the
// caller), as an engine's are, so the baseline holds exactly the per-record
// work that no engine behind a library's interface can avoid: a call into
// the library, a slot touched.
#ifndef BENCH_MEMORY_STORE_H
#define BENCH_MEMORY_STORE_H

#include <cstdint>

struct memory_slot {
    uint32_t in_use;
    int32_t int_col;
    uint64_t reserved;
};
static_assert(sizeof(memory_slot) == 16);

// The array is mapped fresh for every store and touched when the store
// opens, as the engine's page cache is: the phases then walk memory that is
// already resident, and the first-touch page faults fall on the open.
struct memory_store {
    memory_slot* slots;
    uint64_t used;      // slots handed out so far; deleted ones stay behind
    uint64_t capacity;  // slots mapped
    uint64_t live;      // slots in use
    uint64_t current;   // the walk's slot; `used` when the walk is over
};

// Status values follow the engine's: 0 success, 2 end of a walk.
constexpr int32_t MEMORY_OK = 0;
constexpr int32_t MEMORY_END = 2;
constexpr int32_t MEMORY_NO_MEMORY = 19;
constexpr int32_t MEMORY_NO_CURRENT = 16;

// Maps room for `capacity` slots; false when the system has no memory.
bool memory_open(memory_store* store, uint64_t capacity);
void memory_free(memory_store* store);

// The buffer holds int_col in its first four bytes, as the program's does.
int32_t memory_create(memory_store* store, const void* buffer);
int32_t memory_first(memory_store* store);
int32_t memory_next(memory_store* store);
int32_t memory_read(memory_store* store, void* buffer);
int32_t memory_write(memory_store* store, const void* buffer);
int32_t memory_delete(memory_store* store);
int32_t memory_begin(memory_store* store);
int32_t memory_advance(memory_store* store);

#endif  // BENCH_MEMORY_STORE_H
