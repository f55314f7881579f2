// Pages between the file and the cache: reads (with a walk's read-ahead)
// into frames, checked against what the pager wrote, and dirty frames
// written back in the cache's flush order, journalling committed pages
// first.
#include <algorithm>
#include <cstring>

#include "format.h"
#include "page.h"
#include "pager_internal.h"

namespace vtl {
namespace {

// A frame to load a page into: a free one, for a walk one it read into
// and has passed (`keep`: the newest it has yet to meet), or the clock's
// next victim.  A dirty victim first sends every unpinned dirty page to
// the file.
vtl_status take_frame(Pager& pager, int32_t* taken, uint32_t keep = UINT32_MAX) {
    PageCache& cache = pager.cache;
    int32_t f = cache.take_free();
    if (f < 0 && keep != UINT32_MAX) {
        f = cache.take_walked(keep);
        if (f >= 0) cache.evict(f);
    }
    if (f < 0) {
        f = cache.next_victim();
        if (f < 0) return VTL_INTERNAL;  // every frame pinned: the cache is below its minimum
        if (cache.is_dirty(f)) {
            const vtl_status status = write_dirty(pager, false);
            if (status != VTL_OK) return status;
        }
        cache.evict(f);
    }
    *taken = f;
    return VTL_OK;
}

// The pager's checks of a page image read from disk: what it wrote.
vtl_status verify_read(const Pager& pager, const uint8_t* data, uint32_t page) {
    // A committed page that this session has not written carries a stamp
    // of the last commit at the latest; one it wrote, this session's.
    const bool written_now = page > pager.committed.page_count || pager.journalled.test(page);
    const uint64_t latest = pager.committed.sequence + (written_now ? 1 : 0);
    return verify_page(data, page, static_cast<uint32_t>(latest));
}

// The longest run a walk reads in one call: a quarter of the cache at most.
uint32_t longest_run(const Pager& pager) {
    return std::max<uint32_t>(1,
                              std::min<uint32_t>(READ_AHEAD_PAGES, pager.cache.frame_count() / 4));
}

// How many pages from `page` on, in `direction`, are on disk and not cached.
uint32_t uncached_run(const Pager& pager, uint32_t page, int direction) {
    const uint32_t most = longest_run(pager);
    uint32_t n = 1;
    while (n < most) {
        const int64_t next = static_cast<int64_t>(page) + direction * static_cast<int64_t>(n);
        if (next < 1 || next > pager.file_pages || next > pager.page_count) break;
        if (pager.cache.find(static_cast<uint32_t>(next)) >= 0) break;
        ++n;
    }
    return n;
}

}  // namespace

vtl_status pager_get(Pager& pager, uint32_t page, int32_t* frame, int direction) {
    if (page == 0 || page > pager.page_count) return VTL_INTERNAL;
    PageCache& cache = pager.cache;
    int32_t f = cache.find(page);
    if (f >= 0) {
        cache.use(f);
        *frame = f;
        return VTL_OK;
    }
    if (page > pager.file_pages) return VTL_DAMAGED;

    // A walk reads the pages ahead of it in the same call.  Their frames are
    // taken first and the file is read straight into them, one call per run
    // of consecutive frames (the free list and the clock hand out ascending
    // ones).  A taken frame is held until its page is installed, so the
    // clock passes it by while the others are taken.
    const uint32_t run = direction == 0 ? 1 : uncached_run(pager, page, direction);
    const uint32_t first = direction < 0 ? page - (run - 1) : page;
    const uint32_t asked = page - first;
    // A walk reuses the frames of the pages it has passed, sparing the two
    // runs it read last (the one it is in, and one more for its page).
    const uint32_t keep = direction == 0 ? UINT32_MAX : 2 * longest_run(pager);
    int32_t taken[READ_AHEAD_PAGES];
    // The page asked for first, so a neighbour cannot cost it a frame.
    vtl_status status = take_frame(pager, &taken[asked], keep);
    if (status != VTL_OK) return status;
    cache.hold(taken[asked]);
    for (uint32_t k = 0; k < run; ++k) {
        if (k == asked) continue;
        taken[k] = -1;
        if (take_frame(pager, &taken[k], keep) != VTL_OK) continue;  // read without it
        cache.hold(taken[k]);
    }
    const auto give_all_back = [&] {
        for (uint32_t k = 0; k < run; ++k) {
            if (taken[k] >= 0) cache.give_back(taken[k]);
        }
    };

    for (uint32_t k = 0; k < run;) {
        if (taken[k] < 0) {
            ++k;
            continue;
        }
        uint32_t n = 1;
        while (k + n < run && taken[k + n] == taken[k] + static_cast<int32_t>(n)) ++n;
        size_t got = 0;
        status = pager.file->read_at(page_offset(first + k), cache.data(taken[k]),
                                     size_t{n} * PAGE_SIZE, &got);
        // A device that fails a read is trusted no further: the session
        // ends and its close rolls back, as after a failed write.
        if (status != VTL_OK) {
            give_all_back();
            return remember_failure(pager, status);
        }
        // Pages past the file's end did not arrive.
        for (uint32_t j = static_cast<uint32_t>(got / PAGE_SIZE); j < n; ++j) {
            cache.give_back(taken[k + j]);
            taken[k + j] = -1;
        }
        k += n;
    }

    f = taken[asked];
    status = f < 0 ? VTL_DAMAGED : verify_read(pager, cache.data(f), page);
    if (status != VTL_OK) {
        give_all_back();
        return status;
    }
    cache.install(f, page, 1);
    if (direction != 0) cache.note_walked(f);
    *frame = f;

    // The neighbours are cached unpinned; a damaged one is left on disk for
    // its own read to report.
    for (uint32_t k = 0; k < run; ++k) {
        const int32_t g = taken[k];
        if (k == asked || g < 0) continue;
        if (verify_read(pager, cache.data(g), first + k) != VTL_OK) {
            cache.give_back(g);
            continue;
        }
        cache.install(g, first + k, 0);
        cache.note_walked(g);
    }
    return VTL_OK;
}

vtl_status pager_new(Pager& pager, uint32_t page, int32_t* frame) {
    PageCache& cache = pager.cache;
    int32_t f = cache.find(page);
    if (f < 0) {
        const vtl_status status = take_frame(pager, &f);
        if (status != VTL_OK) return status;
        cache.install(f, page, 0);
    }
    std::memset(cache.data(f), 0, PAGE_SIZE);
    cache.use(f);
    cache.mark_dirty(f);
    cache.set_checked(f);  // no record in it to check
    *frame = f;
    return VTL_OK;
}

vtl_status write_dirty(Pager& pager, bool include_pinned) {
    if (pager.failure != VTL_OK) return pager.failure;
    PageCache& cache = pager.cache;
    const std::vector<std::pair<uint32_t, int32_t>> dirty = cache.flush_order(include_pinned);
    if (dirty.empty()) return VTL_OK;

    // Committed pages go to the journal, durably, before they are overwritten.
    std::vector<uint32_t> originals;
    for (const auto& [page, f] : dirty) {
        if (page <= pager.committed.page_count && !pager.journalled.test(page)) {
            originals.push_back(page);
        }
    }
    vtl_status status = journal_originals(pager, originals);
    if (status == VTL_OK) status = journal_sync(pager);
    if (status != VTL_OK) return remember_failure(pager, status);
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
            uint8_t* data = cache.data(f);
            seal_page(data, page, stamp);
            std::memcpy(pager.staging.get() + k * PAGE_SIZE, data, PAGE_SIZE);
        }
        status =
            pager.file->write_at(page_offset(dirty[i].first), pager.staging.get(), run * PAGE_SIZE);
        if (status != VTL_OK) return remember_failure(pager, status);
        pager.data_unsynced = true;
        for (size_t k = 0; k < run; ++k) cache.mark_clean(dirty[i + k].second);
        pager.file_pages =
            std::max(pager.file_pages, dirty[i].first + static_cast<uint32_t>(run) - 1);
        i += run;
    }
    return VTL_OK;
}

}  // namespace vtl
