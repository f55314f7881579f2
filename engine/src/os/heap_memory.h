// A heap block for the page cache, aligned to a cache line: what every
// system's layer falls back to (length 0 marks a heap block).
#pragma once

#include <cstddef>
#include <cstdint>
#include <new>

#include "os/memory.h"

namespace vtl {

inline CacheMemory cache_memory_from_heap(size_t bytes) {
    constexpr size_t CACHE_LINE = 64;
    uint8_t* block = new uint8_t[bytes + CACHE_LINE];
    const uintptr_t raw = reinterpret_cast<uintptr_t>(block);
    return {block + (CACHE_LINE - raw % CACHE_LINE) % CACHE_LINE, block, 0};
}

inline void return_heap_cache_memory(CacheMemory& memory) noexcept {
    delete[] static_cast<uint8_t*>(memory.block);
    memory = {};
}

}  // namespace vtl
