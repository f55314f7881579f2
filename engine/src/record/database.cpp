// Opening, initialising, checking and closing a database.
#include "database.h"

#include <algorithm>
#include <bit>
#include <new>

#include "invariant.h"

namespace vtl {
namespace {

// A page that cannot be read counts as holding records: it is kept, and
// the commit that follows meets the failure or leaves the page as it is.
bool page_is_empty(Database& db, uint32_t page) {
    if (db.free_pages.known_empty(page)) return true;
    int32_t frame = -1;
    if (get_checked_page(db, page, &frame) != VTL_OK) return false;
    const bool empty = page_bitmap(db.pager.cache().data(frame)) == 0;
    db.pager.cache().release(frame);
    return empty;
}

// The session's pages without the empty ones at its end, so that the file
// does not keep pages that hold nothing.
uint32_t pages_to_keep(Database& db) {
    uint32_t n = db.pager.page_count();
    while (n > 0 && page_is_empty(db, n)) --n;
    return n;
}

}  // namespace

vtl_status db_open(Database& db, FileSystem& fs, const PagerLimits& limits) {
    bool damaged = false;
    const vtl_status status =
        pager_open(db.pager, fs, db.dictionary.file_name, limits, db.dictionary.digest, &damaged);
    if (status != VTL_OK) return status;
    const Meta& committed = db.pager.committed();
    db.blocked = damaged ? VTL_DAMAGED : VTL_OK;
    db.record_count = committed.record_count;
    if (damaged)
        db.free_pages.reset(1, 0);
    else
        db.free_pages.reset(committed.free_hint, db.pager.page_count());
    return VTL_OK;
}

vtl_status db_initialize(Database& db) {
    if (db.blocked != VTL_OK && db.blocked != VTL_DAMAGED) return db.blocked;
    release_pins(db);
    db.walk = Walk{};
    db.pager.cut_pages(0);
    db.record_count = 0;
    db.free_pages.reset(1, 0);
    db.blocked = VTL_OK;
    db.modified = true;
    return VTL_OK;
}

vtl_status db_check(Database& db) {
    if (db.blocked != VTL_OK) return db.blocked;
    Pager& pager = db.pager;
    uint64_t records = 0;
    for (uint32_t page = 1; page <= pager.page_count(); ++page) {
        int32_t frame = -1;
        vtl_status status = pager_get(pager, page, &frame);
        if (status != VTL_OK) {
            if (pager.failure() != VTL_OK) end_session(db, pager.failure());
            return status;
        }
        // Cached pages too: the check covers what this session changed.
        status = check_records(db, frame);
        if (status != VTL_OK) return status;
        const uint64_t bitmap = page_bitmap(pager.cache().data(frame));
        pager.cache().release(frame);
        records += static_cast<uint64_t>(std::popcount(bitmap));
        // A page noted empty holds no record: the notes follow every slot
        // the session frees or fills.
        const bool noted_empty = db.free_pages.known_empty(page);
        VTL_ASSERT(!noted_empty || bitmap == 0);
        if (noted_empty && bitmap != 0) return VTL_INTERNAL;
    }
    return records == db.record_count ? VTL_OK : VTL_DAMAGED;
}

namespace {

// Cuts the session to `pages` data pages (empty pages past them dropped
// from the cache) and returns the header of the state its changes make.
Meta cut_to_next_state(Database& db, uint32_t pages) {
    Pager& pager = db.pager;
    Meta next;
    next.dictionary_digest = db.dictionary.digest;
    next.sequence = pager.committed().sequence + 1;
    next.page_count = pages;
    pager.cut_pages(next.page_count);
    next.record_count = db.record_count;
    next.free_hint = db.free_pages.hint(next.page_count);
    next.identity = pager.identity();
    return next;
}

// Lets go of the files as pager_abandon does; an allocation that fails in
// its settling leaves that to the next open, which settles the same way.
void abandon(Pager& pager) {
    try {
        pager_abandon(pager);
    } catch (...) {
        pager.close_files();
    }
}

vtl_status close_session(Database& db) {
    release_pins(db);
    Pager& pager = db.pager;
    if (db.blocked != VTL_OK && db.blocked != VTL_DAMAGED) {
        abandon(pager);
        return db.blocked;
    }
    if (db.blocked == VTL_DAMAGED) {
        // Nothing to make durable: the file stays as the last commit left it.
        pager.close_files();
        return VTL_OK;
    }
    // Nothing changed since the last commit: its log, if any, goes into
    // the file.
    if (!db.modified) return pager_close(pager);
    if (pager.committed().sequence + 1 > MAX_SEQUENCE) {
        abandon(pager);
        return VTL_DB_FULL;
    }
    const vtl_status status = pager_commit(pager, cut_to_next_state(db, pages_to_keep(db)));
    if (status != VTL_OK) {
        abandon(pager);
        return status;
    }
    return pager_close(pager);
}

}  // namespace

// The close lets go of the files whatever happens: an allocation that
// fails abandons the session as an I/O failure does, and the file keeps
// its last commit, or this one's when the failure came past its commit
// point (the log holds it, and the next open rolls it forward).
vtl_status db_close(Database& db) {
    try {
        return close_session(db);
    } catch (const std::bad_alloc&) {
        abandon(db.pager);
        return VTL_NO_MEMORY;
    } catch (...) {
        abandon(db.pager);
        return VTL_INTERNAL;
    }
}

vtl_status db_commit(Database& db) {
    if (db.blocked != VTL_OK) return db.blocked;
    if (!db.modified) return VTL_OK;
    Pager& pager = db.pager;
    if (pager.committed().sequence + 1 > MAX_SEQUENCE) {
        end_session(db, VTL_DB_FULL);
        return VTL_DB_FULL;
    }
    // The insert point lets go of its page, whose frame the commit leaves
    // clean: the next create finds the same page again (it stays a
    // candidate) and marks it dirty.  The walk keeps its page pinned, and
    // with it its position, so the file keeps every page up to it.
    if (db.insert.data != nullptr) pager.cache().release(db.insert.frame);
    db.insert = InsertPoint{};
    uint32_t pages = pages_to_keep(db);
    if (db.walk.data != nullptr) pages = std::max(pages, db.walk.page);
    vtl_status status = VTL_OK;
    try {
        status = pager_commit(pager, cut_to_next_state(db, pages));
    } catch (const std::bad_alloc&) {
        // Whatever the commit had written stays unadopted: the session ends.
        end_session(db, VTL_NO_MEMORY);
        throw;
    } catch (...) {
        end_session(db, VTL_INTERNAL);
        throw;
    }
    if (status != VTL_OK) {
        end_session(db, status);
        return status;
    }
    // A checkpoint that failed after the commit point leaves the commit
    // durable in the log but the file half copied: the session ends there,
    // and the close or the next open repeats the checkpoint.
    if (pager.failure() != VTL_OK) {
        end_session(db, pager.failure());
        return VTL_OK;
    }
    // Every page is clean now: the walk's page is marked dirty again by the
    // next write or delete on it.
    db.walk.marked_dirty = false;
    db.walk.freed = false;
    db.modified = false;
    return VTL_OK;
}

}  // namespace vtl
