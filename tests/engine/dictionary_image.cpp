// The dictionary image of lumo71_db, built from its layout.
#include "dictionary_image.h"

#include <cstring>

namespace engine_test {
namespace {

// The low byte goes first whatever the host's order: 1024 is stored as 00 04, so its high byte
// lies at the second offset.
void put16(std::vector<uint8_t>& d, size_t at, uint16_t v) {
    d[at] = static_cast<uint8_t>(v);
    d[at + 1] = static_cast<uint8_t>(v >> 8);
}

// The text's NUL is not copied; the zero-filled image supplies it.
void put_text(std::vector<uint8_t>& d, size_t at, const char* text) {
    std::memcpy(d.data() + at, text, std::strlen(text));
}

// Length, open and offset each fill more than one place or stand beside bytes left zero; an entry
// spans 32 bytes, so 334 is followed by 366 and then by the names at 398.
void put_field(std::vector<uint8_t>& d, size_t at, char type, uint16_t length, uint16_t open,
               uint16_t offset) {
    d[at] = 'n';
    d[at + 1] = static_cast<uint8_t>(type);
    put16(d, at + 2, length);
    put16(d, at + 4, open);
    put16(d, at + 6, open);
    put16(d, at + 14, offset);
    put16(d, at + 26, length);
    put16(d, at + 28, offset);
}

}  // namespace

std::vector<uint8_t> dictionary_image() {
    std::vector<uint8_t> d(424, 0);
    put_text(d, 0, "ACAL8");
    put16(d, 6, 1024);
    put16(d, 8, 1);
    put16(d, 10, 1);
    put16(d, 12, 2);
    put_text(d, 24, "lumo71_db.d0");
    put16(d, 304, 63);
    put16(d, 306, 16);
    put16(d, 308, 1024);
    put16(d, 314, 100);
    put16(d, 322, 15);
    put16(d, 324, 10);
    put16(d, 328, 2);
    put16(d, 332, 15);
    put_field(d, 334, 'i', 4, 0, 10);
    put_field(d, 366, 'c', 1, 1, 14);
    // The names take 7, 8 and 10 bytes, 398 to 422, and the zero left at 423 ends them and the
    // image.
    put_text(d, 398, "simple\nint_col\nsysnulls_\n");
    return d;
}

}  // namespace engine_test
