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
#include "log_frame.h"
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
    if (!pager.journal) {
        status = pager.fs->recreate(pager.journal_path, &pager.journal);
        pager.journal_dir_synced = false;
    } else {
        status = pager.journal->truncate(0);
    }
    if (status != VTL_OK) return status;
    pager.log.identity = pager.base.identity;
    pager.log.sequence = pager.base.sequence;
    pager.log.page_count = pager.base.page_count;
    pager.log.salt = fresh_identity();
    uint8_t head[LOG_HEAD_SIZE];
    encode_log_head(pager.log, head);
    status = pager.journal->write_at(0, head, sizeof head);
    if (status != VTL_OK) return status;
    pager.journal_end = LOG_HEAD_SIZE;
    pager.log_frames = 0;
    pager.log_needs_reset = false;
    pager.log_index.clear();
    pager.journal_unsynced = true;
    return VTL_OK;
}

vtl_status ensure_log(PagerState& pager) {
    if (pager.journal && !pager.log_needs_reset) return VTL_OK;
    return begin_log(pager);
}

// Writes the `staged` frames of pager.log_buffer at the log's end.
vtl_status append_staged(PagerState& pager, uint32_t staged) {
    if (staged == 0) return VTL_OK;
    const vtl_status status = pager.journal->write_at(pager.journal_end, pager.log_buffer.get(),
                                                      size_t{staged} * LOG_FRAME_SIZE);
    if (status != VTL_OK) return status;
    pager.journal_end += uint64_t{staged} * LOG_FRAME_SIZE;
    pager.log_frames += staged;
    pager.journal_unsynced = true;
    return VTL_OK;
}

// Makes the log durable: the file first when the header its head names
// may not be (read at open, unsynced since), then the log, then, once per
// log file, its name.
vtl_status sync_log(PagerState& pager) {
    vtl_status status = VTL_OK;
    if (!pager.header_durable) {
        status = pager.file->sync();
        if (status != VTL_OK) return status;
        pager.header_durable = true;
        pager.data_unsynced = false;
    }
    if (pager.journal_unsynced) status = pager.journal->sync();
    if (status == VTL_OK && !pager.journal_dir_synced)
        status = pager.fs->sync_dir(pager.journal_path);
    if (status != VTL_OK) return status;
    pager.journal_dir_synced = true;
    pager.journal_unsynced = false;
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
    vtl_status status = pager.file->sync();
    if (status != VTL_OK) return status;
    pager.data_unsynced = false;
    const int target = pager.header_copy == 1 ? 0 : 1;
    // The second copy's failure is reported too: the first one holds the
    // state, and the log, stale now, stays for the next open to remove.
    status = write_header(pager, state, target, true);
    if (pager.header_write_begun) return status;  // the first copy is not durable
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
    if (status == VTL_OK) status = pager.journal->check_linked();
    if (status != VTL_OK) return status;
    // The commit's frames are durable before its record is written: a
    // record that checks then vouches for every frame before it, so a frame
    // that fails ahead of its own commit's record is damage, not a tail
    // torn by a crash, and the open refuses rather than drop the commit.
    if (pager.journal_unsynced) status = sync_log(pager);
    if (status == VTL_OK && pager.log_frames >= pager.log_frame_limit) status = VTL_DB_FULL;
    if (status != VTL_OK) return status;
    uint8_t* frame = pager.log_buffer.get();
    std::memset(frame, 0, LOG_FRAME_SIZE);
    encode_meta(next, frame + LOG_FRAME_HEAD_SIZE);
    seal_log_frame(frame, 0, static_cast<uint32_t>(next.sequence), pager.log, pager.log_frames);
    status = append_staged(pager, 1);
    if (status == VTL_OK) status = sync_log(pager);
    return status;
}

vtl_status log_read_frames(PagerState& pager, uint64_t first, uint32_t count, const uint32_t* pages,
                           uint8_t* const* into, bool* ok) {
    return read_frames(pager, *pager.journal, pager.log, first, count, pages, into, ok);
}

vtl_status log_checkpoint(PagerState& pager) {
    if (pager.failure != VTL_OK) return pager.failure;
    if (pager.log_frames == 0 || pager.log_needs_reset) return VTL_OK;
    const Meta state = pager.committed;
    // The log's commits go only into the file its name still holds, with
    // no second link, as a commit's own pages do.
    vtl_status status = pager.file->check_linked();
    if (status != VTL_OK) return remember_failure(pager, status);
    status = copy_frames(pager, *pager.journal, pager.log,
                         committed_frames(pager.log_index, state.page_count), true);
    if (status == VTL_OK) status = finish_checkpoint(pager, state);
    if (status != VTL_OK) return remember_failure(pager, status);
    pager.log_index.clear();
    pager.log_needs_reset = true;
    pager.file_pages = state.page_count;
    return VTL_OK;
}

namespace {

// What a hot log holds: each page's newest frame among its whole commits,
// and the last of those commits.
struct LogScan {
    PageMap index;
    Meta last;
    bool any_commit = false;
    // Synced frames fail their checks: a frame that fails is followed by
    // its own commit's record or by a frame of a later commit, each
    // written only after the failed frame was synced.
    bool damaged = false;
};

// Reads frames of `log` from `at` on, `count` at most, raw into the buffer;
// how many whole ones came back.
vtl_status read_raw(PagerState& pager, File& log, uint64_t at, uint32_t count, uint32_t* got) {
    size_t bytes = 0;
    const vtl_status status = log.read_at(log_frame_offset(at), pager.log_buffer.get(),
                                          size_t{count} * LOG_FRAME_SIZE, &bytes);
    *got = static_cast<uint32_t>(bytes / LOG_FRAME_SIZE);
    return status;
}

// Whether a frame from `from` on, before `frames`, satisfies `matches`
// (the frame's bytes and its index), read a batch at a time.  Holes (which
// read as zeros and hold no frame) are skipped, so a sparse log costs the
// data it holds: frames wholly in a hole are passed by, and the frame the
// data begins in is read, even when its own start lies in the hole.
template <typename Matches>
vtl_status find_frame(PagerState& pager, File& log, uint64_t from, uint64_t frames, Matches matches,
                      bool* found) {
    *found = false;
    for (uint64_t at = from; at < frames;) {
        uint64_t data = 0;
        uint64_t hole = 0;
        vtl_status status = log.next_data(log_frame_offset(at), &data, &hole);
        if (status != VTL_OK) return status;
        if (data >= log_frame_offset(frames)) return VTL_OK;
        const uint64_t first = data < LOG_HEAD_SIZE ? 0 : (data - LOG_HEAD_SIZE) / LOG_FRAME_SIZE;
        if (first > at) {
            at = first;
            continue;
        }
        uint32_t got = 0;
        const uint32_t want =
            static_cast<uint32_t>(std::min<uint64_t>(LOG_BATCH_FRAMES, frames - at));
        status = read_raw(pager, log, at, want, &got);
        if (status != VTL_OK) return status;
        if (got == 0) return VTL_OK;
        for (uint32_t k = 0; k < got; ++k) {
            if (matches(pager.log_buffer.get() + size_t{k} * LOG_FRAME_SIZE, at + k)) {
                *found = true;
                return VTL_OK;
            }
        }
        at += got;
    }
    return VTL_OK;
}

// Whether a frame written after synced work checks somewhere past frame
// `failed`: the commit record of `expected`, the commit the failed frame
// belongs to (written once its frames were synced), or any frame of a
// later commit (written once that record was synced).
vtl_status later_commit_follows(PagerState& pager, File& log, const LogHead& head, uint64_t failed,
                                uint64_t frames, uint32_t expected, bool* follows) {
    const auto later = [&](const uint8_t* frame, uint64_t index) {
        uint32_t page = 0;
        uint32_t sequence = 0;
        return check_log_frame(frame, head, index, &page, &sequence) &&
               (sequence > expected || (sequence == expected && page == 0));
    };
    return find_frame(pager, log, failed + 1, frames, later, follows);
}

// Whether a frame of the commit `expected` is one a session wrote: its
// page (a data page with its image's seal of that commit) or its commit
// record (this file's next header).
bool frame_belongs(const uint8_t* frame, uint32_t page, const Meta& committed) {
    const uint8_t* image = frame + LOG_FRAME_HEAD_SIZE;
    const uint32_t sequence = load_u32(frame + 4);
    if (page != 0) {
        return page <= MAX_PAGES && load_u32(image + PAGE_STAMP_AT) == sequence &&
               verify_page(image, page, sequence) == VTL_OK;
    }
    Meta m;
    return decode_meta(image, &m) == MetaKind::VALID && m.sequence == sequence &&
           m.identity == committed.identity && m.dictionary_digest == committed.dictionary_digest;
}

// Reads the log in order: frames count once their commit record follows
// them; the first frame that fails its checks ends the log (a tail that
// was never synced), unless a later commit's frame checks after it.  A log
// whose frames count up to the most a log may hold and whose next frame
// checks is not one this engine wrote, and may hold commits it cannot
// number: damaged.
vtl_status scan_log(PagerState& pager, File& log, uint64_t size, const LogHead& head,
                    LogScan* scan) {
    const uint64_t in_file = size < LOG_HEAD_SIZE ? 0 : (size - LOG_HEAD_SIZE) / LOG_FRAME_SIZE;
    const uint64_t frames = std::min(in_file, pager.log_frame_limit);
    uint32_t expected = static_cast<uint32_t>(head.sequence + 1);
    std::vector<std::pair<uint32_t, uint32_t>> pending;
    for (uint64_t at = 0; at < frames;) {
        uint32_t got = 0;
        const uint32_t want =
            static_cast<uint32_t>(std::min<uint64_t>(LOG_BATCH_FRAMES, frames - at));
        vtl_status status = read_raw(pager, log, at, want, &got);
        if (status != VTL_OK) return status;
        uint32_t k = 0;
        for (; k < got; ++k) {
            const uint8_t* frame = pager.log_buffer.get() + size_t{k} * LOG_FRAME_SIZE;
            uint32_t page = 0;
            uint32_t sequence = 0;
            if (expected > MAX_SEQUENCE ||
                !check_log_frame(frame, head, at + k, &page, &sequence) || sequence != expected ||
                !frame_belongs(frame, page, pager.committed))
                break;
            if (page != 0) {
                pending.emplace_back(page, static_cast<uint32_t>(at + k));
                continue;
            }
            for (const auto& [p, f] : pending) scan->index.set(p, f);
            pending.clear();
            decode_meta(frame + LOG_FRAME_HEAD_SIZE, &scan->last);
            scan->any_commit = true;
            ++expected;
        }
        if (k < want) {
            return later_commit_follows(pager, log, head, at + k, in_file, expected,
                                        &scan->damaged);
        }
        at += got;
    }
    if (in_file > frames) {
        uint32_t got = 0;
        const vtl_status status = read_raw(pager, log, frames, 1, &got);
        if (status != VTL_OK) return status;
        uint32_t page = 0;
        uint32_t sequence = 0;
        scan->damaged =
            got == 1 && check_log_frame(pager.log_buffer.get(), head, frames, &page, &sequence);
    }
    return VTL_OK;
}

}  // namespace

namespace {

// Whether every page the log's last commit counts is in the file or among
// the log's frames.  A commit syncs the pages it writes in place before
// its record, so one whose pages are neither is not this engine's (a
// forged record, or a file cut short by hand): rolling it forward would
// write a header over pages that are not there.
vtl_status pages_at_hand(PagerState& pager, const LogScan& scan, bool* whole) {
    uint64_t bytes = 0;
    const vtl_status status = pager.file->size(&bytes);
    if (status != VTL_OK) return status;
    const uint64_t in_file = bytes / PAGE_SIZE > 0 ? bytes / PAGE_SIZE - 1 : 0;
    const uint64_t counted = scan.last.page_count;
    *whole = counted <= in_file;
    if (*whole) return VTL_OK;
    if (counted - in_file > scan.index.size()) return VTL_OK;
    for (uint64_t page = in_file + 1; page <= counted; ++page) {
        if (scan.index.find(static_cast<uint32_t>(page)) == nullptr) return VTL_OK;
    }
    *whole = true;
    return VTL_OK;
}

}  // namespace

vtl_status commit_behind_torn_head(PagerState& pager, File& log, uint64_t size, bool* found) {
    const uint64_t frames = size < LOG_HEAD_SIZE ? 0 : (size - LOG_HEAD_SIZE) / LOG_FRAME_SIZE;
    const auto later = [&](const uint8_t* frame, uint64_t) {
        return is_later_commit_record(frame, pager.committed);
    };
    return find_frame(pager, log, 0, frames, later, found);
}

vtl_status settle_log(PagerState& pager, File& log, uint64_t size, const LogHead& head) {
    const Meta& c = pager.committed;
    const bool other = head.identity != c.identity || head.sequence > c.sequence ||
                       (head.sequence == c.sequence && head.page_count != c.page_count);
    if (other) return keep_aside(pager, log, size);
    if (head.sequence < c.sequence) {
        // Stale against the header just read, which may still be a write in
        // the system's cache: made durable before the log goes.
        const vtl_status status = pager.file->sync();
        if (status != VTL_OK) return status;
        pager.header_durable = true;
        return remove_journal(pager, log);
    }
    LogScan scan;
    vtl_status status = scan_log(pager, log, size, head, &scan);
    if (status != VTL_OK) return status;
    if (scan.damaged) return VTL_DAMAGED;
    if (scan.any_commit) {
        bool whole = false;
        status = pages_at_hand(pager, scan, &whole);
        if (status != VTL_OK) return status;
        if (!whole) return VTL_DAMAGED;
        status = copy_frames(pager, log, head, committed_frames(scan.index, scan.last.page_count),
                             false);
        if (status == VTL_OK) status = finish_checkpoint(pager, scan.last);
        if (status != VTL_OK) return status;
        pager.header_durable = true;
    }
    return remove_journal(pager, log);
}

}  // namespace vtl
