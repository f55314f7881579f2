#include "record_page.h"

#include "bytes.h"
#include "format.h"
#include "page.h"

namespace vtl {

bool slots_agree(const uint8_t* page, uint16_t record_type) {
    const uint64_t bitmap = page_bitmap(page);
    if ((bitmap & ~FULL_BITMAP) != 0) return false;
    // A live slot's first eight bytes: type, state, zeros; of the last
    // eight, the fields (bytes 10..14) may hold anything.
    uint8_t live[8] = {};
    store_u16(live + RECORD_TYPE_AT, record_type);
    live[RECORD_STATE_AT] = RECORD_LIVE;
    const uint64_t live_head = load_u64(live);
    constexpr uint64_t FIELD_BYTES = 0x00FFFFFFFFFF0000ull;  // bytes 10..14 of the slot
    for (uint32_t slot = 0; slot < SLOTS_PER_PAGE; ++slot) {
        const uint8_t* s = slot_at(page, slot);
        const uint64_t head = load_u64(s);
        const uint64_t tail = load_u64(s + 8);
        const bool ok = (bitmap >> slot & 1) ? head == live_head && (tail & ~FIELD_BYTES) == 0
                                             : head == 0 && tail == 0;
        if (!ok) return false;
    }
    return true;
}

PageFault find_record_page_fault(const uint8_t* page, uint32_t page_number, uint32_t latest_stamp) {
    const PageFault fault = find_page_fault(page, page_number, latest_stamp);
    if (fault != PageFault::NONE) return fault;
    return slots_agree(page, SIMPLE_RECORD) ? PageFault::NONE : PageFault::SLOTS;
}

}  // namespace vtl
