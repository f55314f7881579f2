// The page cache's memory on Windows: a heap block, returned at close.
#include "os/heap_memory.h"

namespace vtl {

CacheMemory acquire_cache_memory(size_t bytes) {
    return cache_memory_from_heap(bytes);
}

void return_cache_memory(CacheMemory& memory) noexcept {
    return_heap_cache_memory(memory);
}

void drop_kept_cache_memory() noexcept {}

}  // namespace vtl
