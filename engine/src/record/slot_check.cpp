#include "slot_check.h"

#include <cstring>

#include "bytes.h"
#include "format.h"
#include "page.h"
#include "record_page.h"
#include "vtl.h"

namespace vtl {

#if defined(__GNUC__) || defined(__clang__)
namespace {

// Sixteen bytes as one value of the compiler's vector types: SSE2 on
// x86-64, NEON on Arm, plain words where there is no vector unit.  Only
// bitwise operations are used, so the byte order does not matter.
using Block = uint64_t __attribute__((vector_size(16)));
static_assert(sizeof(Block) == SLOT_SIZE);
static_assert(SLOTS_PER_PAGE % 2 == 1, "slot 0, then pairs");

Block block_at(const uint8_t* p) {
    Block b;
    std::memcpy(&b, p, sizeof b);
    return b;
}

// A live `simple` slot, byte by byte: type, state, zero bytes 3..9, the
// fields (bytes 10..14: anything, so not compared), a zero byte 15.
struct LiveSlot {
    Block image;
    Block compared;
};

LiveSlot live_slot() {
    uint8_t image[SLOT_SIZE] = {};
    store_u16(image + RECORD_TYPE_AT, SIMPLE_RECORD);
    image[RECORD_STATE_AT] = RECORD_LIVE;
    uint8_t compared[SLOT_SIZE];
    std::memset(compared, 0xFF, sizeof compared);
    std::memset(compared + LEADING_SIZE, 0, FIELDS_SIZE);
    return {block_at(image), block_at(compared)};
}

// Every slot live: each differs from the live image only in its fields.
// The differences are gathered over the page, two slots a step into two
// sums, and tested once, so the loop has no branch.
bool all_live(const uint8_t* page) {
    const LiveSlot live = live_slot();
    Block even = (block_at(slot_at(page, 0)) ^ live.image) & live.compared;
    Block odd = Block{};
    for (uint32_t slot = 1; slot < SLOTS_PER_PAGE; slot += 2) {
        even |= (block_at(slot_at(page, slot)) ^ live.image) & live.compared;
        odd |= (block_at(slot_at(page, slot + 1)) ^ live.image) & live.compared;
    }
    const Block all = even | odd;
    return (all[0] | all[1]) == 0;
}

// Every slot free: all zero.
bool all_free(const uint8_t* page) {
    Block even = block_at(slot_at(page, 0));
    Block odd = Block{};
    for (uint32_t slot = 1; slot < SLOTS_PER_PAGE; slot += 2) {
        even |= block_at(slot_at(page, slot));
        odd |= block_at(slot_at(page, slot + 1));
    }
    const Block all = even | odd;
    return (all[0] | all[1]) == 0;
}

}  // namespace

bool simple_slots_agree(const uint8_t* page) {
    const uint64_t bitmap = page_bitmap(page);
    if (bitmap == FULL_BITMAP) return all_live(page);
    if (bitmap == 0) return all_free(page);
    return slots_agree(page, SIMPLE_RECORD);
}
#else
bool simple_slots_agree(const uint8_t* page) {
    return slots_agree(page, SIMPLE_RECORD);
}
#endif

}  // namespace vtl
