// The pager's memory: the frames of the page cache, one block for the
// session from the system's layer (os/memory.h), given back when the
// session ends.  The block is held here as the system's layer handed it
// out; only page_arena.cpp speaks to that layer, so the layers that see
// the cache see nothing of the system.
#pragma once

#include <cstddef>
#include <cstdint>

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
    uint8_t* allocate(size_t bytes);

    void release() noexcept;

  private:
    // The system layer's CacheMemory, field by field.
    uint8_t* data_ = nullptr;
    void* block_ = nullptr;
    size_t length_ = 0;
};

}  // namespace vtl
