// The pager's memory: the frames of the page cache, one block for the
// session from the system's layer (os/memory.h), given back when the
// session ends; and the buffers that pages are read into and written from.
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

// A buffer for reads and writes of a file, starting on a memory page: the
// kernel copies into and out of such a buffer several times faster than
// into one that starts a few bytes past a page boundary.
struct IoBuffer {
    std::unique_ptr<uint8_t[]> block;  // what the heap handed out
    uint8_t* data = nullptr;
    uint8_t* get() const { return data; }
};

// Throws std::bad_alloc when there is no memory.
inline IoBuffer io_buffer(size_t bytes) {
    IoBuffer buffer;
    buffer.block.reset(new uint8_t[bytes + MEMORY_PAGE]);
    buffer.data = page_aligned(buffer.block.get());
    return buffer;
}

}  // namespace vtl
