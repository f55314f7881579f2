// The page cache's memory on POSIX systems.
//
// On Linux a block of a huge page or more is mapped on its own, offered to
// the kernel for huge pages and faulted in whole before the open returns:
// the first touch of a fresh huge page costs milliseconds on a machine
// whose host takes freed memory back, and it belongs to the open, not to
// whichever call first uses the frame.  One returned mapping is kept for
// the next session's cache of the same size until the TFS stops.
// Elsewhere, and under the address sanitizer (which checks the heap, not
// mappings), the block comes from the heap, touched page by page.
#include <mutex>
#include <new>
#include <type_traits>

#include "heap_memory.h"

#if defined(__has_feature)
#if __has_feature(address_sanitizer)
#define VTL_MEMORY_ON_HEAP 1
#endif
#endif
#if defined(__SANITIZE_ADDRESS__) || !defined(__linux__)
#define VTL_MEMORY_ON_HEAP 1
#endif

#ifndef VTL_MEMORY_ON_HEAP
#include <sys/mman.h>
#endif

namespace vtl {
namespace {

#ifndef VTL_MEMORY_ON_HEAP
constexpr size_t HUGE_PAGE = size_t{2} << 20;

// The process's one kept mapping.  Its old contents do not matter: a frame
// is filled or zeroed before it is used.  Nothing to destroy, so a database
// that a static destructor closes still finds it.
struct Kept {
    std::mutex mutex;
    void* block = nullptr;
    size_t length = 0;
};
static_assert(std::is_trivially_destructible_v<Kept>);
constinit Kept kept;

void* take_kept(size_t length) {
    std::lock_guard lock(kept.mutex);
    if (kept.block == nullptr || kept.length != length) return nullptr;
    void* block = kept.block;
    kept.block = nullptr;
    return block;
}

// Backs the block with memory now, in one call where the kernel has it
// (Linux 5.14 and later); the unused rest of the mapping stays untouched,
// so the cache's memory is the asked size, as before.
void populate(uint8_t* data, size_t bytes) {
#ifdef MADV_POPULATE_WRITE
    if (madvise(data, bytes, MADV_POPULATE_WRITE) == 0) return;
#endif
    touch_pages(data, bytes);
}
#endif

}  // namespace

CacheMemory acquire_cache_memory(size_t bytes) {
#ifndef VTL_MEMORY_ON_HEAP
    if (bytes >= HUGE_PAGE) {
        // Room to start on a huge page boundary; the unused rest of the
        // mapping is never touched, so it costs address space only.
        const size_t length = bytes + HUGE_PAGE;
        void* block = take_kept(length);
        if (block == nullptr) {
            block =
                mmap(nullptr, length, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
            if (block == MAP_FAILED) throw std::bad_alloc();
        }
        const uintptr_t start = reinterpret_cast<uintptr_t>(block);
        uint8_t* aligned = reinterpret_cast<uint8_t*>((start + HUGE_PAGE - 1) & ~(HUGE_PAGE - 1));
        // Advice only: without huge pages the block works as it is.
        madvise(aligned, bytes, MADV_HUGEPAGE);
        populate(aligned, bytes);
        return {aligned, block, length};
    }
#endif
    return cache_memory_from_heap(bytes);
}

void return_cache_memory(CacheMemory& memory) noexcept {
    if (memory.length == 0) {
        return_heap_cache_memory(memory);
        return;
    }
#ifndef VTL_MEMORY_ON_HEAP
    std::lock_guard lock(kept.mutex);
    // The newer mapping stays: the next session most likely wants its size.
    if (kept.block != nullptr) munmap(kept.block, kept.length);
    kept.block = memory.block;
    kept.length = memory.length;
#endif
    memory = {};
}

void drop_kept_cache_memory() noexcept {
#ifndef VTL_MEMORY_ON_HEAP
    std::lock_guard lock(kept.mutex);
    if (kept.block != nullptr) munmap(kept.block, kept.length);
    kept.block = nullptr;
    kept.length = 0;
#endif
}

}  // namespace vtl
