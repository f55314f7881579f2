// The decision of what the next open does with a redo log.
#include "log_scan.h"

#include <algorithm>
#include <utility>
#include <vector>

#include "bytes.h"
#include "format.h"
#include "page.h"

namespace vtl {
namespace {

// One scan of one log: its bytes, its head, the header beside it and the
// space the scan reads into.
struct Scan {
    JournalBytes& log;
    const LogHead& head;
    const Meta& committed;
    const LogScanSpace& space;

    uint8_t* frame(uint32_t k) const { return space.buffer + size_t{k} * LOG_FRAME_SIZE; }

    // Reads frames from `at` on, `count` at most, raw into the buffer; how
    // many whole ones came back.
    vtl_status read_raw(uint64_t at, uint32_t count, uint32_t* got) const {
        size_t bytes = 0;
        const vtl_status status =
            log.read_at(log_frame_offset(at), space.buffer, size_t{count} * LOG_FRAME_SIZE, &bytes);
        *got = static_cast<uint32_t>(bytes / LOG_FRAME_SIZE);
        return status;
    }
};

// Whether a frame from `from` on, before `frames`, satisfies `matches`
// (the frame's bytes and its index), read a batch at a time.  Holes (which
// read as zeros and hold no frame) are skipped, so a sparse log costs the
// data it holds: frames wholly in a hole are passed by, and the frame the
// data begins in is read, even when its own start lies in the hole.
template <typename Matches>
vtl_status find_frame(const Scan& scan, uint64_t from, uint64_t frames, Matches matches,
                      bool* found) {
    *found = false;
    for (uint64_t at = from; at < frames;) {
        uint64_t data = 0;
        uint64_t hole = 0;
        vtl_status status = scan.log.next_data(log_frame_offset(at), &data, &hole);
        if (status != VTL_OK) return status;
        if (data >= log_frame_offset(frames)) return VTL_OK;
        const uint64_t first = data < LOG_HEAD_SIZE ? 0 : (data - LOG_HEAD_SIZE) / LOG_FRAME_SIZE;
        if (first > at) {
            at = first;
            continue;
        }
        uint32_t got = 0;
        const uint32_t want =
            static_cast<uint32_t>(std::min<uint64_t>(scan.space.batch_frames, frames - at));
        status = scan.read_raw(at, want, &got);
        if (status != VTL_OK) return status;
        if (got == 0) return VTL_OK;
        for (uint32_t k = 0; k < got; ++k) {
            if (matches(scan.frame(k), at + k)) {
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
// later commit (written once that record was synced).  A commit record
// counts by either half too, wherever it lies: a frame inserted or taken
// out shifts every later frame off the index its checksum binds it to,
// but not the header copies of the records among them.
vtl_status later_commit_follows(const Scan& scan, uint64_t failed, uint64_t frames,
                                uint32_t expected, bool* follows) {
    const auto later = [&](const uint8_t* frame, uint64_t index) {
        uint32_t page = 0;
        uint32_t sequence = 0;
        Meta record;
        if (check_log_frame(frame, scan.head, index, &page, &sequence))
            return sequence > expected || (sequence == expected && page == 0);
        return commit_record_header(frame, scan.committed, &record) && record.sequence >= expected;
    };
    return find_frame(scan, failed + 1, frames, later, follows);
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

// Whether a frame that fails its checks at the place of commit
// `expected`'s record is that record with a bit gone wrong: a half holds
// this file's header of that sequence, whole.  The record was written only
// once the commit's frames were synced, so they vouch for themselves; a
// record torn by a crash never returned, and applying it is as right as
// dropping it.
bool damaged_record_of(const uint8_t* frame, const Meta& committed, uint32_t expected,
                       Meta* header) {
    return commit_record_header(frame, committed, header) && header->sequence == expected;
}

// What a log of this file's state holds, read in order.  A log whose
// frames count up to the most a log may hold and whose next frame checks
// is not one this engine wrote, and may hold commits it cannot number:
// damaged.
struct Found {
    bool any_commit = false;
    bool damaged = false;
};

vtl_status scan_log(const Scan& scan, uint64_t size, LogState* state, Found* found) {
    const uint64_t in_file = size < LOG_HEAD_SIZE ? 0 : (size - LOG_HEAD_SIZE) / LOG_FRAME_SIZE;
    const uint64_t frames = std::min(in_file, scan.space.frame_limit);
    uint32_t expected = static_cast<uint32_t>(scan.head.sequence + 1);
    std::vector<std::pair<uint32_t, uint32_t>> pending;
    for (uint64_t at = 0; at < frames;) {
        uint32_t got = 0;
        const uint32_t want =
            static_cast<uint32_t>(std::min<uint64_t>(scan.space.batch_frames, frames - at));
        vtl_status status = scan.read_raw(at, want, &got);
        if (status != VTL_OK) return status;
        uint32_t k = 0;
        for (; k < got; ++k) {
            const uint8_t* frame = scan.frame(k);
            uint32_t page = 0;
            uint32_t sequence = 0;
            if (expected > MAX_SEQUENCE) break;
            const bool counts = check_log_frame(frame, scan.head, at + k, &page, &sequence) &&
                                sequence == expected && frame_belongs(frame, page, scan.committed);
            Meta header;
            if (!counts && !damaged_record_of(frame, scan.committed, expected, &header)) break;
            if (counts && page != 0) {
                pending.emplace_back(page, static_cast<uint32_t>(at + k));
                continue;
            }
            for (const auto& [p, f] : pending) state->index.set(p, f);
            pending.clear();
            if (counts) decode_meta(frame + LOG_FRAME_HEAD_SIZE, &state->last);
            if (!counts) state->last = header;
            found->any_commit = true;
            ++expected;
        }
        if (k < want) return later_commit_follows(scan, at + k, in_file, expected, &found->damaged);
        at += got;
    }
    if (in_file > frames) {
        uint32_t got = 0;
        const vtl_status status = scan.read_raw(frames, 1, &got);
        if (status != VTL_OK) return status;
        uint32_t page = 0;
        uint32_t sequence = 0;
        found->damaged =
            got == 1 && check_log_frame(scan.frame(0), scan.head, frames, &page, &sequence);
    }
    return VTL_OK;
}

// Whether every page the log's last commit counts is in the file or among
// the log's frames.  A commit syncs the pages it writes in place before
// its record, so one whose pages are neither is not this engine's (a
// forged record, or a file cut short by hand): rolling it forward would
// write a header over pages that are not there.
bool pages_at_hand(const LogState& state, uint64_t file_pages) {
    const uint64_t counted = state.last.page_count;
    if (counted <= file_pages) return true;
    if (counted - file_pages > state.index.size()) return false;
    for (uint64_t page = file_pages + 1; page <= counted; ++page) {
        if (state.index.find(static_cast<uint32_t>(page)) == nullptr) return false;
    }
    return true;
}

}  // namespace

vtl_status decide_log(JournalBytes& log, uint64_t size, const LogHead& head, const Meta& committed,
                      const LogScanSpace& space, LogDecision* decision) {
    const Meta& c = committed;
    if (head.identity != c.identity || head.sequence > c.sequence ||
        (head.sequence == c.sequence && head.page_count != c.page_count)) {
        decision->fate = LogFate::KEEP_ASIDE;
        return VTL_OK;
    }
    if (head.sequence < c.sequence) {
        decision->fate = LogFate::REMOVE_STALE;
        return VTL_OK;
    }
    Found found;
    const vtl_status status =
        scan_log(Scan{log, head, committed, space}, size, &decision->state, &found);
    if (status != VTL_OK) return status;
    if (found.damaged) {
        decision->fate = LogFate::DAMAGED;
    } else if (!found.any_commit) {
        decision->fate = LogFate::REMOVE_TORN;
    } else {
        decision->fate = pages_at_hand(decision->state, space.file_pages) ? LogFate::ROLL_FORWARD
                                                                          : LogFate::DAMAGED;
    }
    return VTL_OK;
}

vtl_status commit_behind_torn_head(JournalBytes& log, uint64_t size, const Meta& committed,
                                   const LogScanSpace& space, bool* found) {
    const uint64_t frames = size < LOG_HEAD_SIZE ? 0 : (size - LOG_HEAD_SIZE) / LOG_FRAME_SIZE;
    const LogHead none;
    const Scan scan{log, none, committed, space};
    const auto later = [&](const uint8_t* frame, uint64_t) {
        return is_later_commit_record(frame, committed);
    };
    return find_frame(scan, 0, frames, later, found);
}

}  // namespace vtl
