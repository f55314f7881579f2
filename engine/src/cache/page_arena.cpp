/*
 * Holds one block from the system's memory layer, returning the old block before asking for a new
 * one so that the two never coexist here.
 */
#include "page_arena.h"

#include "memory.h"

namespace vtl {

uint8_t* PageArena::allocate(size_t bytes) {
    release();
    const CacheMemory memory = acquire_cache_memory(bytes);
    data_ = memory.data;
    block_ = memory.block;
    length_ = memory.length;
    return data_;
}

void PageArena::release() noexcept {
    CacheMemory memory{data_, block_, length_};
    return_cache_memory(memory);
    data_ = memory.data;
    block_ = memory.block;
    length_ = memory.length;
}

}  // namespace vtl
