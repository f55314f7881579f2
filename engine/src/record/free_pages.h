// Where creates look for room: the session's bookkeeping of which pages
// may have a free slot and which hold no record, its rules in one place.
//
//  - A page is a candidate for a create when it is in `maybe_free`, or in
//    the untried range [untried_from, untried_last] of committed pages that
//    no create has looked at yet; every other page is full.  The range
//    starts at the header's free hint and ends at the committed page count,
//    so that a count read from the file sizes nothing.
//  - No page below `free_from` is in `maybe_free`: searches start there.
//  - `known_empty` holds pages this session has seen without a record:
//    set for a new page and for one a walk's delete empties, cleared by the
//    first record created on it.  Walks pass its runs in one search, and
//    the walk that leaves the session's last pages empty cuts them.
//  - Both sets grow with the highest page the session touches, before
//    anything changes (grow), so that the record paths never allocate.
#pragma once

#include <algorithm>
#include <cstdint>

#include "bitset.h"
#include "format.h"

namespace vtl {

class FreePages {
  public:
    // A session over a committed state: its pages from `free_hint` to
    // `committed_pages` untried, none known empty.  (1, 0) for an empty one.
    void reset(uint32_t free_hint, uint32_t committed_pages) {
        maybe_free_.clear_all();
        known_empty_.clear_all();
        maybe_free_.resize(64);
        known_empty_.resize(64);
        untried_from_ = free_hint;
        untried_last_ = committed_pages;
        free_from_ = free_hint;
    }

    // Makes room for page numbers up to `page`; throws std::bad_alloc, with
    // nothing changed, when there is no memory for it.  64-bit, as page
    // numbers run close to 2^32.
    void grow(uint32_t page) {
        if (maybe_free_.capacity() > page) return;
        const uint64_t room =
            std::min<uint64_t>(uint64_t{page} + page / 2 + 64, uint64_t{MAX_PAGES} + 64);
        maybe_free_.resize(room);
        known_empty_.resize(room);
    }

    // The lowest candidate page, UINT32_MAX when there is none; an untried
    // page below every page of the set joins it (grow may throw).
    uint32_t lowest_candidate() {
        uint32_t page = maybe_free_.next_set(free_from_);
        if (untried_from_ <= untried_last_ && untried_from_ < page) {
            page = untried_from_;
            grow(page);
            maybe_free_.set(page);
            ++untried_from_;
        }
        if (page != UINT32_MAX) free_from_ = page;
        return page;
    }
    // The candidate `page` was found full.
    void found_full(uint32_t page) { maybe_free_.reset(page); }
    // A slot of `page` was freed (grown for already).
    void freed_on(uint32_t page) {
        maybe_free_.set(page);
        free_from_ = std::min(free_from_, page);
    }
    // `page` joins the session, empty (grown for already).
    void added(uint32_t page) {
        maybe_free_.set(page);
        known_empty_.set(page);
        free_from_ = page;
    }

    // The header's free hint for a state of `page_count` pages: the lowest
    // candidate, or the page after the last.
    uint32_t hint(uint32_t page_count) const {
        uint32_t free = maybe_free_.next_set(free_from_);
        if (untried_from_ <= untried_last_) free = std::min(free, untried_from_);
        return free <= page_count ? free : page_count + 1;
    }

    bool known_empty(uint32_t page) const { return known_empty_.test(page); }
    // A walk's delete left `page` empty (grown for already).
    void emptied(uint32_t page) { known_empty_.set_inside(page); }
    // The first record was created on `page`.
    void filled(uint32_t page) { known_empty_.reset(page); }
    // The first page from `page` on, and the last from `page` down, that
    // is not known empty (page 0 never is).
    uint64_t next_not_empty(uint32_t page) const { return known_empty_.next_clear(page); }
    uint32_t previous_not_empty(uint32_t page) const { return known_empty_.prev_clear(page); }

  private:
    Bitset maybe_free_;
    Bitset known_empty_;
    uint32_t untried_from_ = 1;
    uint32_t untried_last_ = 0;
    uint32_t free_from_ = 1;
};

}  // namespace vtl
