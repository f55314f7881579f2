/*
 * Keeps records in one mapped array that is filled from the front and walked with a single cursor
 * held in the store. Creating takes the next unused slot, and deleting only clears the slot's
 * mark, so walks step over the gaps. Reading, writing and deleting act on the cursor's slot, so a
 * walk must be started first. A store has one cursor, so two walks cannot overlap.
 */
#include "memory_store.h"

#include <sys/mman.h>

#include <cstring>

#define MEMORY_CALL __attribute__((noinline))

namespace {

// Moves the walk to the first slot in use at or after `slot`.
int32_t settle(memory_store* store, uint64_t slot) {
    while (slot < store->used && store->slots[slot].in_use == 0) ++slot;
    // With slots 1 and 2 deleted out of four, settling from 1 stops at 3. When none is left,
    // current equals used, which the other calls take as the end.
    store->current = slot;
    return slot < store->used ? MEMORY_OK : MEMORY_END;
}

}  // namespace

bool memory_open(memory_store* store, uint64_t capacity) {
    *store = memory_store{};
    void* slots = mmap(nullptr, capacity * sizeof(memory_slot), PROT_READ | PROT_WRITE,
                       MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    // mmap reports failure as MAP_FAILED, not null. Returning here leaves slots null, so
    // memory_free has nothing to unmap.
    if (slots == MAP_FAILED) return false;
    store->slots = static_cast<memory_slot*>(slots);
    store->capacity = capacity;
    // Writing every page makes it resident now, outside the timed phases.
    std::memset(slots, 0, capacity * sizeof(memory_slot));
    return true;
}

// Clearing the store makes a second call harmless.
void memory_free(memory_store* store) {
    if (store->slots != nullptr) munmap(store->slots, store->capacity * sizeof(memory_slot));
    *store = memory_store{};
}

MEMORY_CALL int32_t memory_create(memory_store* store, const void* buffer) {
    // Deleting does not lower used, so freed slots are not reused: with a capacity of 3, a fourth
    // create fails even after a delete.
    if (store->used == store->capacity) return MEMORY_NO_MEMORY;
    memory_slot* slot = &store->slots[store->used++];
    slot->in_use = 1;
    std::memcpy(&slot->int_col, buffer, sizeof slot->int_col);
    slot->reserved = 0;
    ++store->live;
    return MEMORY_OK;
}

MEMORY_CALL int32_t memory_first(memory_store* store) {
    return settle(store, 0);
}

MEMORY_CALL int32_t memory_next(memory_store* store) {
    // Keeps a finished walk finished instead of moving current beyond used.
    if (store->current >= store->used) return MEMORY_END;
    return settle(store, store->current + 1);
}

MEMORY_CALL int32_t memory_read(memory_store* store, void* buffer) {
    if (store->current >= store->used || store->slots[store->current].in_use == 0)
        return MEMORY_NO_CURRENT;
    std::memcpy(buffer, &store->slots[store->current].int_col, sizeof(int32_t));
    return MEMORY_OK;
}

MEMORY_CALL int32_t memory_write(memory_store* store, const void* buffer) {
    if (store->current >= store->used || store->slots[store->current].in_use == 0)
        return MEMORY_NO_CURRENT;
    std::memcpy(&store->slots[store->current].int_col, buffer, sizeof(int32_t));
    return MEMORY_OK;
}

MEMORY_CALL int32_t memory_delete(memory_store* store) {
    // Also refuses a second delete of the same slot, which would otherwise lower live twice.
    if (store->current >= store->used || store->slots[store->current].in_use == 0)
        return MEMORY_NO_CURRENT;
    store->slots[store->current].in_use = 0;
    --store->live;
    return MEMORY_OK;
}

MEMORY_CALL int32_t memory_begin(memory_store* store) {
    return settle(store, 0);
}

// After a delete the walk's slot is free; the next slot in use follows it.
MEMORY_CALL int32_t memory_advance(memory_store* store) {
    if (store->current >= store->used) return MEMORY_END;
    return settle(store, store->current + 1);
}
