// What the pager's own files share: writing pages out and the journal.
#pragma once

#include <vector>

#include "journal_head.h"
#include "pager.h"

namespace vtl {

// Pages staged per write call and per journal batch.
constexpr uint32_t STAGING_PAGES = 64;

// Remembers a failed write, sync or truncate and passes the status on.
inline vtl_status remember_failure(PagerState& pager, vtl_status status) {
    if (status != VTL_OK && pager.failure == VTL_OK) pager.failure = status;
    return status;
}

// Writes dirty frames, pinned ones too when `include_pinned`, in page
// order and coalesced, journalling committed pages first (one journal sync
// covers all of them).  The frames are clean afterwards.
vtl_status write_dirty(PagerState& pager, bool include_pinned);

// Appends the original images of the committed pages in `pages` (sorted)
// that the journal does not hold yet; journal_sync makes them durable.
vtl_status journal_originals(PagerState& pager, const std::vector<uint32_t>& pages);
vtl_status journal_sync(PagerState& pager);

// Writes the empty state of a file that no commit has finished in (a
// header copy of sequence 0) into copy 1 and syncs it, so that the data
// pages that follow are told from a damaged file's: a file with data pages
// and no whole header copy is damaged.
vtl_status write_empty_state(PagerState& pager);

// Settles the journal beside the database, if any.  A journal of the
// committed state has every entry that verifies written back and the file
// cut to its committed size; a journal of an older commit of this file is
// removed once a sync has made the header read durable; any other journal
// is never applied.  A journal that could not
// be applied whole, or is not this file's, is kept aside (the name is then
// free for the next journal) unless the file shows that it restores
// nothing: every committed page verifies.
vtl_status roll_back(PagerState& pager);

}  // namespace vtl
