// The dictionary image of lumo71_db, built at compile time into read-only
// data.  Numbers are 16-bit little-endian words; every byte not set below is
// zero.

#include "lumo71.h"

namespace {

using image = std::array<uint8_t, DICTIONARY_LENGTH>;

constexpr void put_word(image& bytes, size_t offset, uint16_t value) {
    bytes[offset] = static_cast<uint8_t>(value & 0xff);
    bytes[offset + 1] = static_cast<uint8_t>(value >> 8);
}

constexpr void put_text(image& bytes, size_t offset, const char* text) {
    for (size_t i = 0; text[i] != '\0'; ++i) bytes[offset + i] = static_cast<uint8_t>(text[i]);
}

// One 32-byte field entry; `length` and `offset` are the field's place in
// the stored record, `flags` two words that only the engine interprets.
constexpr void put_field(image& bytes, size_t entry, char type, uint16_t length, uint16_t flags,
                         uint16_t offset) {
    bytes[entry] = 'n';
    bytes[entry + 1] = static_cast<uint8_t>(type);
    put_word(bytes, entry + 2, length);
    put_word(bytes, entry + 4, flags);
    put_word(bytes, entry + 6, flags);
    put_word(bytes, entry + 14, offset);
    put_word(bytes, entry + 26, length);
    put_word(bytes, entry + 28, offset);
}

constexpr image build_dictionary() {
    image bytes{};

    // Header: tag, then the counts of file, record and field entries.
    put_text(bytes, 0, "ACAL8");
    put_word(bytes, 6, 1024);
    put_word(bytes, 8, 1);
    put_word(bytes, 10, 1);
    put_word(bytes, 12, 2);

    // File entry: the file's name and its page geometry (63 slots of 16
    // bytes in a 1,024-byte page).
    put_text(bytes, 24, "lumo71_db.d0");
    put_word(bytes, 304, 63);
    put_word(bytes, 306, 16);
    put_word(bytes, 308, 1024);
    put_word(bytes, 314, 100);

    // Record entry of simple: 15 stored bytes, the first field at 10, two
    // fields.
    put_word(bytes, 322, 15);
    put_word(bytes, 324, 10);
    put_word(bytes, 328, 2);
    put_word(bytes, 332, 15);

    // Field entries, in the order of the fields in the record.
    put_field(bytes, 334, 'i', 4, 0, 10);  // int_col
    put_field(bytes, 366, 'c', 1, 1, 14);  // sysnulls_

    // Name list: the record type, then the fields, each ended by a line
    // feed; the NUL after it is the image's last byte.
    put_text(bytes, 398, "simple\nint_col\nsysnulls_\n");
    return bytes;
}

}  // namespace

extern const image embedded_dictionary = build_dictionary();
