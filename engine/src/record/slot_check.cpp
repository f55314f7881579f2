#include "slot_check.h"

#include <cstring>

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

// What a page's slots are held to: each slot's bits where `compared` is set
// equal those of `image`.  Constants, so that each loads whole: bytes
// stored one by one on the stack and loaded as a vector would stall the
// load on every page.
struct SlotBytes {
    uint8_t bytes[SLOT_SIZE];
};
struct SlotRule {
    SlotBytes image;
    SlotBytes compared;
};

// Every slot live: each differs from the live image (type, state, zero
// bytes 3..9 and 15) only in its fields (bytes 10..14, anything).
constexpr SlotRule live_rule() {
    SlotRule rule{};
    rule.image.bytes[RECORD_TYPE_AT] = static_cast<uint8_t>(SIMPLE_RECORD);
    rule.image.bytes[RECORD_TYPE_AT + 1] = static_cast<uint8_t>(SIMPLE_RECORD >> 8);
    rule.image.bytes[RECORD_STATE_AT] = RECORD_LIVE;
    for (uint32_t k = 0; k < SLOT_SIZE; ++k) {
        const bool field = k >= LEADING_SIZE && k < LEADING_SIZE + FIELDS_SIZE;
        rule.compared.bytes[k] = field ? 0 : 0xFF;
    }
    return rule;
}
// Every slot free: all zero.
constexpr SlotRule free_rule() {
    SlotRule rule{};
    for (uint8_t& b : rule.compared.bytes) b = 0xFF;
    return rule;
}
constexpr SlotRule LIVE_RULE = live_rule();
constexpr SlotRule FREE_RULE = free_rule();

// Blocks go by pointer, never by value: a vector returned by value would
// change the calling convention on 32-bit x86 without SSE.
void load_block(Block* b, const uint8_t* p) {
    std::memcpy(b, p, sizeof *b);
}

// Whether every slot of the page keeps `rule`.  The differences are
// gathered over the page two slots at a time in two sums (slot 0, then the
// pairs) and tested once, so the loop has no branch.
bool keeps(const uint8_t* page, const SlotRule& rule) {
    Block image;
    Block compared;
    load_block(&image, rule.image.bytes);
    load_block(&compared, rule.compared.bytes);
    Block even;
    load_block(&even, slot_at(page, 0));
    even = (even ^ image) & compared;
    Block odd = Block{};
    for (uint32_t slot = 1; slot < SLOTS_PER_PAGE; slot += 2) {
        Block a;
        Block b;
        load_block(&a, slot_at(page, slot));
        load_block(&b, slot_at(page, slot + 1));
        even |= (a ^ image) & compared;
        odd |= (b ^ image) & compared;
    }
    const Block sum = even | odd;
    return (sum[0] | sum[1]) == 0;
}

#if defined(__x86_64__) && !defined(_WIN32)
#define VTL_WIDE_SLOT_CHECK 1
// The same two slots a load, where the processor has AVX2: a walk checks
// every page it reads.  Not on Windows, whose compilers do not align a
// 32-byte vector on the stack.
using Wide = uint64_t __attribute__((vector_size(32)));
static_assert(sizeof(Wide) == 2 * SLOT_SIZE);
static_assert((SLOTS_PER_PAGE - 1) % 4 == 2, "slot 0, four slots a round, then two");

__attribute__((target("avx2"))) bool keeps_wide(const uint8_t* page, const SlotRule& rule) {
    Block image;
    Block compared;
    load_block(&image, rule.image.bytes);
    load_block(&compared, rule.compared.bytes);
    const Wide wide_image = {image[0], image[1], image[0], image[1]};
    const Wide wide_compared = {compared[0], compared[1], compared[0], compared[1]};
    Block first;
    load_block(&first, slot_at(page, 0));
    first = (first ^ image) & compared;
    Wide a_sum;
    std::memcpy(&a_sum, slot_at(page, SLOTS_PER_PAGE - 2), sizeof a_sum);
    a_sum = (a_sum ^ wide_image) & wide_compared;
    Wide b_sum = Wide{};
    for (uint32_t slot = 1; slot + 2 < SLOTS_PER_PAGE; slot += 4) {
        Wide a;
        Wide b;
        std::memcpy(&a, slot_at(page, slot), sizeof a);
        std::memcpy(&b, slot_at(page, slot + 2), sizeof b);
        a_sum |= (a ^ wide_image) & wide_compared;
        b_sum |= (b ^ wide_image) & wide_compared;
    }
    a_sum |= b_sum;
    return (first[0] | first[1] | a_sum[0] | a_sum[1] | a_sum[2] | a_sum[3]) == 0;
}

bool has_wide_vectors() {
    __builtin_cpu_init();
    return __builtin_cpu_supports("avx2");
}
#endif

// `keeps` by the widest vectors the processor has.
bool page_keeps(const uint8_t* page, const SlotRule& rule) {
#ifdef VTL_WIDE_SLOT_CHECK
    static const bool wide = has_wide_vectors();
    if (wide) return keeps_wide(page, rule);
#endif
    return keeps(page, rule);
}

}  // namespace

bool simple_slots_agree(const uint8_t* page) {
    const uint64_t bitmap = page_bitmap(page);
    if (bitmap == FULL_BITMAP) return page_keeps(page, LIVE_RULE);
    if (bitmap == 0) return page_keeps(page, FREE_RULE);
    return slots_agree(page, SIMPLE_RECORD);
}
#else
bool simple_slots_agree(const uint8_t* page) {
    return slots_agree(page, SIMPLE_RECORD);
}
#endif

}  // namespace vtl
