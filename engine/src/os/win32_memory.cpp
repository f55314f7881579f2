// The page cache's memory on Windows: a block of its own, committed and
// touched page by page before the open returns, so that no frame's first
// use inside a session takes a page fault; released at close.
#include <windows.h>

#include "heap_memory.h"

namespace vtl {

CacheMemory acquire_cache_memory(size_t bytes) {
    // Committed memory starts on an allocation boundary (64 KiB), which is
    // a memory page boundary too.
    void* block = VirtualAlloc(nullptr, bytes, MEM_RESERVE | MEM_COMMIT, PAGE_READWRITE);
    if (block == nullptr) return cache_memory_from_heap(bytes);
    uint8_t* data = static_cast<uint8_t*>(block);
    touch_pages(data, bytes);
    return {data, block, bytes};
}

void return_cache_memory(CacheMemory& memory) noexcept {
    if (memory.length == 0) {
        return_heap_cache_memory(memory);
        return;
    }
    VirtualFree(memory.block, 0, MEM_RELEASE);
    memory = {};
}

void drop_kept_cache_memory() noexcept {}

}  // namespace vtl
