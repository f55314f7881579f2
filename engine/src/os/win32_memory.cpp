// The page cache's memory on Windows: a heap block, returned at close.
#include <new>

#include "os/memory.h"

namespace vtl {

namespace {
constexpr size_t CACHE_LINE = 64;
}

CacheMemory acquire_cache_memory(size_t bytes) {
    uint8_t* block = new uint8_t[bytes + CACHE_LINE];
    const uintptr_t raw = reinterpret_cast<uintptr_t>(block);
    return {block + (CACHE_LINE - raw % CACHE_LINE) % CACHE_LINE, block, 0};
}

void return_cache_memory(CacheMemory& memory) noexcept {
    delete[] static_cast<uint8_t*>(memory.block);
    memory = {};
}

void drop_kept_cache_memory() noexcept {}

}  // namespace vtl
