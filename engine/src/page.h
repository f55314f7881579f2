// A data page in memory: its occupancy bitmap, its seal (stamp and
// checksum) and the checks made when it is read from disk.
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

// The checks of a page read from disk, in order: checksum, a stamp no later
// than `latest_stamp`, the bitmap agreeing with every slot.  The first one
// that fails, or NONE.
enum class PageFault { NONE, CHECKSUM, STAMP, SLOTS };
PageFault find_page_fault(const uint8_t* page, uint32_t page_number, uint32_t latest_stamp);

// Those checks as a status: VTL_OK or VTL_DAMAGED.
inline vtl_status verify_page(const uint8_t* page, uint32_t page_number, uint32_t latest_stamp) {
    return find_page_fault(page, page_number, latest_stamp) == PageFault::NONE ? VTL_OK
                                                                               : VTL_DAMAGED;
}

// Bitmap and slots agree: live slots hold a record of `record_type`, free
// slots are zero.
bool slots_agree(const uint8_t* page, uint16_t record_type);

}  // namespace vtl
