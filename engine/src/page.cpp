/*
 * Seals a page image before it is written and checks one that was read back; both compute the
 * checksum through one helper, so they cover the same bytes.
 */
#include "page.h"

#include "checksum.h"

namespace vtl {
namespace {

// The page number goes into the sum along with the bytes from the stamp to the page's end.
uint32_t page_checksum(const uint8_t* page, uint32_t page_number) {
    return checksum32(page + PAGE_STAMP_AT, PAGE_SIZE - PAGE_STAMP_AT, page_number);
}

}  // namespace

void seal_page(uint8_t* page, uint32_t page_number, uint32_t stamp) {
    // The stamp goes in first because the checksum covers it.
    store_u32(page + PAGE_STAMP_AT, stamp);
    store_u32(page + PAGE_CHECKSUM_AT, page_checksum(page, page_number));
}

bool slots_agree(const uint8_t* page, uint16_t record_type) {
    const uint64_t bitmap = page_bitmap(page);
    if ((bitmap & ~FULL_BITMAP) != 0) return false;
    for (uint32_t slot = 0; slot < SLOTS_PER_PAGE; ++slot) {
        const uint8_t* s = slot_at(page, slot);
        // With bitmap 5, slots 0 and 2 must be live and slot 1 all zero.
        if (bitmap >> slot & 1) {
            if (load_u16(s + RECORD_TYPE_AT) != record_type || s[RECORD_STATE_AT] != RECORD_LIVE) {
                return false;
            }
            for (uint32_t i = RECORD_STATE_AT + 1; i < LEADING_SIZE; ++i) {
                if (s[i] != 0) return false;
            }
            if (s[RECORD_SIZE] != 0) return false;
        } else {
            for (uint32_t i = 0; i < SLOT_SIZE; ++i) {
                if (s[i] != 0) return false;
            }
        }
    }
    return true;
}

vtl_status verify_page(const uint8_t* page, uint32_t page_number, uint32_t latest_stamp) {
    if (load_u32(page + PAGE_CHECKSUM_AT) != page_checksum(page, page_number)) return VTL_DAMAGED;
    // With latest_stamp 7, a stamp of 7 passes and 8 is damage.
    if (load_u32(page + PAGE_STAMP_AT) > latest_stamp) return VTL_DAMAGED;
    if (!slots_agree(page, SIMPLE_RECORD)) return VTL_DAMAGED;
    return VTL_OK;
}

}  // namespace vtl
