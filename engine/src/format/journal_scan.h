// What the next open does with a rollback journal of the second format
// beside the file: the entries it writes back and what becomes of the
// journal after, decided from the bytes alone, for the pager that acts on
// it and the inspector that reports it.
#pragma once

#include <cstdint>

#include "format.h"
#include "journal_bytes.h"
#include "journal_head.h"
#include "meta.h"

namespace vtl {

// Reads the entries of a hot journal of `size` bytes that verify, in order
// (a later entry of a page goes back after an earlier one), into `entry`
// (JOURNAL_ENTRY_SIZE bytes), and hands each to `on_entry(page, offset,
// image)`, `offset` where its image lies in the journal; a status other
// than VTL_OK from it ends the reading.  *whole is cleared when an entry
// fails, lies in a hole (zeros, which name no page: skipped unread, so a
// sparse journal costs the entries it holds), is cut short, or the size is
// not one a whole journal has.
template <typename OnEntry>
vtl_status read_journal_entries(JournalBytes& journal, uint64_t size, const Meta& committed,
                                uint8_t* entry, OnEntry on_entry, bool* whole) {
    *whole = true;
    const uint64_t entries = journal_entries(committed, size, whole);
    // The run of data the journal holds next, [data, hole).
    uint64_t data = 0;
    uint64_t hole = 0;
    for (uint64_t k = 0; k < entries;) {
        const uint64_t at = JOURNAL_HEAD_SIZE + k * JOURNAL_ENTRY_SIZE;
        if (at >= hole) {
            const vtl_status found = journal.next_data(at, &data, &hole);
            if (found != VTL_OK) return found;
        }
        if (at + JOURNAL_ENTRY_SIZE <= data) {
            *whole = false;
            k = (data - JOURNAL_HEAD_SIZE) / JOURNAL_ENTRY_SIZE;
            continue;
        }
        size_t got = 0;
        vtl_status status = journal.read_at(at, entry, JOURNAL_ENTRY_SIZE, &got);
        if (status != VTL_OK) return status;
        if (got != JOURNAL_ENTRY_SIZE) {
            *whole = false;
            break;
        }
        ++k;
        // Each entry verifies on its own: one that fails costs only its page.
        uint32_t page = 0;
        if (!decode_journal_entry(entry, committed, &page)) {
            *whole = false;
            continue;
        }
        status = on_entry(page, at + JOURNAL_ENTRY_HEAD_SIZE, entry + JOURNAL_ENTRY_HEAD_SIZE);
        if (status != VTL_OK) return status;
    }
    return VTL_OK;
}

// What becomes of a journal of `kind` (a hot one once its entries went
// back, `whole` when every one did): another file's or state's is kept
// aside; a stale one, or a hot one applied whole, is removed; for the rest
// (a hot one not applied whole, a torn one never synced) the committed
// pages tell: a page that fails its checks was one the journal should have
// restored, and the journal is kept aside, otherwise removed.
enum class JournalEnd { REMOVE, KEEP_ASIDE, ASK_PAGES };
inline JournalEnd journal_end(JournalKind kind, bool whole) {
    switch (kind) {
        case JournalKind::FOREIGN:
            return JournalEnd::KEEP_ASIDE;
        case JournalKind::STALE:
            return JournalEnd::REMOVE;
        case JournalKind::HOT:
            return whole ? JournalEnd::REMOVE : JournalEnd::ASK_PAGES;
        case JournalKind::TORN:
            break;
    }
    return JournalEnd::ASK_PAGES;
}

}  // namespace vtl
