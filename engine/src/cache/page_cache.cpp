/*
 * Keeps the cache's bookkeeping: which frame holds which page, which frames are free, and which to
 * reuse next. A frame moves from the free list or from eviction to `install`, which enters it in
 * the hash, and leaves the hash through `evict` or `drop`. `allocate` must run before the rest, as
 * it sizes the frames, buckets and ring. Dirty pages are not written here, so the caller must
 * write a dirty victim before evicting it.
 */
#include "page_cache.h"

#include <algorithm>
#include <bit>

#include "memory.h"

namespace vtl {

void PageCache::allocate(size_t budget) {
    uint32_t n = static_cast<uint32_t>(std::min<size_t>(budget / PAGE_SIZE, MAX_PAGES));
    if (n < MIN_FRAMES) n = MIN_FRAMES;
    frames_.assign(n, Frame{});
    base_ = memory_.allocate(static_cast<size_t>(n) * PAGE_SIZE);
    // At least two buckets per frame, rounded up to a power of two: 1000 frames get 2048 buckets
    // and a shift of 21, so the top 11 bits of the hash pick the bucket.
    const uint32_t buckets = std::bit_ceil(2 * n);
    buckets_.assign(buckets, -1);
    bucket_shift_ = 32 - static_cast<uint32_t>(std::countr_zero(buckets));
    free_frames_.clear();
    for (uint32_t f = n; f-- > 0;) free_frames_.push_back(static_cast<int32_t>(f));
    clock_hand_ = 0;
    walked_.assign(n, -1);
    walked_begin_ = 0;
    walked_end_ = 0;
}

int32_t PageCache::take_walked(uint32_t keep) {
    while (walked_end_ - walked_begin_ > keep) {
        // The counters only grow and are reduced to a ring index here. An entry that is passed
        // over is used up as well.
        const int32_t f = walked_[walked_begin_++ % walked_.size()];
        const Frame& frame = frames_[f];
        if (frame.page != 0 && frame.pins == 0 && !frame.dirty) return f;
    }
    return -1;
}

void PageCache::hash_insert(int32_t frame) {
    const uint32_t b = bucket_of(frames_[frame].page);
    frames_[frame].next = buckets_[b];
    buckets_[b] = frame;
}

void PageCache::hash_remove(int32_t frame) {
    // The frame must be in its bucket and still carry its page number: the search has no test for
    // the end of the chain.
    int32_t* link = &buckets_[bucket_of(frames_[frame].page)];
    while (*link != frame) link = &frames_[*link].next;
    *link = frames_[frame].next;
}

int32_t PageCache::take_free() {
    if (free_frames_.empty()) return -1;
    const int32_t f = free_frames_.back();
    free_frames_.pop_back();
    return f;
}

int32_t PageCache::next_victim() {
    const uint32_t n = frame_count();
    // One round may do no more than clear referenced bits, and the next then finds an unpinned
    // frame, so three rounds without one mean that all are pinned.
    for (uint32_t step = 0; step < 3 * n; ++step) {
        const int32_t f = static_cast<int32_t>(clock_hand_);
        clock_hand_ = (clock_hand_ + 1) % n;
        Frame& frame = frames_[f];
        if (frame.pins != 0) continue;
        if (frame.referenced) {
            frame.referenced = false;
            continue;
        }
        return f;
    }
    return -1;
}

void PageCache::evict(int32_t frame) {
    hash_remove(frame);
    frames_[frame] = Frame{};
}

void PageCache::install(int32_t frame, uint32_t page, uint16_t pins) {
    frames_[frame] = Frame{};
    frames_[frame].page = page;
    frames_[frame].pins = pins;
    // A page installed without pins gets no second chance from the clock until it is used.
    frames_[frame].referenced = pins != 0;
    hash_insert(frame);
}

void PageCache::drop(int32_t frame) {
    evict(frame);
    free_frames_.push_back(frame);
}

void PageCache::discard(uint32_t first, uint32_t last) {
    if (first > last) return;
    if (uint64_t{last} - first < frames_.size()) {
        // The end is tested inside the loop because `++page` would wrap to 0 if `last` were
        // UINT32_MAX.
        for (uint32_t page = first;; ++page) {
            const int32_t f = find(page);
            if (f >= 0 && frames_[f].pins == 0) drop(f);
            if (page == last) return;
        }
    }
    for (int32_t f = 0; f < static_cast<int32_t>(frames_.size()); ++f) {
        const Frame& frame = frames_[f];
        if (frame.page >= first && frame.page <= last && frame.page != 0 && frame.pins == 0)
            drop(f);
    }
}

std::vector<std::pair<uint32_t, int32_t>> PageCache::flush_order(bool include_pinned) const {
    std::vector<std::pair<uint32_t, int32_t>> dirty;
    uint32_t lowest = UINT32_MAX;
    uint32_t highest = 0;
    for (int32_t f = 0; f < static_cast<int32_t>(frames_.size()); ++f) {
        const Frame& frame = frames_[f];
        if (frame.dirty && (include_pinned || frame.pins == 0)) {
            dirty.emplace_back(frame.page, f);
            lowest = std::min(lowest, frame.page);
            highest = std::max(highest, frame.page);
        }
    }
    // What a load or a walk leaves dirty is a few runs of pages, so a
    // table over the span of their numbers puts them in order in one pass
    // each way (a cached page is in one frame only); pages spread far
    // apart take the sort.
    const size_t span = dirty.empty() ? 0 : size_t{highest} - lowest + 1;
    // With 100 dirty pages, a span of up to 400 page numbers takes the table and 401 takes the
    // sort.
    if (dirty.size() < 64 || span > 4 * dirty.size()) {
        std::sort(dirty.begin(), dirty.end());
        return dirty;
    }
    std::vector<int32_t> frame_of(span, -1);
    for (const auto& [page, f] : dirty) frame_of[page - lowest] = f;
    size_t k = 0;
    for (size_t i = 0; i < span; ++i) {
        if (frame_of[i] >= 0) dirty[k++] = {lowest + static_cast<uint32_t>(i), frame_of[i]};
    }
    return dirty;
}

void release_spare_cache_memory() noexcept {
    drop_kept_cache_memory();
}

}  // namespace vtl
