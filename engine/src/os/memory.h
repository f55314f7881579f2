// The page cache's memory, from the system: like the file layer, the one
// place that knows which system the engine runs on (posix_memory.cpp or
// win32_memory.cpp).
#pragma once

#include <cstddef>
#include <cstdint>

namespace vtl {

// A block of at least the asked size, starting on a boundary of a memory
// page (4 KiB) or more, and backed by memory before it is handed out: a
// session's first use of a frame costs no page fault inside the session.
struct CacheMemory {
    uint8_t* data = nullptr;
    void* block = nullptr;  // what the system handed out
    size_t length = 0;
};

// Throws std::bad_alloc when there is no memory.
CacheMemory acquire_cache_memory(size_t bytes);

// Gives a block back and empties `memory`.  The system's layer may keep one
// block for the next session's cache of the same size, so that a close does
// not pay for returning it nor the next open for faulting it in again.
void return_cache_memory(CacheMemory& memory) noexcept;

// Returns a kept block to the system; called when the TFS stops.
void drop_kept_cache_memory() noexcept;

}  // namespace vtl
