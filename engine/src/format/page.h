// A data page as the pager sees it: its occupancy bitmap, its seal (stamp
// and checksum) and the checks of what the pager wrote.  What the slots
// hold is the record layer's (record_page.h).
#pragma once

#include <cstdint>

#include "bytes.h"
#include "format.h"
#include "vtl.h"

namespace vtl {

inline uint64_t page_bitmap(const uint8_t* page) {
    return load_u64(page + PAGE_BITMAP_AT);
}
inline void set_page_bitmap(uint8_t* page, uint64_t bitmap) {
    store_u64(page + PAGE_BITMAP_AT, bitmap);
}

// Stamps the page with the commit that writes it and sets its checksum.
void seal_page(uint8_t* page, uint32_t page_number, uint32_t stamp);

// The checks of a page read from disk, in order: its checksum (which binds
// it to `page_number`) and a stamp no later than `latest_stamp`.  The first
// one that fails, or NONE.  SLOTS is the record layer's finding
// (record_page.h): the pager never looks inside the slots.
enum class PageFault { NONE, CHECKSUM, STAMP, SLOTS };
PageFault find_page_fault(const uint8_t* page, uint32_t page_number, uint32_t latest_stamp);

// Those checks as a status: VTL_OK or VTL_DAMAGED.
inline vtl_status verify_page(const uint8_t* page, uint32_t page_number, uint32_t latest_stamp) {
    return find_page_fault(page, page_number, latest_stamp) == PageFault::NONE ? VTL_OK
                                                                               : VTL_DAMAGED;
}

}  // namespace vtl
