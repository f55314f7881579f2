// Pages between the file (or the redo log) and the cache: reads (with a
// walk's read-ahead) into frames, checked against what the pager wrote, and
// dirty frames written back in the cache's flush order, committed pages
// into the log.
#include <algorithm>
#include <cstring>

#include "format.h"
#include "invariant.h"
#include "page.h"
#include "pager_internal.h"

namespace vtl {
namespace {

// A frame to load a page into: a free one, for a walk one it read into
// and has passed (`keep`: the newest it has yet to meet), or the clock's
// next victim.  A dirty victim first sends every unpinned dirty page to
// the file.
vtl_status take_frame(PagerState& pager, int32_t* taken, uint32_t keep = UINT32_MAX) {
    PageCache& cache = pager.cache;
    int32_t f = cache.take_free();
    if (f < 0 && keep != UINT32_MAX) {
        f = cache.take_walked(keep);
        if (f >= 0) cache.evict(f);
    }
    if (f < 0) {
        f = cache.next_victim();
        // Every frame pinned: the cache is below its minimum, which the
        // record layer's pins (a walk's page, the insert point) never reach.
        VTL_ASSERT(f >= 0);
        if (f < 0) return VTL_INTERNAL;
        if (cache.is_dirty(f)) {
            const vtl_status status = write_dirty(pager, false);
            if (status != VTL_OK) return status;
        }
        cache.evict(f);
    }
    *taken = f;
    return VTL_OK;
}

// The pager's checks of a page image read from disk: what it wrote.  One
// read from the log has passed them with its frame's (log_read_frames).
vtl_status verify_read(const PagerState& pager, const uint8_t* data, uint32_t page, bool from_log) {
    if (from_log) return VTL_OK;
    // A committed page read from the file carries a stamp of the last
    // commit at the latest; one past the committed pages may be this
    // session's.
    const bool written_now = page > pager.committed.page_count;
    const uint64_t latest = pager.committed.sequence + (written_now ? 1 : 0);
    return verify_page(data, page, static_cast<uint32_t>(latest));
}

// The log frame that holds `page`'s newest image, or -1: then the file does.
int64_t log_frame_of(const PagerState& pager, uint32_t page) {
    const uint32_t* frame = pager.log_index.find(page);
    return frame == nullptr ? -1 : int64_t{*frame};
}

// The longest run a walk reads in one call: a quarter of the cache at most.
uint32_t longest_run(const PagerState& pager) {
    return std::max<uint32_t>(1,
                              std::min<uint32_t>(READ_AHEAD_PAGES, pager.cache.frame_count() / 4));
}

// How many pages from `page` on, in `direction`, are on disk and not cached.
uint32_t uncached_run(const PagerState& pager, uint32_t page, int direction) {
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

// One read from the file: the page asked for and, for a walk, the pages
// ahead of it that are on disk and not cached, `length` pages from `first`
// on, each with the frame taken for it (-1: none, the page is not read).
struct ReadRun {
    uint32_t first = 0;
    uint32_t length = 1;
    uint32_t asked = 0;  // the asked page's place in the run
    // A walk reuses the frames of the pages it has passed, sparing the two
    // runs it read last (the one it is in, and one more for its page).
    uint32_t keep = UINT32_MAX;
    int32_t taken[READ_AHEAD_PAGES];
    // The page's frame in the log, or -1: the page is read from the file.
    int64_t log_frame[READ_AHEAD_PAGES];
};

ReadRun plan_run(const PagerState& pager, uint32_t page, int direction) {
    ReadRun run;
    if (direction == 0) {
        run.first = page;
        return run;
    }
    run.length = uncached_run(pager, page, direction);
    run.first = direction < 0 ? page - (run.length - 1) : page;
    run.asked = page - run.first;
    run.keep = 2 * longest_run(pager);
    return run;
}

void give_run_back(PageCache& cache, const ReadRun& run) {
    for (uint32_t k = 0; k < run.length; ++k) {
        if (run.taken[k] >= 0) cache.give_back(run.taken[k]);
    }
}

// Takes the run's frames, the asked page's first so that a neighbour cannot
// cost it a frame; a neighbour without one is not read.  A taken frame is
// held until its page is installed, so the clock passes it by while the
// others are taken.
vtl_status take_run_frames(PagerState& pager, ReadRun* run) {
    PageCache& cache = pager.cache;
    const vtl_status status = take_frame(pager, &run->taken[run->asked], run->keep);
    if (status != VTL_OK) return status;
    cache.hold(run->taken[run->asked]);
    for (uint32_t k = 0; k < run->length; ++k) {
        if (k == run->asked) continue;
        run->taken[k] = -1;
        if (take_frame(pager, &run->taken[k], run->keep) != VTL_OK) continue;
        cache.hold(run->taken[k]);
    }
    return VTL_OK;
}

// Reads the run's pages that the log holds, one call per stretch of
// consecutive log frames; a frame that fails its check loses its page's
// frame (the asked page is then damaged, a neighbour is not read).
vtl_status read_logged(PagerState& pager, ReadRun* run) {
    PageCache& cache = pager.cache;
    for (uint32_t k = 0; k < run->length;) {
        if (run->taken[k] < 0 || run->log_frame[k] < 0) {
            ++k;
            continue;
        }
        uint32_t n = 1;
        while (k + n < run->length && n < LOG_BATCH_FRAMES && run->taken[k + n] >= 0 &&
               run->log_frame[k + n] == run->log_frame[k] + n)
            ++n;
        uint32_t pages[LOG_BATCH_FRAMES];
        uint8_t* into[LOG_BATCH_FRAMES];
        bool ok[LOG_BATCH_FRAMES];
        for (uint32_t j = 0; j < n; ++j) {
            pages[j] = run->first + k + j;
            into[j] = cache.data(run->taken[k + j]);
        }
        const vtl_status status =
            log_read_frames(pager, static_cast<uint64_t>(run->log_frame[k]), n, pages, into, ok);
        if (status != VTL_OK) {
            give_run_back(cache, *run);
            return remember_failure(pager, status);
        }
        for (uint32_t j = 0; j < n; ++j) {
            if (ok[j]) continue;
            cache.give_back(run->taken[k + j]);
            run->taken[k + j] = -1;
        }
        k += n;
    }
    return VTL_OK;
}

// Reads the file straight into the run's frames, one call per stretch of
// consecutive frames (the free list and the clock hand out ascending
// ones); the log's pages first.  Pages past the file's end lose their
// frames.
vtl_status read_run(PagerState& pager, ReadRun* run) {
    PageCache& cache = pager.cache;
    for (uint32_t k = 0; k < run->length; ++k) {
        run->log_frame[k] = log_frame_of(pager, run->first + k);
    }
    if (!pager.log_index.empty()) {
        const vtl_status status = read_logged(pager, run);
        if (status != VTL_OK) return status;
    }
    for (uint32_t k = 0; k < run->length;) {
        const int32_t f = run->taken[k];
        if (f < 0 || run->log_frame[k] >= 0) {
            ++k;
            continue;
        }
        uint32_t n = 1;
        while (k + n < run->length && run->taken[k + n] == f + static_cast<int32_t>(n) &&
               run->log_frame[k + n] < 0)
            ++n;
        size_t got = 0;
        const vtl_status status = pager.file->read_at(page_offset(run->first + k), cache.data(f),
                                                      size_t{n} * PAGE_SIZE, &got);
        // A device that fails a read is trusted no further: the session
        // ends and its close rolls back, as after a failed write.
        if (status != VTL_OK) {
            give_run_back(cache, *run);
            return remember_failure(pager, status);
        }
        for (uint32_t j = static_cast<uint32_t>(got / PAGE_SIZE); j < n; ++j) {
            cache.give_back(run->taken[k + j]);
            run->taken[k + j] = -1;
        }
        k += n;
    }
    return VTL_OK;
}

// The asked page, checked and installed pinned; on a failure the whole run
// goes back.
vtl_status install_asked(PagerState& pager, const ReadRun& run, int direction, int32_t* frame) {
    PageCache& cache = pager.cache;
    const int32_t f = run.taken[run.asked];
    const uint32_t page = run.first + run.asked;
    const vtl_status status =
        f < 0 ? VTL_DAMAGED
              : verify_read(pager, cache.data(f), page, run.log_frame[run.asked] >= 0);
    if (status != VTL_OK) {
        give_run_back(cache, run);
        return status;
    }
    cache.install(f, page, 1);
    if (direction != 0) cache.note_walked(f);
    *frame = f;
    return VTL_OK;
}

// The neighbours are cached unpinned; a damaged one is left on disk for
// its own read to report.
void install_neighbours(PagerState& pager, const ReadRun& run) {
    PageCache& cache = pager.cache;
    for (uint32_t k = 0; k < run.length; ++k) {
        const int32_t g = run.taken[k];
        if (k == run.asked || g < 0) continue;
        if (verify_read(pager, cache.data(g), run.first + k, run.log_frame[k] >= 0) != VTL_OK) {
            cache.give_back(g);
            continue;
        }
        cache.install(g, run.first + k, 0);
        cache.note_walked(g);
    }
}

}  // namespace

// A cache hit, or a read of the page (with a walk's read-ahead) into
// frames taken for it.
vtl_status pager_get(Pager& p, uint32_t page, int32_t* frame, int direction) {
    PagerState& pager = p;
    // The record layer asks only for the session's pages.
    VTL_ASSERT(page != 0 && page <= pager.page_count);
    if (page == 0 || page > pager.page_count) return VTL_INTERNAL;
    PageCache& cache = pager.cache;
    const int32_t f = cache.find(page);
    if (f >= 0) {
        cache.use(f);
        *frame = f;
        return VTL_OK;
    }
    if (page > pager.file_pages) return VTL_DAMAGED;
    ReadRun run = plan_run(pager, page, direction);
    vtl_status status = take_run_frames(pager, &run);
    if (status == VTL_OK) status = read_run(pager, &run);
    if (status == VTL_OK) status = install_asked(pager, run, direction, frame);
    if (status != VTL_OK) return status;
    install_neighbours(pager, run);
    return VTL_OK;
}

vtl_status pager_new(Pager& p, uint32_t page, int32_t* frame) {
    PagerState& pager = p;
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
    if (page > pager.page_count) pager.page_count = page;
    *frame = f;
    return VTL_OK;
}

vtl_status write_dirty(PagerState& pager, bool include_pinned) {
    if (pager.failure != VTL_OK) return pager.failure;
    PageCache& cache = pager.cache;
    std::vector<std::pair<uint32_t, int32_t>> dirty = cache.flush_order(include_pinned);
    if (dirty.empty()) return VTL_OK;

    // Pages a committed state holds go into the log; the rest, past every
    // committed state, in place.  So does a page past them that has an
    // image in the log already (it was cut off by a commit since, and grew
    // back): a roll forward would put that older image over one written in
    // place, so its newest image has to be in the log too.
    const uint32_t floor = log_floor(pager);
    auto in_place = std::partition_point(dirty.begin(), dirty.end(),
                                         [&](const auto& entry) { return entry.first <= floor; });
    if (!pager.log_index.empty()) {
        in_place = std::stable_partition(in_place, dirty.end(), [&](const auto& entry) {
            return pager.log_index.find(entry.first) != nullptr;
        });
    }
    if (in_place != dirty.begin()) {
        const vtl_status status =
            log_pages(pager, std::vector<std::pair<uint32_t, int32_t>>(dirty.begin(), in_place));
        if (status != VTL_OK) return remember_failure(pager, status);
        dirty.erase(dirty.begin(), in_place);
        if (dirty.empty()) return VTL_OK;
    }
    // The first data page of a file that no commit has finished in follows
    // a durable copy of its empty state: written here, or, when the open
    // read it, synced (it may be a write that a process which died left in
    // the system's cache).
    vtl_status status = VTL_OK;
    if (pager.committed_known && pager.header_copy < 0) {
        status = write_empty_state(pager);
    } else if (pager.committed_known && pager.committed.sequence == 0) {
        status = make_header_durable(pager);
    }
    if (status != VTL_OK) return remember_failure(pager, status);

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
