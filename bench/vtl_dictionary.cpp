#include "vtl_dictionary.h"

#include <array>
#include <cstddef>

namespace {

using image = std::array<unsigned char, LUMO71_DICTIONARY_LENGTH>;

// Numbers in the image are 16-bit little-endian words.
constexpr void put_word(image& bytes, size_t offset, unsigned value) {
    bytes[offset] = static_cast<unsigned char>(value & 0xFF);
    bytes[offset + 1] = static_cast<unsigned char>(value >> 8);
}

constexpr void put_text(image& bytes, size_t offset, const char* text) {
    for (size_t i = 0; text[i] != '\0'; ++i)
        bytes[offset + i] = static_cast<unsigned char>(text[i]);
}

// One 32-byte field entry.
constexpr void put_field(image& bytes, size_t entry, char type, unsigned length, unsigned flags,
                         unsigned offset) {
    bytes[entry] = 'n';
    bytes[entry + 1] = static_cast<unsigned char>(type);
    put_word(bytes, entry + 2, length);
    put_word(bytes, entry + 4, flags);
    put_word(bytes, entry + 6, flags);
    put_word(bytes, entry + 14, offset);
    put_word(bytes, entry + 26, length);
    put_word(bytes, entry + 28, offset);
}

constexpr image build() {
    image bytes{};
    // Header: tag, page size, one file, one record type, two fields.
    put_text(bytes, 0, "ACAL8");
    put_word(bytes, 6, 1024);
    put_word(bytes, 8, 1);
    put_word(bytes, 10, 1);
    put_word(bytes, 12, 2);
    // File entry and the record entry of `simple`: 63 slots of 16 bytes in
    // a 1,024-byte page; a 15-byte stored record whose fields start at 10.
    put_text(bytes, 24, "lumo71_db.d0");
    put_word(bytes, 304, 63);
    put_word(bytes, 306, 16);
    put_word(bytes, 308, 1024);
    put_word(bytes, 314, 100);
    put_word(bytes, 322, 15);
    put_word(bytes, 324, 10);
    put_word(bytes, 328, 2);
    put_word(bytes, 332, 15);
    put_field(bytes, 334, 'i', 4, 0, 10);
    put_field(bytes, 366, 'c', 1, 1, 14);
    put_text(bytes, 398, "simple\nint_col\nsysnulls_\n");
    return bytes;
}

constexpr image DICTIONARY_IMAGE = build();
static_assert(DICTIONARY_IMAGE[423] == 0 && DICTIONARY_IMAGE[422] == '\n');

}  // namespace

const unsigned char* lumo71_dictionary() {
    return DICTIONARY_IMAGE.data();
}
