// An open database: its records and the task's walk over them, in pages
// that the pager reads into its cache.  The record layer owns slots and
// records: it pins, checks, changes and releases pages through the cache's
// interface (page_cache.h) and asks the pager only for pages and the
// commit.  A database is open to one task; that task's thread uses it alone.
#pragma once

#include <bit>
#include <cstdint>
#include <cstring>
#include <string>
#include <utility>

#include "bitset.h"
#include "dictionary.h"
#include "free_pages.h"
#include "invariant.h"
#include "page.h"
#include "pager.h"
#include "record_page.h"
#include "vtl.h"

namespace vtl {

enum class WalkOrder : uint8_t { NONE, FIRST_NEXT, BEGIN_ADVANCE };

// The task's position: a page pinned in the cache and a slot on it.
// first/next go up by page and slot; begin/advance go down.  It lives in
// the task's slot of the registry, beside the handle's token, so that a
// step inside the page is one cache line read: the handle check and the
// walk together (walk_step_on_page).
//
// Who changes the walk and the insert point below: this layer alone, in
// the inline steps of this header (walk_step_on_page,
// create_on_insert_page, delete_current_on_freed_page), which the C entry
// points call on the task's storage before they look the database up, and
// in record_store.cpp.  The registry only makes them anew (Walk{},
// InsertPoint{}) when a database opens or closes; nothing above writes a
// field of them.
struct Walk {
    // The current record's slot, or null: none, or the session is blocked.
    uint8_t* record = nullptr;
    // The pinned page's bitmap as it was when pinned (0 with no page): the
    // walk meets the slots set here past `slot` in its order.  Only the
    // walk deletes on its page, and only its current record, so none of
    // these leaves while the page is pinned; a record created there
    // meanwhile is not met, as a walk may do.
    uint64_t pinned_bitmap = 0;
    uint8_t* data = nullptr;  // the pinned page's bytes in the cache, or null
    // NONE while the session is blocked or no database is open, so a step
    // needs one compare.
    WalkOrder order = WalkOrder::NONE;
    // The walk has marked its page dirty (it stays so while pinned).
    bool marked_dirty = false;
    // A delete on the pinned page has marked it dirty and made it a
    // candidate for creates (FreePages::freed_on); a create that finds it
    // full again clears this.
    bool freed = false;
    int32_t slot = 0;
    int32_t frame = -1;  // the pinned page's frame
    uint32_t page = 0;
};

// The next record on the walk's pinned page in `order`, if there is one:
// no call, no load but the walk's own fields.
//
// A walk's steps follow one another through `slot` alone, the one field
// each step both reads and writes: on a run of occupied slots (a full page
// is one run) a step is slot + 1 (or - 1) and a test of the bitmap that
// does not hold up the next step, so consecutive steps wait only for an
// add, not for a search of the bitmap.
inline bool walk_step_on_page(Walk& w, WalkOrder order) {
    if (w.order != order) return false;
    const uint64_t bitmap = w.pinned_bitmap;
    const int32_t slot = w.slot;
    int32_t next;
    if (order == WalkOrder::FIRST_NEXT) {
        // slot is 0..62, so the shifts stay below 64.
        next = slot + 1;
        if ((bitmap >> next & 1) == 0) {
            const uint64_t rest = bitmap & (~uint64_t{0} << next);
            if (rest == 0) return false;
            next = std::countr_zero(rest);
        }
    } else {
        next = slot - 1;
        if (next < 0 || (bitmap >> next & 1) == 0) {
            const uint64_t rest = bitmap & ((uint64_t{1} << slot) - 1);
            if (rest == 0) return false;
            next = 63 ^ std::countl_zero(rest);
        }
    }
    w.slot = next;
    w.record = slot_at(w.data, static_cast<uint32_t>(next));
    return true;
}

// The page that creates fill, pinned while it has room; unpinned while the
// session is blocked.  Like the walk, it lives in the task's slot.
struct InsertPoint {
    uint8_t* data = nullptr;
    int32_t frame = -1;
    uint32_t page = 0;
};

struct Database {
    // The walk and the insert point are the task's (registry.h): the
    // database is made for them, with its parsed dictionary.
    Database(Walk& task_walk, InsertPoint& task_insert, Dictionary parsed)
        : walk(task_walk), insert(task_insert), dictionary(std::move(parsed)) {}
    Database(const Database&) = delete;
    Database& operator=(const Database&) = delete;

    // The per-record paths read these first few members only.
    // VTL_OK, or the status every record operation returns: VTL_DAMAGED
    // until vtl_db_initialize, or the I/O failure that ended the session.
    vtl_status blocked = VTL_OK;
    bool modified = false;
    Walk& walk;
    InsertPoint& insert;
    uint64_t record_count = 0;
    FreePages free_pages;  // where creates look for room (free_pages.h)
    Pager pager;
    Dictionary dictionary;
};

vtl_status db_open(Database& db, FileSystem& fs, const PagerLimits& limits);
// The identity of the open database's file.
inline vtl_status db_identify_file(Database& db, FileIdentity* id) {
    return db.pager.identify_file(id);
}
// Ends what the session may do with `status`: unpins the walk and the
// insert point, so the per-record paths fall into their slow paths.
void end_session(Database& db, vtl_status status);
// Unpins the walk's page and the insert point.
void release_pins(Database& db);
// Commits the session when it changed anything (or abandons it after a
// failure) and releases the file.
vtl_status db_close(Database& db);
// Makes the session's changes durable without ending it: the walk keeps
// its position.  A failure ends the session with the last commit left.
vtl_status db_commit(Database& db);
vtl_status db_initialize(Database& db);
vtl_status db_check(Database& db);

// Pins `page` through the pager and checks its records on its first use
// in the cache: a page whose slots disagree with its bitmap is VTL_DAMAGED
// and leaves the cache.
vtl_status get_checked_page(Database& db, uint32_t page, int32_t* frame, int direction = 0);
// The records check of a pinned frame; on failure the frame is released.
vtl_status check_records(Database& db, int32_t frame);

vtl_status walk_start(Database& db, WalkOrder order);
// Slow paths of the inline operations below.
vtl_status walk_step_page(Database& db);
// Notes the walk's first delete on its page, then deletes.
vtl_status delete_first_on_page(Database& db);
// Notes that the walk's delete left `page` empty: once a page, and out of
// line so that the per-record delete saves no registers.
void note_emptied_page(Database& db, uint32_t page);
vtl_status insert_into_new_page(Database& db, const void* buffer);

// The fields of a record between the C buffer and the slot.  int_col is
// stored little-endian; on little-endian machines the swap compiles away.
inline void store_fields(uint8_t* slot_fields, const void* buffer) {
    std::memcpy(slot_fields, buffer, FIELDS_SIZE);
    if constexpr (std::endian::native == std::endian::big) {
        std::swap(slot_fields[0], slot_fields[3]);
        std::swap(slot_fields[1], slot_fields[2]);
    }
}
inline void load_fields(void* buffer, const uint8_t* slot_fields) {
    std::memcpy(buffer, slot_fields, FIELDS_SIZE);
    if constexpr (std::endian::native == std::endian::big) {
        uint8_t* b = static_cast<uint8_t*>(buffer);
        std::swap(b[0], b[3]);
        std::swap(b[1], b[2]);
    }
}
static_assert(std::endian::native == std::endian::little || std::endian::native == std::endian::big,
              "int_col is stored by swapping the bytes of a big-endian machine");

// The current record's fields into `buffer`, if there is a current record.
inline bool read_current(const Walk& w, void* buffer) {
    const uint8_t* const record = w.record;
    if (record == nullptr) return false;
    load_fields(buffer, record + LEADING_SIZE);
    return true;
}

// The fields into the current record, if there is one on a page the walk
// has marked dirty already (the first write of a page takes rec_write).
inline bool write_current_on_dirty_page(Walk& w, const void* buffer) {
    uint8_t* const record = w.record;
    if (record == nullptr || !w.marked_dirty) return false;
    store_fields(record + LEADING_SIZE, buffer);
    return true;
}

// Why a record operation found no current record or walk.
inline vtl_status why_no_current(const Database& db) {
    return db.blocked != VTL_OK ? db.blocked : VTL_NO_CURRENT;
}

// The per-record paths: no system call and no allocation while the page
// stays cached.  A blocked session has no current record, walk order or
// insert point, so one test on each path covers both conditions.
inline vtl_status rec_read(Database& db, void* buffer) {
    const uint8_t* const record = db.walk.record;
    if (record == nullptr) return why_no_current(db);
    // The current record is a live slot: its page's slots were checked
    // against its bitmap when the page came into the cache.
    VTL_ASSERT(record[RECORD_STATE_AT] == RECORD_LIVE);
    load_fields(buffer, record + LEADING_SIZE);
    return VTL_OK;
}

inline vtl_status rec_write(Database& db, const void* buffer) {
    uint8_t* const record = db.walk.record;
    if (record == nullptr) return why_no_current(db);
    VTL_ASSERT(record[RECORD_STATE_AT] == RECORD_LIVE);
    store_fields(record + LEADING_SIZE, buffer);
    if (!db.walk.marked_dirty) {
        db.pager.cache().mark_dirty(db.walk.frame);
        db.walk.marked_dirty = true;
        db.modified = true;
    }
    return VTL_OK;
}

// The next record of the walk in its own order, or VTL_END.
inline vtl_status walk_step(Database& db, WalkOrder order) {
    if (walk_step_on_page(db.walk, order)) return VTL_OK;
    if (db.walk.order != order) return why_no_current(db);
    return walk_step_page(db);
}

// The record into the lowest free slot of the insert point's page, if it
// has one and already holds a record (a first record takes
// rec_create_fast, which notes that the page is no longer empty).
// `insert` is db.insert, passed as the caller reached it.
inline bool create_on_insert_page(InsertPoint& insert, Database& db, const void* buffer) {
    // Read once: the stores into the slot could alias the insert point.
    uint8_t* const data = insert.data;
    if (data == nullptr) return false;
    const uint64_t bitmap = page_bitmap(data);
    // Neither empty nor full, in one compare: 0 wraps to the top, and a
    // full page's bitmap (or one with a bit past the slots) is no smaller
    // than FULL_BITMAP - 1 after the decrement.
    if (bitmap - 1 >= FULL_BITMAP - 1) return false;
    const uint32_t slot = static_cast<uint32_t>(std::countr_zero(~bitmap));
    uint8_t* s = slot_at(data, slot);
    store_u16(s + RECORD_TYPE_AT, SIMPLE_RECORD);
    s[RECORD_STATE_AT] = RECORD_LIVE;
    store_fields(s + LEADING_SIZE, buffer);
    set_page_bitmap(data, bitmap | uint64_t{1} << slot);
    ++db.record_count;
    return true;
}

inline vtl_status rec_create_fast(Database& db, const void* buffer) {
    if (create_on_insert_page(db.insert, db, buffer)) return VTL_OK;
    uint8_t* const data = db.insert.data;
    if (data != nullptr && page_bitmap(data) == 0) {
        // The first record of an empty page.
        uint8_t* s = slot_at(data, 0);
        store_u16(s + RECORD_TYPE_AT, SIMPLE_RECORD);
        s[RECORD_STATE_AT] = RECORD_LIVE;
        store_fields(s + LEADING_SIZE, buffer);
        set_page_bitmap(data, 1);
        db.free_pages.filled(db.insert.page);
        ++db.record_count;
        return VTL_OK;
    }
    return insert_into_new_page(db, buffer);
}

// Frees the current record's slot when the walk has noted a delete on its
// page already (so nothing allocates); `w` is db.walk, passed as the
// caller reached it.
inline bool delete_current_on_freed_page(Walk& w, Database& db) {
    uint8_t* const record = w.record;
    // Read before the slot is cleared, which the compiler cannot tell apart
    // from the walk's own fields.
    if (record == nullptr || !w.freed) return false;
    uint8_t* const data = w.data;
    const int32_t slot = w.slot;
    const uint32_t page = w.page;
    const uint64_t bitmap = page_bitmap(data) & ~(uint64_t{1} << slot);
    VTL_ASSERT(record[RECORD_STATE_AT] == RECORD_LIVE);
    std::memset(record, 0, SLOT_SIZE);
    set_page_bitmap(data, bitmap);
    --db.record_count;
    w.record = nullptr;
    if (bitmap == 0) note_emptied_page(db, page);
    return true;
}

// Frees the current record's slot; the walk's next step goes on from it.
inline vtl_status rec_delete(Database& db) {
    if (delete_current_on_freed_page(db.walk, db)) return VTL_OK;
    if (db.walk.record == nullptr) return why_no_current(db);
    return delete_first_on_page(db);
}

}  // namespace vtl
