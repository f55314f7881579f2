// What the pager's own files share: writing pages out and the journal.
#pragma once

#include <vector>

#include "pager.h"

namespace vtl {

// Pages staged per write call and per journal batch.
constexpr uint32_t STAGING_PAGES = 64;

// Remembers a failed write, sync or truncate and passes the status on.
inline vtl_status fail(Pager& pager, vtl_status status) {
    if (status != VTL_OK && pager.failure == VTL_OK) pager.failure = status;
    return status;
}

// Writes dirty frames, pinned ones too when `include_pinned`, in page
// order and coalesced, journalling committed pages first (one journal sync
// covers all of them).  The frames are clean afterwards.
vtl_status write_dirty(Pager& pager, bool include_pinned);

// Appends the original images of the committed pages in `pages` (sorted)
// that the journal does not hold yet; journal_sync makes them durable.
vtl_status journal_originals(Pager& pager, const std::vector<uint32_t>& pages);
vtl_status journal_sync(Pager& pager);

// The first commit of a file has no older header copy to fall back on, so
// it leaves a journal of the empty state, durable, until its header is: a
// header that a power loss tore is then told from a damaged one.
vtl_status journal_mark_first_commit(Pager& pager);
// Whether that journal is beside the database.
vtl_status journal_of_first_commit(Pager& pager, bool* found);

// Restores the pages of a journal that belongs to the committed state and
// cuts the file to its committed size; removes any journal.
vtl_status roll_back(Pager& pager);

}  // namespace vtl
