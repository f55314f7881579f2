// The page cache: a fixed budget of page frames in memory, a hash from page
// number to frame, pins, dirty and checked bits, and the clock that picks a
// frame to reuse.  It owns memory only: it never reads or writes a file.
// The pager fills frames from the file and writes dirty ones back (in the
// cache's flush order); the record layer pins, reads, changes and releases
// them through this interface.
#pragma once

#include <cstddef>
#include <cstdint>
#include <utility>
#include <vector>

#include "format.h"
#include "page_arena.h"

namespace vtl {

constexpr size_t DEFAULT_CACHE_BUDGET = size_t{4} << 20;
// A walk and an insert point pin one frame each; a page being loaded needs
// a third.
constexpr uint32_t MIN_FRAMES = 4;

class PageCache {
  public:
    // Frames for `budget` bytes, at least MIN_FRAMES, all free; the frames
    // of an earlier allocation go.  Throws std::bad_alloc.
    void allocate(size_t budget);
    uint32_t frame_count() const { return static_cast<uint32_t>(frames_.size()); }

    // The frame that caches `page`, or -1.
    int32_t find(uint32_t page) const {
        int32_t f = buckets_[bucket_of(page)];
        while (f >= 0 && frames_[f].page != page) f = frames_[f].next;
        return f;
    }
    uint8_t* data(int32_t frame) const { return base_ + static_cast<size_t>(frame) * PAGE_SIZE; }

    // A pinned frame stays with its page: it is never chosen for reuse.
    // `use` pins it as a page asked for, which the clock then spares once.
    void use(int32_t frame) {
        ++frames_[frame].pins;
        frames_[frame].referenced = true;
    }
    void release(int32_t frame) { --frames_[frame].pins; }
    bool is_pinned(int32_t frame) const { return frames_[frame].pins != 0; }
    void mark_dirty(int32_t frame) { frames_[frame].dirty = true; }
    bool is_dirty(int32_t frame) const { return frames_[frame].dirty; }
    // Set by the record layer once it has checked the page's records, so
    // that a cached page is checked once; a frame given a page starts
    // unchecked.
    bool is_checked(int32_t frame) const { return frames_[frame].checked; }
    void set_checked(int32_t frame) { frames_[frame].checked = true; }

    // A frame to load a page into: a free one, or -1 when none is free.
    int32_t take_free();
    // The clock's next victim: an unpinned frame not used since the hand
    // last passed it, still holding its page (and its changes, when dirty:
    // write them first, then evict).  -1 when every frame is pinned.
    int32_t next_victim();
    // Forgets the page of an unpinned frame, keeping the frame for the
    // caller to install.
    void evict(int32_t frame);
    // Gives `frame` (free, or just evicted) the page `page` with `pins`
    // pins, clean and unchecked.
    void install(int32_t frame, uint32_t page, uint16_t pins);
    // Returns a frame that was taken but not installed to the free ones.
    void give_back(int32_t frame) {
        frames_[frame] = Frame{};
        free_frames_.push_back(frame);
    }
    // Holds a frame taken for a read (free, or just evicted: in no bucket)
    // so that the clock passes it by until it is installed or given back.
    void hold(int32_t frame) { frames_[frame].pins = 1; }
    // Forgets an unpinned, clean page: its frame becomes free.
    void drop(int32_t frame);
    // Drops, unwritten, every unpinned cached page numbered `first` to
    // `last`: page by page when they are fewer than the frames (a walk
    // cutting the page it emptied), else in one pass over the frames.
    void discard(uint32_t first, uint32_t last);

    // The frames a walk has read into, oldest first, so that the walk's
    // next reads can take the pages it has passed instead of the clock's
    // victims: a walk through a cache full of dirty pages (what a load or
    // an update leaves) then neither writes them out nor evicts them, and
    // the change that made them is written once, later, or never when its
    // pages are dropped.  Any unpinned clean frame may go without loss, so
    // an entry whose frame has since changed hands is still safe to take.
    void note_walked(int32_t frame) {
        walked_[walked_end_++ % walked_.size()] = frame;
        if (walked_end_ - walked_begin_ > walked_.size())
            walked_begin_ = walked_end_ - walked_.size();
    }
    // The oldest unpinned, clean frame that a walk read into, beyond the
    // newest `keep` (the pages the walk has yet to meet), still holding its
    // page; -1 when there is none.
    int32_t take_walked(uint32_t keep);

    // The dirty pages (pinned ones too when `include_pinned`) as (page,
    // frame) pairs in page order: the order the pager writes them in.
    std::vector<std::pair<uint32_t, int32_t>> flush_order(bool include_pinned) const;
    void mark_clean(int32_t frame) { frames_[frame].dirty = false; }

  private:
    struct Frame {
        uint32_t page = 0;  // 0: the frame is free
        uint16_t pins = 0;
        bool dirty = false;
        bool referenced = false;
        bool checked = false;
        int32_t next = -1;  // the next frame in the same hash bucket
    };

    uint32_t bucket_of(uint32_t page) const { return (page * 0x9E3779B1u) >> bucket_shift_; }
    void hash_insert(int32_t frame);
    void hash_remove(int32_t frame);

    std::vector<Frame> frames_;
    PageArena memory_;
    uint8_t* base_ = nullptr;
    std::vector<int32_t> buckets_;
    uint32_t bucket_shift_ = 0;
    std::vector<int32_t> free_frames_;
    uint32_t clock_hand_ = 0;
    // A ring of frame_count() entries: [walked_begin_, walked_end_).
    std::vector<int32_t> walked_;
    uint64_t walked_begin_ = 0;
    uint64_t walked_end_ = 0;
};

// Returns to the system the memory that the system's layer keeps for a
// next session's cache; called when the TFS stops.
void release_spare_cache_memory() noexcept;

}  // namespace vtl
