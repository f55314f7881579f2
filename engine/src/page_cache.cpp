// The page cache: frames of a fixed budget, a hash from page number to
// frame, clock eviction that writes dirty pages in batches.
#include <algorithm>
#include <cstring>

#include "format.h"
#include "page.h"
#include "pager_internal.h"

namespace vtl {
namespace {

uint32_t bucket_of(const Pager& pager, uint32_t page) {
    return (page * 0x9E3779B1u) >> pager.bucket_shift;
}

void hash_insert(Pager& pager, int32_t frame) {
    const uint32_t b = bucket_of(pager, pager.frames[frame].page);
    pager.frames[frame].next = pager.buckets[b];
    pager.buckets[b] = frame;
}

void hash_remove(Pager& pager, int32_t frame) {
    int32_t* link = &pager.buckets[bucket_of(pager, pager.frames[frame].page)];
    while (*link != frame) link = &pager.frames[*link].next;
    *link = pager.frames[frame].next;
}

void release_frame(Pager& pager, int32_t frame) {
    hash_remove(pager, frame);
    pager.frames[frame] = Frame{};
    pager.free_frames.push_back(frame);
}

// A frame to load a page into: a free one, or the clock's next victim.  A
// dirty victim first sends every unpinned dirty page to the file.
vtl_status take_frame(Pager& pager, int32_t* taken) {
    if (!pager.free_frames.empty()) {
        *taken = pager.free_frames.back();
        pager.free_frames.pop_back();
        return VTL_OK;
    }
    const uint32_t n = static_cast<uint32_t>(pager.frames.size());
    for (uint32_t step = 0; step < 3 * n; ++step) {
        const int32_t f = static_cast<int32_t>(pager.clock_hand);
        pager.clock_hand = (pager.clock_hand + 1) % n;
        Frame& frame = pager.frames[f];
        if (frame.pins != 0) continue;
        if (frame.referenced) {
            frame.referenced = false;
            continue;
        }
        if (frame.dirty) {
            const vtl_status status = write_dirty(pager, false);
            if (status != VTL_OK) return status;
        }
        hash_remove(pager, f);
        frame = Frame{};
        *taken = f;
        return VTL_OK;
    }
    return VTL_INTERNAL;  // every frame pinned: the cache is below its minimum
}

}  // namespace

int32_t pager_lookup(const Pager& pager, uint32_t page) {
    int32_t f = pager.buckets[bucket_of(pager, page)];
    while (f >= 0 && pager.frames[f].page != page) f = pager.frames[f].next;
    return f;
}

namespace {

// The checks of a page image read from disk.
vtl_status verify_read(const Pager& pager, const uint8_t* data, uint32_t page) {
    // A committed page that this session has not written carries a stamp
    // of the last commit at the latest; one it wrote, this session's.
    const bool written_now = page > pager.committed.page_count || pager.journalled.test(page);
    const uint64_t latest = pager.committed.sequence + (written_now ? 1 : 0);
    return verify_page(data, page, static_cast<uint32_t>(latest));
}

void install(Pager& pager, int32_t f, uint32_t page, uint16_t pins) {
    pager.frames[f].page = page;
    pager.frames[f].pins = pins;
    pager.frames[f].referenced = pins != 0;
    hash_insert(pager, f);
}

// How many pages from `page` on, in `direction`, are on disk and not cached.
uint32_t uncached_run(const Pager& pager, uint32_t page, int direction) {
    const uint32_t most =
        std::min<uint32_t>(READ_AHEAD_PAGES, static_cast<uint32_t>(pager.frames.size()) / 4);
    uint32_t n = 1;
    while (n < most) {
        const int64_t next = static_cast<int64_t>(page) + direction * static_cast<int64_t>(n);
        if (next < 1 || next > pager.file_pages || next > pager.page_count) break;
        if (pager_lookup(pager, static_cast<uint32_t>(next)) >= 0) break;
        ++n;
    }
    return n;
}

}  // namespace

vtl_status pager_get(Pager& pager, uint32_t page, int32_t* frame, int direction) {
    if (page == 0 || page > pager.page_count) return VTL_INTERNAL;
    int32_t f = pager_lookup(pager, page);
    if (f >= 0) {
        pager.frames[f].referenced = true;
        ++pager.frames[f].pins;
        *frame = f;
        return VTL_OK;
    }
    if (page > pager.file_pages) return VTL_DAMAGED;

    // A walk reads the pages ahead of it in the same call.
    const uint32_t run = direction == 0 ? 1 : uncached_run(pager, page, direction);
    const uint32_t first = direction < 0 ? page - (run - 1) : page;
    uint8_t* images = pager.read_ahead.get();
    size_t got = 0;
    vtl_status status = pager.file->read_at(page_offset(first), images, run * PAGE_SIZE, &got);
    // A device that fails a read is trusted no further: the session ends and
    // its close rolls back, as after a failed write.
    if (status != VTL_OK) return fail(pager, status);
    const uint32_t whole = static_cast<uint32_t>(got / PAGE_SIZE);
    if (page - first >= whole) return VTL_DAMAGED;  // the file ends before the page

    // The page asked for first, so a damaged neighbour cannot cost it a frame.
    status = take_frame(pager, &f);
    if (status != VTL_OK) return status;
    uint8_t* data = frame_data(pager, f);
    std::memcpy(data, images + (page - first) * PAGE_SIZE, PAGE_SIZE);
    status = verify_read(pager, data, page);
    if (status != VTL_OK) {
        pager.free_frames.push_back(f);
        return status;
    }
    install(pager, f, page, 1);
    *frame = f;

    // The neighbours are cached unpinned; a damaged one is left on disk for
    // its own read to report.
    for (uint32_t k = 0; k < whole; ++k) {
        const uint32_t other = first + k;
        if (other == page || pager_lookup(pager, other) >= 0) continue;
        int32_t g = -1;
        if (take_frame(pager, &g) != VTL_OK) break;
        uint8_t* other_data = frame_data(pager, g);
        std::memcpy(other_data, images + k * PAGE_SIZE, PAGE_SIZE);
        if (verify_read(pager, other_data, other) != VTL_OK) {
            pager.free_frames.push_back(g);
            continue;
        }
        install(pager, g, other, 0);
    }
    return VTL_OK;
}

vtl_status pager_new(Pager& pager, uint32_t page, int32_t* frame) {
    int32_t f = pager_lookup(pager, page);
    if (f < 0) {
        const vtl_status status = take_frame(pager, &f);
        if (status != VTL_OK) return status;
        pager.frames[f].page = page;
        hash_insert(pager, f);
    }
    std::memset(frame_data(pager, f), 0, PAGE_SIZE);
    pager.frames[f].pins += 1;
    pager.frames[f].referenced = true;
    pager.frames[f].dirty = true;
    *frame = f;
    return VTL_OK;
}

void pager_discard_from(Pager& pager, uint32_t first) {
    for (int32_t f = 0; f < static_cast<int32_t>(pager.frames.size()); ++f) {
        const Frame& frame = pager.frames[f];
        if (frame.page >= first && frame.page != 0 && frame.pins == 0) release_frame(pager, f);
    }
}

vtl_status write_dirty(Pager& pager, bool include_pinned) {
    if (pager.failure != VTL_OK) return pager.failure;
    std::vector<std::pair<uint32_t, int32_t>> dirty;
    for (int32_t f = 0; f < static_cast<int32_t>(pager.frames.size()); ++f) {
        const Frame& frame = pager.frames[f];
        if (frame.dirty && (include_pinned || frame.pins == 0)) dirty.emplace_back(frame.page, f);
    }
    if (dirty.empty()) return VTL_OK;
    std::sort(dirty.begin(), dirty.end());

    // Committed pages go to the journal, durably, before they are overwritten.
    std::vector<uint32_t> originals;
    for (const auto& [page, f] : dirty) {
        if (page <= pager.committed.page_count && !pager.journalled.test(page)) {
            originals.push_back(page);
        }
    }
    vtl_status status = journal_originals(pager, originals);
    if (status == VTL_OK) status = journal_sync(pager);
    if (status != VTL_OK) return fail(pager, status);
    // The first data page of a file that no commit has finished in follows
    // a durable copy of its empty state.
    if (pager.header_copy < 0 && pager.committed_known) {
        status = write_empty_state(pager);
        if (status != VTL_OK) return status;
    }

    // Runs of consecutive pages go out in one write each.
    const uint32_t stamp = static_cast<uint32_t>(pager.committed.sequence + 1);
    size_t i = 0;
    while (i < dirty.size()) {
        size_t run = 1;
        while (i + run < dirty.size() && run < STAGING_PAGES &&
               dirty[i + run].first == dirty[i].first + run) {
            ++run;
        }
        for (size_t k = 0; k < run; ++k) {
            const auto [page, f] = dirty[i + k];
            uint8_t* data = frame_data(pager, f);
            seal_page(data, page, stamp);
            std::memcpy(pager.staging.get() + k * PAGE_SIZE, data, PAGE_SIZE);
        }
        status =
            pager.file->write_at(page_offset(dirty[i].first), pager.staging.get(), run * PAGE_SIZE);
        if (status != VTL_OK) return fail(pager, status);
        pager.data_unsynced = true;
        for (size_t k = 0; k < run; ++k) pager.frames[dirty[i + k].second].dirty = false;
        pager.file_pages =
            std::max(pager.file_pages, dirty[i].first + static_cast<uint32_t>(run) - 1);
        i += run;
    }
    return VTL_OK;
}

}  // namespace vtl
