// CRC-32C with SSE4.2's crc32 instruction, compiled for that instruction
// set alone (the rest of the engine runs on any x86) and used only when the
// processor reports it.
//
// One instruction folds in eight bytes (four in 32-bit mode) but waits three
// cycles for the one before it, so a page is split into three streams run
// side by side, each from a zero register, and joined at the end: shifting a
// register over a stream's length of zero bytes is a fixed linear map,
// applied from four tables of 256 entries.
#include <array>
#include <cstring>

#include "crc32c.h"

#if (defined(__x86_64__) || defined(__i386__)) && (defined(__GNUC__) || defined(__clang__))
#define VTL_CRC32C_X86 1
#include <nmmintrin.h>
#endif

namespace vtl {

#ifdef VTL_CRC32C_X86
namespace {

constexpr uint32_t POLYNOMIAL = 0x82F63B78u;  // reflected
// A stream's length: three streams fill 1,008 of a page's 1,020 checked
// bytes, and a multiple of eight keeps every load whole.
constexpr size_t STREAM = 336;

// shift[k][b]: the register holding byte b at position k (the rest zero),
// after STREAM zero bytes.
using Shift = std::array<std::array<uint32_t, 256>, 4>;

constexpr uint32_t zero_bytes(uint32_t c, size_t n) {
    for (size_t i = 0; i < 8 * n; ++i) c = (c >> 1) ^ (POLYNOMIAL & (0u - (c & 1)));
    return c;
}

constexpr Shift make_shift() {
    std::array<uint32_t, 32> column{};
    for (int bit = 0; bit < 32; ++bit) column[bit] = zero_bytes(uint32_t{1} << bit, STREAM);
    Shift s{};
    for (int k = 0; k < 4; ++k) {
        for (uint32_t b = 0; b < 256; ++b) {
            uint32_t v = 0;
            for (int bit = 0; bit < 8; ++bit) {
                if (b >> bit & 1) v ^= column[8 * k + bit];
            }
            s[k][b] = v;
        }
    }
    return s;
}

constexpr Shift SHIFT = make_shift();

inline uint32_t shift_stream(uint32_t c) {
    return SHIFT[0][c & 0xFF] ^ SHIFT[1][(c >> 8) & 0xFF] ^ SHIFT[2][(c >> 16) & 0xFF] ^
           SHIFT[3][c >> 24];
}

#ifdef __x86_64__
using Word = uint64_t;
__attribute__((target("sse4.2"))) inline uint32_t fold(uint32_t crc, const uint8_t* p) {
    Word w;
    std::memcpy(&w, p, sizeof w);
    return static_cast<uint32_t>(_mm_crc32_u64(crc, w));
}
#else
using Word = uint32_t;
__attribute__((target("sse4.2"))) inline uint32_t fold(uint32_t crc, const uint8_t* p) {
    Word w;
    std::memcpy(&w, p, sizeof w);
    return _mm_crc32_u32(crc, w);
}
#endif
static_assert(STREAM % sizeof(Word) == 0);

__attribute__((target("sse4.2"))) uint32_t crc32c_sse42(uint32_t crc, const uint8_t* p, size_t n) {
    crc = ~crc;
    for (; n >= 3 * STREAM; n -= 3 * STREAM, p += 3 * STREAM) {
        uint32_t b = 0;
        uint32_t c = 0;
        for (size_t i = 0; i < STREAM; i += sizeof(Word)) {
            crc = fold(crc, p + i);
            b = fold(b, p + STREAM + i);
            c = fold(c, p + 2 * STREAM + i);
        }
        crc = shift_stream(crc) ^ b;
        crc = shift_stream(crc) ^ c;
    }
    for (; n >= sizeof(Word); n -= sizeof(Word), p += sizeof(Word)) crc = fold(crc, p);
    if (n >= 4) {
        uint32_t w;
        std::memcpy(&w, p, sizeof w);
        crc = _mm_crc32_u32(crc, w);
        n -= 4;
        p += 4;
    }
    for (; n > 0; --n, ++p) crc = _mm_crc32_u8(crc, *p);
    return ~crc;
}

}  // namespace

bool crc32c_hardware_available() {
    __builtin_cpu_init();
    return __builtin_cpu_supports("sse4.2");
}

uint32_t crc32c_hardware(uint32_t crc, const void* data, size_t n) {
    return crc32c_sse42(crc, static_cast<const uint8_t*>(data), n);
}

#else

bool crc32c_hardware_available() {
    return false;
}

uint32_t crc32c_hardware(uint32_t crc, const void* data, size_t n) {
    return crc32c_portable(crc, data, n);
}

#endif

}  // namespace vtl
