// The record layer's slot check (whole slots at a time on full and empty
// pages) gives the format's answer (slots_agree) on every page: each byte
// of a full, an empty and a partly filled page changed in turn, and bitmaps
// that no page may carry.
#include "slot_check.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <vector>

#include "bytes.h"
#include "format.h"
#include "page.h"
#include "record_page.h"
#include "vtl.h"

namespace engine_test {
namespace {

using Page = std::vector<uint8_t>;

// A page whose slots in `bitmap` hold `simple` records with distinct fields.
Page page_with(uint64_t bitmap) {
    Page page(vtl::PAGE_SIZE, 0);
    vtl::set_page_bitmap(page.data(), bitmap);
    for (uint32_t slot = 0; slot < vtl::SLOTS_PER_PAGE; ++slot) {
        if ((bitmap >> slot & 1) == 0) continue;
        uint8_t* s = vtl::slot_at(page.data(), slot);
        vtl::store_u16(s + vtl::RECORD_TYPE_AT, SIMPLE_RECORD);
        s[vtl::RECORD_STATE_AT] = vtl::RECORD_LIVE;
        for (uint32_t k = 0; k < vtl::FIELDS_SIZE; ++k) {
            s[vtl::LEADING_SIZE + k] = static_cast<uint8_t>(0xA5 ^ (slot * 7 + k));
        }
    }
    return page;
}

void expect_same_answer(const Page& page, const char* what, size_t at) {
    EXPECT_EQ(vtl::simple_slots_agree(page.data()), vtl::slots_agree(page.data(), SIMPLE_RECORD))
        << what << ", byte " << at;
}

struct Case {
    const char* name;
    uint64_t bitmap;
};

TEST(SlotCheck, AgreesWithTheFormatsRuleWhateverByteChanges) {
    const Case cases[] = {
        {"full", vtl::FULL_BITMAP},
        {"empty", 0},
        {"partly filled", 0x5A5A'0000'FFFF'0001ull},
        {"one record in the last slot", uint64_t{1} << (vtl::SLOTS_PER_PAGE - 1)},
    };
    for (const Case& c : cases) {
        const Page good = page_with(c.bitmap);
        EXPECT_TRUE(vtl::simple_slots_agree(good.data())) << c.name;
        for (size_t at = vtl::PAGE_HEADER_SIZE; at < vtl::PAGE_SIZE; ++at) {
            for (uint8_t flip : {uint8_t{0x01}, uint8_t{0x80}}) {
                Page bad = good;
                bad[at] ^= flip;
                expect_same_answer(bad, c.name, at);
            }
        }
    }
}

TEST(SlotCheck, RefusesBitmapsBeyondTheLastSlot) {
    for (uint64_t bitmap :
         {~uint64_t{0}, uint64_t{1} << 63, vtl::FULL_BITMAP | uint64_t{1} << 63}) {
        const Page page = page_with(bitmap);
        EXPECT_FALSE(vtl::simple_slots_agree(page.data())) << std::hex << bitmap;
    }
}

}  // namespace
}  // namespace engine_test
