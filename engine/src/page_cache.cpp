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

vtl_status pager_get(Pager& pager, uint32_t page, int32_t* frame) {
    if (page == 0 || page > pager.page_count) return VTL_INTERNAL;
    int32_t f = pager_lookup(pager, page);
    if (f >= 0) {
        pager.frames[f].referenced = true;
        ++pager.frames[f].pins;
        *frame = f;
        return VTL_OK;
    }
    vtl_status status = take_frame(pager, &f);
    if (status != VTL_OK) return status;
    uint8_t* data = frame_data(pager, f);
    size_t got = 0;
    status = page <= pager.file_pages
                 ? pager.file->read_at(page_offset(page), data, PAGE_SIZE, &got)
                 : VTL_OK;
    if (status == VTL_OK && got != PAGE_SIZE) status = VTL_DAMAGED;
    if (status == VTL_OK) {
        // A committed page that this session has not written carries a stamp
        // of the last commit at the latest; one it wrote, this session's.
        const bool written_now = page > pager.committed.page_count || pager.journalled.test(page);
        const uint64_t latest = pager.committed.sequence + (written_now ? 1 : 0);
        status = verify_page(data, page, static_cast<uint32_t>(latest));
    }
    if (status != VTL_OK) {
        pager.free_frames.push_back(f);
        return status;
    }
    pager.frames[f].page = page;
    pager.frames[f].pins = 1;
    pager.frames[f].referenced = true;
    hash_insert(pager, f);
    *frame = f;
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
