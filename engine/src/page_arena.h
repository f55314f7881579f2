// The memory of the page cache's frames: one block for the session, from
// the system's layer (os/memory.h), given back when the session ends.
#pragma once

#include <cstddef>
#include <cstdint>

#include "os/memory.h"

namespace vtl {

class PageArena {
  public:
    PageArena() = default;
    PageArena(const PageArena&) = delete;
    PageArena& operator=(const PageArena&) = delete;
    ~PageArena() { release(); }

    // `bytes` of memory starting on a cache line; the old block goes.
    // Throws std::bad_alloc when there is none.
    uint8_t* allocate(size_t bytes) {
        release();
        memory_ = acquire_cache_memory(bytes);
        return memory_.data;
    }

    void release() { return_cache_memory(memory_); }

  private:
    CacheMemory memory_;
};

}  // namespace vtl
