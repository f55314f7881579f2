// The pager's memory: the frames of the page cache, one block for the
// session from the system's layer (os/memory.h), given back when the
// session ends.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

#include "heap_memory.h"
#include "memory.h"

namespace vtl {

class PageArena {
  public:
    PageArena() = default;
    PageArena(const PageArena&) = delete;
    PageArena& operator=(const PageArena&) = delete;
    ~PageArena() { release(); }

    // `bytes` of memory starting on a memory page and already backed by
    // the system, so that no frame's first use faults; the old block goes.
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
