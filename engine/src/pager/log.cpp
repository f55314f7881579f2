// The redo log: the new images of changed committed pages and a commit
// record carrying the new header, appended at the journal's name and
// synced at the commit point; the checkpoint that copies them into the file
// and the roll forward that repeats it at open.
#include <algorithm>
#include <cstring>
#include <utility>
#include <vector>

#include "bytes.h"
#include "format.h"
#include "invariant.h"
#include "log_frame.h"
#include "log_scan.h"
#include "meta.h"
#include "page.h"
#include "pager_internal.h"

namespace vtl {
namespace {

// Before the first log beside a header of the second format, the same
// state goes into both copies in this format.  An engine of that format
// takes a log at the journal's name for a journal it cannot read and
// removes it, commits and all, once the committed pages verify (and they
// do: the log's pages are not in the file yet); a header of this format it
// refuses as damaged, changing nothing.  Both copies, each synced, so that
// no older engine finds a copy of its own format while a log stands there.
vtl_status to_this_format(PagerState& pager) {
    if (!pager.committed_known || pager.header_copy < 0 || pager.base.version == FORMAT_VERSION)
        return VTL_OK;
    Meta state = pager.base;
    state.version = FORMAT_VERSION;
    const int target = pager.header_copy == 1 ? 0 : 1;
    const vtl_status status = write_header(pager, state, target, true);
    if (status != VTL_OK) return remember_failure(pager, status);
    pager.header_copy = target;
    pager.base.version = FORMAT_VERSION;
    if (pager.committed.sequence == state.sequence) pager.committed.version = FORMAT_VERSION;
    return VTL_OK;
}

// Begins the session's log, or begins it anew after a checkpoint: its head
// names the state the file's header holds.  The first log of a session is
// a new file, whatever held the name (a stale log, a link planted there)
// removed, never written through; a reset cuts the session's own file.
vtl_status begin_log(PagerState& pager) {
    if (pager.journal_held) return VTL_ACCESS_DENIED;
    vtl_status status = to_this_format(pager);
    if (status != VTL_OK) return status;
    if (!pager.log_file) {
        status = pager.fs->recreate(pager.journal_path, &pager.log_file);
        pager.log_name_synced = false;
    } else {
        status = pager.log_file->truncate(0);
    }
    if (status != VTL_OK) return status;
    pager.log.identity = pager.base.identity;
    pager.log.sequence = pager.base.sequence;
    pager.log.page_count = pager.base.page_count;
    pager.log.salt = fresh_identity();
    uint8_t head[LOG_HEAD_SIZE];
    encode_log_head(pager.log, head);
    status = pager.log_file->write_at(0, head, sizeof head);
    if (status != VTL_OK) return status;
    pager.log_end = LOG_HEAD_SIZE;
    pager.log_frames = 0;
    pager.log_needs_reset = false;
    pager.log_index.clear();
    pager.log_unsynced = true;
    return VTL_OK;
}

vtl_status ensure_log(PagerState& pager) {
    if (pager.log_file && !pager.log_needs_reset) return VTL_OK;
    return begin_log(pager);
}

// Writes the `staged` frames of pager.log_buffer at the log's end.
vtl_status append_staged(PagerState& pager, uint32_t staged) {
    if (staged == 0) return VTL_OK;
    const vtl_status status = pager.log_file->write_at(pager.log_end, pager.log_buffer.get(),
                                                       size_t{staged} * LOG_FRAME_SIZE);
    if (status != VTL_OK) return status;
    pager.log_end += uint64_t{staged} * LOG_FRAME_SIZE;
    pager.log_frames += staged;
    pager.log_unsynced = true;
    return VTL_OK;
}

// Makes the log durable: the file first when the header its head names
// may not be (read at open, unsynced since), then the log, then, once per
// log file, its name.
vtl_status sync_log(PagerState& pager) {
    vtl_status status = make_header_durable(pager);
    if (status != VTL_OK) return status;
    if (pager.log_unsynced) status = pager.log_file->sync();
    if (status == VTL_OK && !pager.log_name_synced) status = pager.fs->sync_dir(pager.journal_path);
    if (status != VTL_OK) return status;
    pager.log_name_synced = true;
    pager.log_unsynced = false;
    return VTL_OK;
}

// The file's pages that the checkpoint of `state` writes: each committed
// page's newest frame, by page.
using FrameList = std::vector<std::pair<uint32_t, uint32_t>>;

FrameList committed_frames(const PageMap& index, uint32_t page_count) {
    FrameList frames;
    frames.reserve(index.size());
    index.for_each([&](uint32_t page, uint32_t frame) {
        if (page <= page_count) frames.emplace_back(page, frame);
    });
    std::sort(frames.begin(), frames.end());
    return frames;
}

// Reads `count` frames of `log` from `first` on into pager.log_buffer and
// checks each as frame of page `pages[k]`: its checksum, its page number,
// its image's stamp against its sequence and the image's seal.
vtl_status read_frames(PagerState& pager, File& log, const LogHead& head, uint64_t first,
                       uint32_t count, const uint32_t* pages, uint8_t* const* into, bool* ok) {
    uint8_t* buffer = pager.log_buffer.get();
    size_t got = 0;
    const vtl_status status =
        log.read_at(log_frame_offset(first), buffer, size_t{count} * LOG_FRAME_SIZE, &got);
    if (status != VTL_OK) return status;
    for (uint32_t k = 0; k < count; ++k) {
        const uint8_t* frame = buffer + size_t{k} * LOG_FRAME_SIZE;
        const uint8_t* image = frame + LOG_FRAME_HEAD_SIZE;
        uint32_t page = 0;
        uint32_t sequence = 0;
        ok[k] = got >= size_t{k + 1} * LOG_FRAME_SIZE &&
                check_log_frame(frame, head, first + k, &page, &sequence) && page == pages[k] &&
                load_u32(image + PAGE_STAMP_AT) == sequence &&
                verify_page(image, page, sequence) == VTL_OK;
        if (ok[k]) std::memcpy(into[k], image, PAGE_SIZE);
    }
    return VTL_OK;
}

// Copies the newest images `frames` of `log` into the file, each run of
// consecutive pages in one write; a page the cache holds clean (its newest
// image, as written to the log or read back from it) is taken from there
// when `from_cache` (right after a commit point, when every frame the
// cache holds is committed), the others read from the log, a stretch of
// consecutive frames per read.  A frame that fails its check is
// VTL_DAMAGED.
vtl_status copy_frames(PagerState& pager, File& log, const LogHead& head, const FrameList& frames,
                       bool from_cache) {
    PageCache& cache = pager.cache;
    uint8_t* out = pager.staging.get();
    size_t i = 0;
    while (i < frames.size()) {
        size_t run = 1;
        while (i + run < frames.size() && run < STAGING_PAGES &&
               frames[i + run].first == frames[i].first + run)
            ++run;
        for (size_t k = 0; k < run;) {
            const uint32_t page = frames[i + k].first;
            // committed_frames keeps the pages of the state written alone.
            VTL_ASSERT(page != 0 && page <= MAX_PAGES);
            const int32_t f = from_cache ? cache.find(page) : -1;
            if (f >= 0 && !cache.is_dirty(f)) {
                std::memcpy(out + k * PAGE_SIZE, cache.data(f), PAGE_SIZE);
                ++k;
                continue;
            }
            uint32_t n = 1;
            while (k + n < run && n < LOG_BATCH_FRAMES &&
                   frames[i + k + n].second == frames[i + k].second + n &&
                   (!from_cache || cache.find(frames[i + k + n].first) < 0))
                ++n;
            uint32_t pages[LOG_BATCH_FRAMES];
            uint8_t* into[LOG_BATCH_FRAMES];
            bool ok[LOG_BATCH_FRAMES];
            for (uint32_t j = 0; j < n; ++j) {
                pages[j] = frames[i + k + j].first;
                into[j] = out + (k + j) * PAGE_SIZE;
            }
            const vtl_status status =
                read_frames(pager, log, head, frames[i + k].second, n, pages, into, ok);
            if (status != VTL_OK) return status;
            for (uint32_t j = 0; j < n; ++j) {
                if (!ok[j]) return VTL_DAMAGED;
            }
            k += n;
        }
        const vtl_status status =
            pager.file->write_at(page_offset(frames[i].first), out, run * PAGE_SIZE);
        if (status != VTL_OK) return status;
        i += run;
    }
    return VTL_OK;
}

// A checkpoint's end: the copied pages durable, then `state` into both
// header copies (the first one durable is the point after which the log
// restores nothing), then the pages past the state's end cut.
vtl_status finish_checkpoint(PagerState& pager, const Meta& state) {
    // A checkpoint writes the log's last commit, never an older state than
    // the header's.
    VTL_ASSERT(state.sequence >= pager.base.sequence);
    vtl_status status = pager.file->sync();
    if (status != VTL_OK) return status;
    pager.data_unsynced = false;
    const int target = pager.header_copy == 1 ? 0 : 1;
    // The second copy's failure is reported too: the first one holds the
    // state, and the log, stale now, stays for the next open to remove.
    status = write_header(pager, state, target, true);
    if (pager.commit_point_begun) return status;  // the first copy is not durable
    pager.header_copy = target;
    pager.base = state;
    pager.committed = state;
    pager.committed_known = true;
    uint64_t size = 0;
    if (status == VTL_OK) status = pager.file->size(&size);
    if (status == VTL_OK && size > page_offset(state.page_count + 1))
        status = pager.file->truncate(page_offset(state.page_count + 1));
    return status;
}

}  // namespace

vtl_status log_pages(PagerState& pager, const std::vector<std::pair<uint32_t, int32_t>>& pages) {
    vtl_status status = ensure_log(pager);
    if (status != VTL_OK) return status;
    // The frames and the commit record after them within the log's bound,
    // which only a single commit of some 2^32 frames (4 TiB of log) meets:
    // that commit cannot be made.
    if (pages.size() >= pager.log_frame_limit - pager.log_frames) return VTL_DB_FULL;
    PageCache& cache = pager.cache;
    const uint32_t sequence = static_cast<uint32_t>(pager.committed.sequence + 1);
    uint8_t* batch = pager.log_buffer.get();
    uint32_t staged = 0;
    for (const auto& [page, f] : pages) {
        // Only pages some state the log or the file may restore holds go
        // into the log, and pages past them that have an image there
        // already; the others are written in place.
        VTL_ASSERT(page != 0 &&
                   (page <= log_floor(pager) || pager.log_index.find(page) != nullptr));
        uint8_t* data = cache.data(f);
        seal_page(data, page, sequence);
        uint8_t* frame = batch + size_t{staged} * LOG_FRAME_SIZE;
        std::memcpy(frame + LOG_FRAME_HEAD_SIZE, data, PAGE_SIZE);
        const uint64_t index = pager.log_frames + staged;
        seal_log_frame(frame, page, sequence, pager.log, index);
        pager.log_index.set(page, static_cast<uint32_t>(index));
        if (++staged == LOG_BATCH_FRAMES) {
            status = append_staged(pager, staged);
            if (status != VTL_OK) return status;
            staged = 0;
        }
    }
    status = append_staged(pager, staged);
    if (status != VTL_OK) return status;
    for (const auto& [page, f] : pages) {
        cache.mark_clean(f);
        pager.file_pages = std::max(pager.file_pages, page);
    }
    return VTL_OK;
}

vtl_status log_commit(PagerState& pager, const Meta& next) {
    vtl_status status = ensure_log(pager);
    // The log is kept open from commit to commit: a commit goes only into
    // the file its name still holds, with no second link, as the database
    // file's own commit does.
    if (status == VTL_OK) status = pager.log_file->check_linked();
    if (status != VTL_OK) return status;
    // The commit's frames are durable before its record is written: a
    // record that checks then vouches for every frame before it, so a frame
    // that fails ahead of its own commit's record is damage, not a tail
    // torn by a crash, and the open refuses rather than drop the commit.
    if (pager.log_unsynced) status = sync_log(pager);
    if (status == VTL_OK && pager.log_frames >= pager.log_frame_limit) status = VTL_DB_FULL;
    if (status != VTL_OK) return status;
    uint8_t* frame = pager.log_buffer.get();
    encode_commit_record(next, frame);
    seal_log_frame(frame, 0, static_cast<uint32_t>(next.sequence), pager.log, pager.log_frames);
    status = append_staged(pager, 1);
    if (status == VTL_OK) status = sync_log(pager);
    return status;
}

vtl_status log_read_frames(PagerState& pager, uint64_t first, uint32_t count, const uint32_t* pages,
                           uint8_t* const* into, bool* ok) {
    return read_frames(pager, *pager.log_file, pager.log, first, count, pages, into, ok);
}

vtl_status log_checkpoint(PagerState& pager) {
    if (pager.failure != VTL_OK) return pager.failure;
    if (pager.log_frames == 0 || pager.log_needs_reset) return VTL_OK;
    const Meta state = pager.committed;
    // The log's commits go only into the file its name still holds, with
    // no second link, as a commit's own pages do.
    vtl_status status = pager.file->check_linked();
    if (status != VTL_OK) return remember_failure(pager, status);
    status = copy_frames(pager, *pager.log_file, pager.log,
                         committed_frames(pager.log_index, state.page_count), true);
    if (status == VTL_OK) status = finish_checkpoint(pager, state);
    if (status != VTL_OK) return remember_failure(pager, status);
    pager.log_index.clear();
    pager.log_needs_reset = true;
    pager.file_pages = state.page_count;
    return VTL_OK;
}

namespace {

// The data pages the file holds, page 0 aside.
vtl_status pages_in_file(PagerState& pager, uint64_t* pages) {
    uint64_t bytes = 0;
    const vtl_status status = pager.file->size(&bytes);
    *pages = bytes / PAGE_SIZE > 0 ? bytes / PAGE_SIZE - 1 : 0;
    return status;
}

}  // namespace

vtl_status torn_head_hides_commit(PagerState& pager, File& log, uint64_t size, bool* found) {
    FileBytes bytes(log);
    return commit_behind_torn_head(bytes, size, pager.committed, scan_space(pager, 0), found);
}

vtl_status settle_log(PagerState& pager, File& log, uint64_t size, const LogHead& head) {
    uint64_t file_pages = 0;
    vtl_status status = pages_in_file(pager, &file_pages);
    if (status != VTL_OK) return status;
    FileBytes bytes(log);
    LogDecision decision;
    status =
        decide_log(bytes, size, head, pager.committed, scan_space(pager, file_pages), &decision);
    if (status != VTL_OK) return status;
    switch (decision.fate) {
        case LogFate::KEEP_ASIDE:
            return keep_aside(pager, log, size);
        case LogFate::DAMAGED:
            return VTL_DAMAGED;
        case LogFate::REMOVE_TORN:
            break;
        case LogFate::REMOVE_STALE:
            // Stale against the header just read, which may still be a write
            // in the system's cache: made durable before the log goes.
            status = make_header_durable(pager);
            if (status != VTL_OK) return status;
            break;
        case LogFate::ROLL_FORWARD: {
            // The log read may still be a write in the system's cache, left
            // by a process that died before its sync (its commit never
            // returned): durable before any of it goes into the file, or a
            // power loss could take the commit record and keep the pages it
            // vouched for.
            status = log.sync();
            if (status != VTL_OK) return status;
            const LogState& state = decision.state;
            status = copy_frames(pager, log, head,
                                 committed_frames(state.index, state.last.page_count), false);
            if (status == VTL_OK) status = finish_checkpoint(pager, state.last);
            if (status != VTL_OK) return status;
            pager.header_durable = true;
            break;
        }
    }
    return remove_journal(pager, log);
}

}  // namespace vtl
