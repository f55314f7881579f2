// Opening, initialising, checking and closing a database.
#include "database.h"

#include <algorithm>
#include <bit>

namespace vtl {
namespace {

bool page_is_empty(Database& db, uint32_t page, bool* known) {
    *known = true;
    if (db.known_empty.test(page)) return true;
    int32_t frame = pager_lookup(db.pager, page);
    if (frame >= 0) return page_bitmap(frame_data(db.pager, frame)) == 0;
    if (pager_get(db.pager, page, &frame) != VTL_OK) {
        *known = false;
        return false;
    }
    const bool empty = page_bitmap(frame_data(db.pager, frame)) == 0;
    pager_unpin(db.pager, frame);
    return empty;
}

// The session's pages without the empty ones at its end, so that the file
// does not keep pages that hold nothing.
uint32_t pages_to_keep(Database& db) {
    uint32_t n = db.pager.page_count;
    bool known = true;
    while (n > 0 && page_is_empty(db, n, &known)) --n;
    return n;
}

}  // namespace

vtl_status db_open(Database& db, FileSystem& fs, size_t cache_budget) {
    bool damaged = false;
    const vtl_status status = pager_open(db.pager, fs, db.dictionary.file_name, cache_budget,
                                         db.dictionary.digest, &damaged);
    if (status != VTL_OK) return status;
    const Meta& committed = db.pager.committed;
    db.blocked = damaged ? VTL_DAMAGED : VTL_OK;
    db.record_count = committed.record_count;
    // The committed pages from the free hint on may have room; they are a
    // range, not bits, so that a page count read from the file (checked
    // against the file's size, but possibly of a sparse file) allocates
    // nothing.
    db.maybe_free.clear_all();
    db.known_empty.clear_all();
    db.maybe_free.resize(64);
    db.known_empty.resize(64);
    db.untried_from = damaged ? 1 : committed.free_hint;
    db.untried_last = damaged ? 0 : db.pager.page_count;
    db.free_from = db.untried_from;
    return VTL_OK;
}

vtl_status db_initialize(Database& db) {
    if (db.blocked != VTL_OK && db.blocked != VTL_DAMAGED) return db.blocked;
    release_pins(db);
    db.walk = Walk{};
    pager_discard_from(db.pager, 1);
    db.pager.page_count = 0;
    db.record_count = 0;
    db.maybe_free.clear_all();
    db.known_empty.clear_all();
    db.maybe_free.resize(64);
    db.known_empty.resize(64);
    db.untried_from = 1;
    db.untried_last = 0;
    db.free_from = 1;
    db.blocked = VTL_OK;
    db.modified = true;
    return VTL_OK;
}

vtl_status db_check(Database& db) {
    if (db.blocked != VTL_OK) return db.blocked;
    Pager& pager = db.pager;
    uint64_t records = 0;
    for (uint32_t page = 1; page <= pager.page_count; ++page) {
        int32_t frame = pager_lookup(pager, page);
        if (frame >= 0) {
            if (!slots_agree(frame_data(pager, frame), SIMPLE_RECORD)) return VTL_DAMAGED;
            ++pager.frames[frame].pins;
        } else {
            const vtl_status status = pager_get(pager, page, &frame);
            if (status != VTL_OK) {
                if (pager.failure != VTL_OK) block(db, pager.failure);
                return status;
            }
        }
        const uint64_t bitmap = page_bitmap(frame_data(pager, frame));
        pager_unpin(pager, frame);
        records += static_cast<uint64_t>(std::popcount(bitmap));
        if (db.known_empty.test(page) && bitmap != 0) return VTL_INTERNAL;
    }
    return records == db.record_count ? VTL_OK : VTL_DAMAGED;
}

vtl_status db_close(Database& db) {
    release_pins(db);
    Pager& pager = db.pager;
    if (db.blocked != VTL_OK && db.blocked != VTL_DAMAGED) {
        pager_abandon(pager);
        return db.blocked;
    }
    if (!db.modified || db.blocked == VTL_DAMAGED) {
        // Nothing to make durable: the file stays as the last commit left it.
        pager.journal.reset();
        pager.file.reset();
        return VTL_OK;
    }
    Meta next;
    next.dictionary_digest = db.dictionary.digest;
    next.sequence = pager.committed.sequence + 1;
    if (next.sequence > MAX_SEQUENCE) {
        pager_abandon(pager);
        return VTL_DB_FULL;
    }
    next.page_count = pages_to_keep(db);
    pager_discard_from(pager, next.page_count + 1);
    pager.page_count = next.page_count;
    next.record_count = db.record_count;
    uint32_t free = db.maybe_free.next_set(db.free_from);
    if (db.untried_from <= db.untried_last) free = std::min(free, db.untried_from);
    next.free_hint = free <= next.page_count ? free : next.page_count + 1;
    next.identity = pager.identity;
    const vtl_status status = pager_commit(pager, next);
    if (status != VTL_OK) {
        pager_abandon(pager);
        return status;
    }
    pager.file.reset();
    return VTL_OK;
}

}  // namespace vtl
