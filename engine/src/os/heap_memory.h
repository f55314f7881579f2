// Heap blocks that start on a memory page: the page cache's block where a
// system's layer maps none (length 0 marks a heap block), and the buffers
// for reads and writes of the files (page_arena.h).  Both come from
// operator new[], so that a failed allocation is std::bad_alloc like any
// other.
#pragma once

#include <cstddef>
#include <cstdint>
#include <new>

#include "memory.h"

namespace vtl {

constexpr size_t MEMORY_PAGE = 4096;

inline uint8_t* page_aligned(uint8_t* block) {
    const uintptr_t raw = reinterpret_cast<uintptr_t>(block);
    return block + (MEMORY_PAGE - raw % MEMORY_PAGE) % MEMORY_PAGE;
}

// Writes one byte of every memory page of the block, so that the system
// backs it now rather than at a frame's first use.  The bytes' old values
// do not matter: a frame is filled or zeroed before it is used.
inline void touch_pages(uint8_t* data, size_t bytes) {
    volatile uint8_t* p = data;
    for (size_t at = 0; at < bytes; at += MEMORY_PAGE) p[at] = 0;
}

inline CacheMemory cache_memory_from_heap(size_t bytes) {
    uint8_t* block = new uint8_t[bytes + MEMORY_PAGE];
    uint8_t* data = page_aligned(block);
    touch_pages(data, bytes);
    return {data, block, 0};
}

inline void return_heap_cache_memory(CacheMemory& memory) noexcept {
    delete[] static_cast<uint8_t*>(memory.block);
    memory = {};
}

}  // namespace vtl
