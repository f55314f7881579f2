#include "page.h"

#include "checksum.h"

namespace vtl {
namespace {

// The checksum covers the page past its own field, seeded with the page's
// number.
static_assert(PAGE_SIZE == 1024 && PAGE_STAMP_AT == 4 && PAGE_CHECKSUM_AT == 0);
uint32_t page_checksum(const uint8_t* page, uint32_t page_number) {
    return checksum32_past_first_word(page, page_number);
}

}  // namespace

void seal_page(uint8_t* page, uint32_t page_number, uint32_t stamp) {
    store_u32(page + PAGE_STAMP_AT, stamp);
    store_u32(page + PAGE_CHECKSUM_AT, page_checksum(page, page_number));
}

PageFault find_page_fault(const uint8_t* page, uint32_t page_number, uint32_t latest_stamp) {
    if (load_u32(page + PAGE_CHECKSUM_AT) != page_checksum(page, page_number))
        return PageFault::CHECKSUM;
    if (load_u32(page + PAGE_STAMP_AT) > latest_stamp) return PageFault::STAMP;
    return PageFault::NONE;
}

}  // namespace vtl
