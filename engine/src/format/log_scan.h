// What the next open does with a redo log beside the file: one decision,
// a function of the bytes on disk alone (the header the open chose, the
// log's head, frames and commit records), which the pager acts on and the
// inspector reports.  Nothing here writes.
#pragma once

#include <cstddef>
#include <cstdint>

#include "journal_bytes.h"
#include "log_frame.h"
#include "meta.h"
#include "page_map.h"
#include "vtl.h"

namespace vtl {

enum class LogFate {
    KEEP_ASIDE,    // another file's log, or a state this file does not hold
    REMOVE_STALE,  // of an older state (a checkpoint whose removal was lost)
    REMOVE_TORN,   // of this state, without a whole commit: never synced
    ROLL_FORWARD,  // of this state, with whole commits: applied, then removed
    DAMAGED,       // synced work fails its checks: refused, left as it is
};

// The state the next open finds in a log to roll forward: each page's
// newest frame among its whole commits, and the last of those commits.
struct LogState {
    PageMap index;
    Meta last;
};

struct LogDecision {
    LogFate fate = LogFate::REMOVE_TORN;
    LogState state;  // of ROLL_FORWARD
};

// Where the scan works: a buffer of `batch_frames` frames (the pager's own,
// so that the open needs no memory of its size), the most frames a log may
// hold, and the data pages the file holds (its size in pages, page 0 aside).
struct LogScanSpace {
    uint8_t* buffer = nullptr;
    uint32_t batch_frames = 0;
    uint64_t frame_limit = 0;
    uint64_t file_pages = 0;
};

// Decides the fate of the log `log` of `size` bytes, whose head is `head`,
// beside a file whose header is `committed`.  Frames are read in order:
// they count once their commit record follows them, and the first frame
// that fails its checks ends the log (a tail never synced), unless a later
// commit's frame or record checks after it (damage).  A status other than
// VTL_OK: the log could not be read (or its index found no memory).
vtl_status decide_log(JournalBytes& log, uint64_t size, const LogHead& head, const Meta& committed,
                      const LogScanSpace& space, LogDecision* decision);

// Whether a file at the log's name whose head is not whole holds a later
// commit record of this file (is_later_commit_record) at a frame's place:
// then the head has rotted since it was synced, and the log's commits must
// not be dropped as a torn tail's would be.  Holes are skipped.
vtl_status commit_behind_torn_head(JournalBytes& log, uint64_t size, const Meta& committed,
                                   const LogScanSpace& space, bool* found);

}  // namespace vtl
