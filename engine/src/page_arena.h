// The memory of the page cache's frames: one block for the session.
//
// On Linux a block of a huge page or more is mapped on its own and offered
// to the kernel for huge pages: a frame first used then costs no page fault
// of its own.  A released mapping is kept, one for the process, for the
// next session's cache of the same size, so that a close does not pay for
// returning the memory nor the next session for faulting it in again; the
// process's exit returns it.  Elsewhere, and under the address sanitizer
// (which checks the heap, not mappings), the block comes from the heap.
#pragma once

#include <cstddef>
#include <cstdint>
#include <mutex>
#include <new>
#include <type_traits>

#if defined(__has_feature)
#if __has_feature(address_sanitizer)
#define VTL_ARENA_ON_HEAP 1
#endif
#endif
#if defined(__SANITIZE_ADDRESS__) || !defined(__linux__)
#define VTL_ARENA_ON_HEAP 1
#endif

#ifndef VTL_ARENA_ON_HEAP
#include <sys/mman.h>
#endif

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
#ifndef VTL_ARENA_ON_HEAP
        if (bytes >= HUGE_PAGE) {
            // Room to start on a huge page boundary; the unused rest of the
            // mapping is never touched, so it costs address space only.
            const size_t length = bytes + HUGE_PAGE;
            void* block = take_spare(length);
            if (block == nullptr) {
                block = mmap(nullptr, length, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS,
                             -1, 0);
                if (block == MAP_FAILED) throw std::bad_alloc();
            }
            block_ = block;
            length_ = length;
            const uintptr_t start = reinterpret_cast<uintptr_t>(block);
            uint8_t* aligned =
                reinterpret_cast<uint8_t*>((start + HUGE_PAGE - 1) & ~(HUGE_PAGE - 1));
            // Advice only: without huge pages the block works as it is.
            madvise(aligned, bytes, MADV_HUGEPAGE);
            return aligned;
        }
#endif
        uint8_t* block = new uint8_t[bytes + CACHE_LINE];
        heap_ = block;
        const uintptr_t raw = reinterpret_cast<uintptr_t>(block);
        return block + (CACHE_LINE - raw % CACHE_LINE) % CACHE_LINE;
    }

    void release() {
#ifndef VTL_ARENA_ON_HEAP
        if (block_ != nullptr) keep_spare(block_, length_);
        block_ = nullptr;
        length_ = 0;
#endif
        delete[] heap_;
        heap_ = nullptr;
    }

  private:
    static constexpr size_t CACHE_LINE = 64;
    static constexpr size_t HUGE_PAGE = size_t{2} << 20;
    uint8_t* heap_ = nullptr;
#ifndef VTL_ARENA_ON_HEAP
    void* block_ = nullptr;
    size_t length_ = 0;

    // The process's one kept mapping.  Its frames' old contents do not
    // matter: a frame is filled or zeroed before it is used.  Nothing to
    // destroy, so a database that a static destructor closes still finds it.
    struct Spare {
        std::mutex mutex;
        void* block = nullptr;
        size_t length = 0;
    };
    static_assert(std::is_trivially_destructible_v<Spare>);
    static Spare& spare() {
        static constinit Spare kept;
        return kept;
    }
    static void* take_spare(size_t length) {
        Spare& s = spare();
        std::lock_guard lock(s.mutex);
        if (s.block == nullptr || s.length != length) return nullptr;
        void* block = s.block;
        s.block = nullptr;
        return block;
    }
    static void keep_spare(void* block, size_t length) {
        Spare& s = spare();
        std::lock_guard lock(s.mutex);
        // The newer mapping stays: the next session most likely wants its size.
        if (s.block != nullptr) munmap(s.block, s.length);
        s.block = block;
        s.length = length;
    }
#endif
};

}  // namespace vtl
