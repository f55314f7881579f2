// The page checksum, CRC-32C: every way of computing it (the table, the
// crc32 instruction, folding with carry-less multiplies) gives the
// published values and agrees with the others on any bytes at any
// alignment and length, and a page sealed one way passes
// and fails the read checks alike the other way, so a file written on one
// processor reads on another.
#include "checksum.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "bytes.h"
#include "crc32c.h"
#include "engine_fixture.h"
#include "format.h"
#include "page.h"

namespace engine_test {
namespace {

// Makes the engine take the table (or its default way) until the scope
// ends, whatever the outcome.
struct UseTable {
    explicit UseTable(bool on = true) { vtl::force_portable_crc32c(on); }
    ~UseTable() { vtl::force_portable_crc32c(false); }
};

std::vector<uint8_t> bytes_of(const std::string& s) {
    return {s.begin(), s.end()};
}
std::vector<uint8_t> counting(size_t n, int from, int step) {
    std::vector<uint8_t> v(n);
    for (size_t i = 0; i < n; ++i) v[i] = static_cast<uint8_t>(from + step * static_cast<int>(i));
    return v;
}

// The ways this processor has, the table first.
struct Way {
    const char* name;
    uint32_t (*crc)(uint32_t, const void*, size_t);
};
std::vector<Way> ways_here() {
    std::vector<Way> ways = {{"table", vtl::crc32c_portable}};
    if (vtl::crc32c_hardware_available())
        ways.push_back({"crc32 instruction", vtl::crc32c_hardware});
    if (vtl::crc32c_folded_available()) ways.push_back({"folding", vtl::crc32c_folded});
    return ways;
}

struct Vector {
    const char* name;
    std::vector<uint8_t> bytes;
    uint32_t crc;
};

// The check value of the CRC-32C and the iSCSI test vectors, plus one
// long enough to take the three-stream path more than once.
const std::vector<Vector> VECTORS = {
    {"empty", {}, 0x00000000},
    {"check value", bytes_of("123456789"), 0xE3069283},
    {"32 zeros", std::vector<uint8_t>(32, 0x00), 0x8A9136AA},
    {"32 ones", std::vector<uint8_t>(32, 0xFF), 0x62A8AB43},
    {"32 ascending", counting(32, 0, 1), 0x46DD794E},
    {"32 descending", counting(32, 31, -1), 0x113FDB5C},
    {"4096 times 7", counting(4096, 0, 7), 0xC0143A6F},
};

TEST(Crc32c, EveryWayGivesTheKnownValues) {
    for (const Vector& v : VECTORS) {
        SCOPED_TRACE(v.name);
        EXPECT_EQ(vtl::crc32c_extend(0, v.bytes.data(), v.bytes.size()), v.crc);
        {
            UseTable table;
            EXPECT_EQ(vtl::crc32c_extend(0, v.bytes.data(), v.bytes.size()), v.crc);
        }
        for (const Way& way : ways_here()) {
            SCOPED_TRACE(way.name);
            EXPECT_EQ(way.crc(0, v.bytes.data(), v.bytes.size()), v.crc);
        }
    }
}

// Random bytes of every length around the stream and fold sizes (a
// crc32 stream of 336 bytes; folding from 319 bytes on, 256 a step, with
// 0 to 3 registers and 0 to 63 bytes besides), at every
// offset from an 8-byte boundary, each also taken in two parts at a random
// cut.
TEST(Crc32c, WaysAgreeOnRandomBytes) {
    const std::vector<Way> ways = ways_here();
    if (ways.size() == 1) GTEST_SKIP() << "only the table here";
    std::mt19937 random(71);
    std::vector<uint8_t> buffer(4 * 1024 + 64);
    for (uint8_t& b : buffer) b = static_cast<uint8_t>(random());
    const size_t lengths[] = {0,    1,    3,    4,    7,    8,    9,    15,   16,   17,   63,
                              64,   65,   255,  256,  257,  271,  318,  319,  320,  335,  336,
                              337,  383,  384,  447,  448,  511,  512,  513,  575,  576,  639,
                              640,  703,  767,  768,  1007, 1008, 1009, 1019, 1020, 1021, 1023,
                              1024, 1087, 1088, 1151, 2016, 2017, 3023, 3024, 3025, 4095, 4096};
    for (size_t n : lengths) {
        for (size_t offset = 0; offset < 8; ++offset) {
            SCOPED_TRACE("length " + std::to_string(n) + " at offset " + std::to_string(offset));
            const uint8_t* p = buffer.data() + offset;
            const uint32_t seed = static_cast<uint32_t>(random());
            const uint32_t portable = vtl::crc32c_portable(seed, p, n);
            const size_t cut = n == 0 ? 0 : random() % (n + 1);
            for (const Way& way : ways) {
                SCOPED_TRACE(way.name);
                EXPECT_EQ(way.crc(seed, p, n), portable);
                EXPECT_EQ(way.crc(way.crc(seed, p, cut), p + cut, n - cut), portable);
            }
        }
    }
    for (int page = 0; page < 2000; ++page) {
        for (size_t i = 0; i < vtl::PAGE_SIZE; ++i) buffer[i] = static_cast<uint8_t>(random());
        const uint32_t number = static_cast<uint32_t>(random());
        const uint32_t portable = [&] {
            UseTable table;
            return vtl::checksum32(buffer.data() + 4, vtl::PAGE_SIZE - 4, number);
        }();
        ASSERT_EQ(vtl::checksum32(buffer.data() + 4, vtl::PAGE_SIZE - 4, number), portable);
    }
}

// The page checksum as the file format states it: the CRC-32C of the page
// number (four bytes, little-endian) followed by bytes 4..1023.  The values
// come from a separate bit-by-bit computation.
TEST(Crc32c, PageChecksumIsTheFormatsValue) {
    const struct {
        const char* name;
        std::vector<uint8_t> body;
        uint32_t page;
        uint32_t crc;
    } cases[] = {
        {"zero page 1", std::vector<uint8_t>(1020, 0), 1, 0x109F9C24},
        {"counting page 0x01020304", counting(1020, 0, 7), 0x01020304, 0x0F4BFE19},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The whole page, whose first four bytes (the checksum's own field)
        // are not covered.
        std::vector<uint8_t> page = {0xDE, 0xAD, 0xBE, 0xEF};
        page.insert(page.end(), c.body.begin(), c.body.end());
        for (bool table : {false, true}) {
            SCOPED_TRACE(table ? "the table" : "the default way");
            UseTable use(table);
            EXPECT_EQ(vtl::checksum32(c.body.data(), c.body.size(), c.page), c.crc);
            EXPECT_EQ(vtl::checksum32_past_first_word(page.data(), c.page), c.crc);
        }
        if (vtl::crc32c_folded_available()) {
            EXPECT_EQ(vtl::crc32c_folded_seeded_1024(c.page, page.data()), c.crc);
        }
    }
}

// A page of live records with random fields.
std::vector<uint8_t> full_page(std::mt19937& random) {
    std::vector<uint8_t> page(vtl::PAGE_SIZE, 0);
    vtl::store_u64(page.data() + vtl::PAGE_BITMAP_AT, vtl::FULL_BITMAP);
    for (uint32_t slot = 0; slot < vtl::SLOTS_PER_PAGE; ++slot) {
        uint8_t* s = vtl::slot_at(page.data(), slot);
        vtl::store_u16(s + vtl::RECORD_TYPE_AT, SIMPLE_RECORD);
        s[vtl::RECORD_STATE_AT] = vtl::RECORD_LIVE;
        for (uint32_t i = vtl::LEADING_SIZE; i < vtl::RECORD_SIZE; ++i) {
            s[i] = static_cast<uint8_t>(random());
        }
    }
    return page;
}

// Sealed with one way, checked with the other, in both directions; and a
// flipped bit or the wrong page number fails either way.
TEST(Crc32c, PagesSealedOneWayAreCheckedTheOther) {
    std::mt19937 random(1024);
    for (bool seal_portable : {false, true}) {
        SCOPED_TRACE(seal_portable ? "sealed from the table" : "sealed by the default way");
        std::vector<uint8_t> pages[] = {std::vector<uint8_t>(vtl::PAGE_SIZE, 0), full_page(random)};
        for (auto& page : pages) {
            const uint32_t number = 1 + random() % 1000000;
            UseTable sealing(seal_portable);
            vtl::seal_page(page.data(), number, 9);
            UseTable checking(!seal_portable);
            EXPECT_EQ(vtl::verify_page(page.data(), number, 9), VTL_OK);
            EXPECT_EQ(vtl::verify_page(page.data(), number + 1, 9), VTL_DAMAGED);
            for (size_t bit : {size_t{0}, size_t{31}, size_t{32}, size_t{8 * 100 + 3},
                               size_t{8 * vtl::PAGE_SIZE - 1}}) {
                page[bit / 8] ^= static_cast<uint8_t>(1u << (bit % 8));
                EXPECT_EQ(vtl::verify_page(page.data(), number, 9), VTL_DAMAGED) << "bit " << bit;
                page[bit / 8] ^= static_cast<uint8_t>(1u << (bit % 8));
            }
        }
    }
}

// A database written with the default way reads whole with the table, and
// what the table writes reads back the default way.
TEST_F(EngineTest, FileWrittenOneWayReadsTheOther) {
    open_empty();
    add(5000, 3);
    ASSERT_EQ(vtl_db_close(task), VTL_OK);
    {
        UseTable table;
        ASSERT_EQ(open_db(task), VTL_OK);
        EXPECT_EQ(vtl_db_check(task, VTL_OPEN_DB), VTL_OK);
        EXPECT_EQ(sum(), 15000);
        add(100, 1);
        ASSERT_EQ(vtl_db_close(task), VTL_OK);
    }
    ASSERT_EQ(open_db(task), VTL_OK);
    EXPECT_EQ(vtl_db_check(task, VTL_OPEN_DB), VTL_OK);
    EXPECT_EQ(sum(), 15100);
}

}  // namespace
}  // namespace engine_test
