// Decodes the embedded dictionary field by field: the engine relies on
// every byte of it.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "lumo71.h"

namespace {

uint16_t word_at(size_t offset) {
    return static_cast<uint16_t>(embedded_dictionary[offset] | embedded_dictionary[offset + 1]
                                                                   << 8);
}

std::string text_at(size_t offset, size_t length) {
    return std::string(reinterpret_cast<const char*>(embedded_dictionary.data()) + offset, length);
}

// True when every byte of [begin, end) is zero.
bool zero(size_t begin, size_t end) {
    for (size_t i = begin; i < end; ++i)
        if (embedded_dictionary[i] != 0) return false;
    return true;
}

TEST(EmbeddedDictionary, HeaderCountsOneFileOneRecordTwoFields) {
    ASSERT_EQ(embedded_dictionary.size(), 424u);
    EXPECT_EQ(text_at(0, 6), std::string("ACAL8\0", 6));
    EXPECT_EQ(word_at(6), 1024);
    EXPECT_EQ(word_at(8), 1);
    EXPECT_EQ(word_at(10), 1);
    EXPECT_EQ(word_at(12), 2);
    EXPECT_TRUE(zero(14, 24));
}

TEST(EmbeddedDictionary, FileEntryNamesTheFileAndItsPageGeometry) {
    EXPECT_EQ(text_at(24, 12), "lumo71_db.d0");
    EXPECT_TRUE(zero(36, 304));
    EXPECT_EQ(word_at(304), 63);    // slots per page
    EXPECT_EQ(word_at(306), 16);    // bytes per slot
    EXPECT_EQ(word_at(308), 1024);  // bytes per page
    EXPECT_EQ(63 * 16 + 16, word_at(308));
    EXPECT_TRUE(zero(310, 314));
    EXPECT_EQ(word_at(314), 100);
    EXPECT_TRUE(zero(316, 322));
}

TEST(EmbeddedDictionary, RecordEntryDescribesFifteenStoredBytes) {
    EXPECT_EQ(word_at(322), 15);
    EXPECT_EQ(word_at(324), 10);  // first field's offset
    EXPECT_EQ(word_at(326), 0);
    EXPECT_EQ(word_at(328), 2);
    EXPECT_EQ(word_at(330), 0);
    EXPECT_EQ(word_at(332), 15);
}

struct field_case {
    const char* name;
    size_t entry;
    char type;
    uint16_t length;
    uint16_t words_4_and_6;
    uint16_t offset;
};

// Named, so that GoogleTest does not print the parameter's padding bytes.
void PrintTo(const field_case& c, std::ostream* os) {
    *os << c.name;
}

class FieldEntry : public testing::TestWithParam<field_case> {};

TEST_P(FieldEntry, HoldsTypeLengthAndStoredOffset) {
    const field_case& f = GetParam();
    EXPECT_EQ(embedded_dictionary[f.entry], 'n');
    EXPECT_EQ(embedded_dictionary[f.entry + 1], f.type);
    EXPECT_EQ(word_at(f.entry + 2), f.length);
    EXPECT_EQ(word_at(f.entry + 4), f.words_4_and_6);
    EXPECT_EQ(word_at(f.entry + 6), f.words_4_and_6);
    EXPECT_TRUE(zero(f.entry + 8, f.entry + 14));
    EXPECT_EQ(word_at(f.entry + 14), f.offset);
    EXPECT_TRUE(zero(f.entry + 16, f.entry + 26));
    EXPECT_EQ(word_at(f.entry + 26), f.length);
    EXPECT_EQ(word_at(f.entry + 28), f.offset);
    EXPECT_EQ(word_at(f.entry + 30), 0);
}

INSTANTIATE_TEST_SUITE_P(Fields, FieldEntry,
                         testing::Values(field_case{"int_col", 334, 'i', 4, 0, 10},
                                         field_case{"sysnulls_", 366, 'c', 1, 1, 14}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(EmbeddedDictionary, FieldsTileTheStoredRecordAndMatchTheBuffer) {
    // int_col covers 10..13 and sysnulls_ 14, ending the 15-byte record; the
    // buffer holds each at its stored offset less the first field's.
    EXPECT_EQ(word_at(334 + 14) + word_at(334 + 2), word_at(366 + 14));
    EXPECT_EQ(word_at(366 + 14) + word_at(366 + 2), word_at(322));
    EXPECT_EQ(offsetof(simple, int_col), word_at(334 + 14) - word_at(324));
    EXPECT_EQ(offsetof(simple, sysnulls_), word_at(366 + 14) - word_at(324));
}

TEST(EmbeddedDictionary, NameListEndsTheImage) {
    EXPECT_EQ(text_at(398, 26), std::string("simple\nint_col\nsysnulls_\n\0", 26));
    EXPECT_EQ(embedded_dictionary[423], 0);
}

}  // namespace
