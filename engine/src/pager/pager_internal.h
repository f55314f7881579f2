// What the pager's own files share: writing pages out, the redo log and
// the rollback journal of the second format.
#pragma once

#include <algorithm>
#include <vector>

#include "file.h"
#include "journal_head.h"
#include "log_scan.h"
#include "pager.h"

namespace vtl {

// Pages staged per write call: 1 MiB, so that a session whose writes
// outrun the system's dirty-page limit (a file of many GiB written by its
// evictions) meets the disk in writes as large as a plain copy's; with 64
// KiB writes the add of 1,000,000,000 records ran at about 0.6 of the
// disk's pace.  The buffer's pages are touched only as far as the longest
// run a session writes.
constexpr uint32_t STAGING_PAGES = 1024;
// Log frames staged per write or read call: a walk's whole read-ahead run
// of frames in one read.
constexpr uint32_t LOG_BATCH_FRAMES = READ_AHEAD_PAGES;

// Remembers a failed write, sync or truncate and passes the status on.
inline vtl_status remember_failure(PagerState& pager, vtl_status status) {
    if (status != VTL_OK && pager.failure == VTL_OK) pager.failure = status;
    return status;
}

// Pages at or below it are held by a state the file or the log may have
// to restore (the header's and the last commit's): a change to one goes
// into the log.  Pages above it belong to no committed state and are
// written in place.
inline uint32_t log_floor(const PagerState& pager) {
    return std::max(pager.base.page_count, pager.committed.page_count);
}

// The size of the file that the committed states need: page 0 and the
// pages up to the floor, or nothing while no header copy is there.
inline uint64_t committed_size(const PagerState& pager) {
    return pager.header_copy >= 0 ? page_offset(log_floor(pager) + 1) : 0;
}

// Whether the log has grown past its bound.  The bound scales with the
// file: a checkpoint then writes at most half as many bytes as the log
// took in since the last one, and a commit that rewrites every page of a
// large file goes into the log once without a checkpoint behind it.  The
// log stays within twice the file (its index with it, 16 bytes a page),
// below 1 TiB whatever the file, and below half the frames a log may hold
// (1 TiB is about a quarter of them), so that a commit's frames never
// lack room for what commits before it left.
constexpr uint64_t LOG_BOUND_CEILING = uint64_t{1} << 40;
inline bool log_checkpoint_due(const PagerState& pager) {
    const uint64_t bound = std::max(pager.checkpoint_bytes, 2 * committed_size(pager));
    return pager.log_end > std::min(bound, LOG_BOUND_CEILING) ||
           pager.log_frames > pager.log_frame_limit / 2;
}

// Writes dirty frames, pinned ones too when `include_pinned`, in page
// order: pages at or below the floor into the log, the others in place,
// coalesced.  The frames are clean afterwards.
vtl_status write_dirty(PagerState& pager, bool include_pinned);

// Syncs the file once per session while the header the open read may be
// a write still in the system's cache, left by a process that died.
vtl_status make_header_durable(PagerState& pager);
// Cuts the file to `size`, past the pages of the header the open chose,
// once that header is durable.
vtl_status cut_past_header(PagerState& pager, uint64_t size);

// Writes the empty state of a file that no commit has finished in (a
// header copy of sequence 0) into copy 1 and syncs it, so that the data
// pages that follow are told from a damaged file's: a file with data pages
// and no whole header copy is damaged.
vtl_status write_empty_state(PagerState& pager);

// The commit point of a header commit, and a checkpoint's end: `next` into
// copy `target`, synced, then into the other copy (pager.cpp), whose
// failure only a `strict` caller (a checkpoint) is told of.
vtl_status write_header(PagerState& pager, const Meta& next, int target, bool strict = false);

// The redo log (log.cpp).  Appends the pages of `pages` (frames of the
// cache) as frames of the commit under way, sealed with its stamp.
vtl_status log_pages(PagerState& pager, const std::vector<std::pair<uint32_t, int32_t>>& pages);
// Appends the commit record carrying `next` and syncs the log: the commit
// point.
vtl_status log_commit(PagerState& pager, const Meta& next);
// Copies the log's newest images of the committed pages into the file,
// syncs, writes the header into both copies; the log is reset before its
// next frame.
vtl_status log_checkpoint(PagerState& pager);
// Reads `count` (at most LOG_BATCH_FRAMES) frames from `first` on into
// pager.log_buffer and checks each as frame of page `pages[k]` (its
// checksum, page number and sequence, and the image's seal and stamp):
// ok[k] tells which passed, and their images are then copied to `into[k]`.
vtl_status log_read_frames(PagerState& pager, uint64_t first, uint32_t count, const uint32_t* pages,
                           uint8_t* const* into, bool* ok);
// Settles a log found at open whose head is whole: rolls its commits
// forward (a checkpoint), removes a stale one once the file is synced,
// keeps another file's aside.  A log whose synced frames fail their
// checks is VTL_DAMAGED and stays, as does the file.
vtl_status settle_log(PagerState& pager, File& log, uint64_t size, const LogHead& head);
// Whether a file at the log's name whose head is not whole holds a later
// commit record of this file (commit_behind_torn_head in log_scan.h).
vtl_status torn_head_hides_commit(PagerState& pager, File& log, uint64_t size, bool* found);

// A log's bytes for the scan that decides its fate, read through the file.
using FileBytes = JournalBytesOf<File>;

// The scan reads into the pager's own buffer of log frames.
inline LogScanSpace scan_space(PagerState& pager, uint64_t file_pages) {
    return LogScanSpace{pager.log_buffer.get(), LOG_BATCH_FRAMES, pager.log_frame_limit,
                        file_pages};
}

// Recovery at open, and at the close of a session that rolls back
// (journal.cpp): settles whatever stands at the journal's name beside the
// database, if anything.  A redo log goes to settle_log, which rolls its
// whole commits forward.  A rollback journal of the second format: a journal of the committed state
// has every entry that verifies written back and the file cut to its committed size; a journal of
// an older commit of this file is removed once a sync has made the header read durable; any other
// journal is never applied.  A journal that could not be applied whole, or is not this file's, is
// kept aside (the name is then free for the next journal) unless the file shows that it restores
// nothing: every committed page verifies.
vtl_status recover(PagerState& pager);
// Keeps the file at the journal's name aside, or holds it there.
vtl_status keep_aside(PagerState& pager, File& journal, uint64_t size);
// Removes the journal's name while it still names `journal`.
vtl_status remove_journal(PagerState& pager, File& journal);

}  // namespace vtl
