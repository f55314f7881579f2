// Records in slots: creating into free slots, deleting, and the walks'
// moves from page to page.
#include <algorithm>

#include "database.h"
#include "slot_check.h"

namespace vtl {
namespace {

// An I/O failure of the pager ends what the session may do.
vtl_status end_on_io_failure(Database& db, vtl_status status) {
    if (db.pager.failure() != VTL_OK) end_session(db, db.pager.failure());
    return status;
}

void release_insert(Database& db) {
    if (db.insert.data != nullptr) db.pager.cache().release(db.insert.frame);
    db.insert = InsertPoint{};
}

void release_walk_page(Database& db) {
    if (db.walk.data != nullptr) db.pager.cache().release(db.walk.frame);
    db.walk.data = nullptr;
    db.walk.frame = -1;
    db.walk.marked_dirty = false;
    db.walk.record = nullptr;
    db.walk.pinned_bitmap = 0;
    db.walk.freed = false;
}

void pin_insert(Database& db, uint32_t page, int32_t frame) {
    db.insert.data = db.pager.cache().data(frame);
    db.insert.frame = frame;
    db.insert.page = page;
    db.pager.cache().mark_dirty(frame);
    db.modified = true;
}

// A walk that has just left the session's last page empty cuts it, with
// the empty pages below it, from the session, as a commit would: their
// frames go without being written.  A delete walk from the end then writes
// none of the pages it empties, into the log or in place.  Pages past the
// session's count are made anew when creates reach them again.
void cut_emptied_tail(Database& db) {
    Pager& pager = db.pager;
    const uint32_t last = pager.page_count();
    if (db.walk.page != last || last == 0 || !db.free_pages.known_empty(last)) return;
    uint32_t keep = last - 1;
    while (keep > 0 && db.free_pages.known_empty(keep)) --keep;
    if (db.insert.data != nullptr && db.insert.page > keep) release_insert(db);
    pager.cut_pages(keep);
}

}  // namespace

vtl_status check_records(Database& db, int32_t frame) {
    PageCache& cache = db.pager.cache();
    if (simple_slots_agree(cache.data(frame))) {
        cache.set_checked(frame);
        return VTL_OK;
    }
    // Not kept in the cache, so no value of it reaches a caller: every
    // later use reads it again and fails again.
    cache.release(frame);
    if (!cache.is_pinned(frame) && !cache.is_dirty(frame)) cache.drop(frame);
    return VTL_DAMAGED;
}

vtl_status get_checked_page(Database& db, uint32_t page, int32_t* frame, int direction) {
    const vtl_status status = pager_get(db.pager, page, frame, direction);
    if (status != VTL_OK || db.pager.cache().is_checked(*frame)) return status;
    return check_records(db, *frame);
}

void release_pins(Database& db) {
    release_insert(db);
    release_walk_page(db);
}

void note_emptied_page(Database& db, uint32_t page) {
    // The walk made room for its page's bit when it pinned the page.
    db.free_pages.emptied(page);
}

vtl_status delete_first_on_page(Database& db) {
    Walk& w = db.walk;
    db.pager.cache().mark_dirty(w.frame);
    w.marked_dirty = true;
    db.modified = true;
    db.free_pages.freed_on(w.page);
    w.freed = true;
    delete_current_on_freed_page(w, db);
    return VTL_OK;
}

void end_session(Database& db, vtl_status status) {
    db.blocked = status;
    release_pins(db);
    db.walk.order = WalkOrder::NONE;
}

vtl_status insert_into_new_page(Database& db, const void* buffer) {
    if (db.blocked != VTL_OK) return db.blocked;
    release_insert(db);
    Pager& pager = db.pager;
    // The lowest page that may have room; pages found full leave the set.
    for (;;) {
        const uint32_t page = db.free_pages.lowest_candidate();
        if (page == UINT32_MAX || page > pager.page_count()) break;
        int32_t frame = -1;
        const vtl_status status = get_checked_page(db, page, &frame);
        if (status != VTL_OK) return end_on_io_failure(db, status);
        if ((~page_bitmap(pager.cache().data(frame)) & FULL_BITMAP) != 0) {
            pin_insert(db, page, frame);
            return rec_create_fast(db, buffer);
        }
        pager.cache().release(frame);
        db.free_pages.found_full(page);
        // The walk's next delete there puts the page back in the set.
        if (page == db.walk.page) db.walk.freed = false;
    }
    if (pager.page_count() >= MAX_PAGES) return VTL_DB_FULL;
    const uint32_t page = pager.page_count() + 1;
    db.free_pages.grow(page);
    int32_t frame = -1;
    const vtl_status status = pager_new(pager, page, &frame);
    if (status != VTL_OK) return end_on_io_failure(db, status);
    db.free_pages.added(page);
    pin_insert(db, page, frame);
    return rec_create_fast(db, buffer);
}

vtl_status walk_start(Database& db, WalkOrder order) {
    if (db.blocked != VTL_OK) return db.blocked;
    release_walk_page(db);
    db.walk.order = order;
    db.walk.page = order == WalkOrder::FIRST_NEXT ? 0 : db.pager.page_count() + 1;
    return walk_step_page(db);
}

vtl_status walk_step_page(Database& db) {
    Walk& w = db.walk;
    Pager& pager = db.pager;
    release_walk_page(db);
    cut_emptied_tail(db);
    const bool up = w.order == WalkOrder::FIRST_NEXT;
    for (;;) {
        if (up ? w.page >= pager.page_count() : w.page <= 1) {
            w.page = up ? pager.page_count() + 1 : 0;
            return VTL_END;
        }
        const uint32_t page = up ? w.page + 1 : w.page - 1;
        if (db.free_pages.known_empty(page)) {
            // The whole run of pages known to be empty in one search: a
            // walk begun again and again over a session's emptied pages
            // does not pass them one by one.
            if (up) {
                const uint64_t next = db.free_pages.next_not_empty(page);
                w.page = static_cast<uint32_t>(std::min<uint64_t>(next - 1, pager.page_count()));
            } else {
                const uint32_t previous = db.free_pages.previous_not_empty(page);
                w.page = previous + 1;
            }
            continue;
        }
        int32_t frame = -1;
        // On failure the walk stays before the page, so a retry meets it.
        const vtl_status status = get_checked_page(db, page, &frame, up ? 1 : -1);
        if (status != VTL_OK) return end_on_io_failure(db, status);
        // A delete on the page then finds room for its bit.
        try {
            db.free_pages.grow(page);
        } catch (...) {
            pager.cache().release(frame);
            throw;
        }
        w.page = page;
        uint8_t* data = pager.cache().data(frame);
        const uint64_t bitmap = page_bitmap(data);
        if (bitmap == 0) {
            pager.cache().release(frame);
            continue;
        }
        w.data = data;
        w.frame = frame;
        w.marked_dirty = false;
        w.slot = up ? std::countr_zero(bitmap) : 63 - std::countl_zero(bitmap);
        w.pinned_bitmap = bitmap;
        w.record = slot_at(data, static_cast<uint32_t>(w.slot));
        return VTL_OK;
    }
}

}  // namespace vtl
