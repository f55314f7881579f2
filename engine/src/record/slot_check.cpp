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

// Blocks go by pointer, never by value: a vector returned by value would
// change the calling convention on 32-bit x86 without SSE.
void load_block(Block* b, const uint8_t* p) {
    std::memcpy(b, p, sizeof *b);
}

// Folds the slots of the page into `sum` two at a time in two sums: slot 0,
// then the pairs.  `image` and `compared` select what is gathered: the bits
// of each slot that differ from `image` where `compared` is set.
void gather(const uint8_t* page, const Block* image, const Block* compared, Block* sum) {
    Block even;
    load_block(&even, slot_at(page, 0));
    even = (even ^ *image) & *compared;
    Block odd = Block{};
    for (uint32_t slot = 1; slot < SLOTS_PER_PAGE; slot += 2) {
        Block a;
        Block b;
        load_block(&a, slot_at(page, slot));
        load_block(&b, slot_at(page, slot + 1));
        even |= (a ^ *image) & *compared;
        odd |= (b ^ *image) & *compared;
    }
    *sum = even | odd;
}

// Every slot live: each differs from the live image (type, state, zero
// bytes 3..9 and 15) only in its fields (bytes 10..14, anything).  The
// differences are gathered over the page and tested once, so the loop has
// no branch.
bool all_live(const uint8_t* page) {
    uint8_t image_bytes[SLOT_SIZE] = {};
    store_u16(image_bytes + RECORD_TYPE_AT, SIMPLE_RECORD);
    image_bytes[RECORD_STATE_AT] = RECORD_LIVE;
    uint8_t compared_bytes[SLOT_SIZE];
    std::memset(compared_bytes, 0xFF, sizeof compared_bytes);
    std::memset(compared_bytes + LEADING_SIZE, 0, FIELDS_SIZE);
    Block image;
    Block compared;
    load_block(&image, image_bytes);
    load_block(&compared, compared_bytes);
    Block sum;
    gather(page, &image, &compared, &sum);
    return (sum[0] | sum[1]) == 0;
}

// Every slot free: all zero.
bool all_free(const uint8_t* page) {
    const Block zero = Block{};
    Block all_bits;
    std::memset(&all_bits, 0xFF, sizeof all_bits);
    Block sum;
    gather(page, &zero, &all_bits, &sum);
    return (sum[0] | sum[1]) == 0;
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
