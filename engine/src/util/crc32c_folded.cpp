// CRC-32C by folding with carry-less multiplies (AVX-512 with VPCLMULQDQ),
// compiled for that instruction set alone and used only when the processor
// and the system report it.
//
// A 128-bit block of the message, moved D bits further on, keeps its
// remainder modulo the polynomial if each 64-bit half is multiplied by a
// constant of x^(D+31) mod P (the half that comes first in the stream) or
// x^(D-33) mod P (the other); in the reflected bit order of this CRC a
// carry-less product carries one factor of x more, hence the odd exponents.
// Four 512-bit registers fold sixteen blocks at once, 256 bytes a step;
// they are folded into one block, and the crc32 instruction turns that
// block into the CRC (the remainder of a block is what the instruction
// computes from a zero register).  Messages shorter than 319 bytes take the
// crc32 instruction alone.  The constants are computed here from
// the polynomial, not copied.
#include <cstring>

#include "crc32c.h"

#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
#define VTL_CRC32C_FOLDED 1
#include <immintrin.h>
#endif

namespace vtl {

#ifdef VTL_CRC32C_FOLDED
namespace {

constexpr uint32_t POLYNOMIAL = 0x82F63B78u;  // reflected

// x^n mod P as a reflected register: bit i holds the coefficient of
// x^(31-i).  Each step feeds one zero bit: a multiplication by x.
constexpr uint64_t x_power(uint32_t n) {
    uint32_t c = 0x80000000u;  // x^0
    for (uint32_t i = 0; i < n; ++i) c = (c >> 1) ^ (POLYNOMIAL & (0u - (c & 1)));
    return c;
}

// The pair of constants that moves a block `bits` further on.
struct Fold {
    uint64_t first;   // for the half that comes first: x^(bits+31)
    uint64_t second;  // for the other: x^(bits-33)
};
constexpr Fold fold_by(uint32_t bits) {
    return {x_power(bits + 31), x_power(bits - 33)};
}

// A register moves 512 bits (64 bytes) per step: BY_512[m] moves it m
// steps, up to the seven that separate the first of seven registers from
// the end.  A block inside a register moves 128 bits per place.
constexpr Fold BY_512[8] = {{0, 0},        fold_by(512),  fold_by(1024), fold_by(1536),
                            fold_by(2048), fold_by(2560), fold_by(3072), fold_by(3584)};
constexpr Fold BY_128[4] = {{0, 0}, fold_by(128), fold_by(256), fold_by(384)};

#define VTL_FOLDED_TARGET __attribute__((target("avx512f,vpclmulqdq,pclmul,sse4.2")))

VTL_FOLDED_TARGET inline __m512i fold_512(__m512i x, __m512i k, __m512i next) {
    const __m512i a = _mm512_clmulepi64_epi128(x, k, 0x00);
    const __m512i b = _mm512_clmulepi64_epi128(x, k, 0x11);
    return _mm512_ternarylogic_epi64(a, b, next, 0x96);  // a ^ b ^ next
}

VTL_FOLDED_TARGET inline __m512i constants(const Fold& f) {
    const auto first = static_cast<long long>(f.first);
    const auto second = static_cast<long long>(f.second);
    return _mm512_set_epi64(second, first, second, first, second, first, second, first);
}

VTL_FOLDED_TARGET inline __m512i load(const uint8_t* p) {
    return _mm512_loadu_si512(p);
}

// x moved by the constants k, without adding anything.
VTL_FOLDED_TARGET inline __m512i moved(__m512i x, __m512i k) {
    return _mm512_xor_si512(_mm512_clmulepi64_epi128(x, k, 0x00),
                            _mm512_clmulepi64_epi128(x, k, 0x11));
}

VTL_FOLDED_TARGET inline uint32_t crc32_bytes(uint32_t crc, const uint8_t* p, size_t n) {
    for (; n >= 8; n -= 8, p += 8) {
        uint64_t w;
        std::memcpy(&w, p, sizeof w);
        crc = static_cast<uint32_t>(_mm_crc32_u64(crc, w));
    }
    if (n >= 4) {
        uint32_t w;
        std::memcpy(&w, p, sizeof w);
        crc = _mm_crc32_u32(crc, w);
        n -= 4;
        p += 4;
    }
    for (; n > 0; --n, ++p) crc = _mm_crc32_u8(crc, *p);
    return crc;
}

// Messages shorter than this take the crc32 instruction alone.
constexpr size_t FOLDED_FROM = 256 + 63;

// The register after a message whose first 64 bytes, the register folded
// in, are `x0` and whose other `n` bytes (a multiple of 64) follow at `p`:
// four registers fold 256 bytes a step, and then every register left (the
// four, and up to three more of the last bytes) moves to the end in one
// step side by side, and its four blocks likewise.  The chain of dependent
// multiplies is three long, whatever the length.
// Out of line and not specialised (GCC would clone it for a caller's
// constant length and warn about the branches that length rules out): one
// body for both callers, the length a value at run time.
#ifdef __clang__
#define VTL_ONE_BODY __attribute__((noinline))
#else
#define VTL_ONE_BODY __attribute__((noipa))
#endif
VTL_ONE_BODY VTL_FOLDED_TARGET uint32_t fold_message(__m512i x0, const uint8_t* p, size_t n) {
    __m512i x1 = load(p);
    __m512i x2 = load(p + 64);
    __m512i x3 = load(p + 128);
    p += 192;
    n -= 192;
    const __m512i k4 = constants(BY_512[4]);
    for (; n >= 256; n -= 256, p += 256) {
        x0 = fold_512(x0, k4, load(p));
        x1 = fold_512(x1, k4, load(p + 64));
        x2 = fold_512(x2, k4, load(p + 128));
        x3 = fold_512(x3, k4, load(p + 192));
    }
    // 0 to 3 registers of the message are left; the last one stays put.
    const size_t left = n / 64;
    __m512i sum;
    if (left == 0) {
        sum = _mm512_ternarylogic_epi64(moved(x0, constants(BY_512[3])),
                                        moved(x1, constants(BY_512[2])),
                                        moved(x2, constants(BY_512[1])), 0x96);
        sum = _mm512_xor_si512(sum, x3);
    } else {
        sum = _mm512_ternarylogic_epi64(moved(x0, constants(BY_512[3 + left])),
                                        moved(x1, constants(BY_512[2 + left])),
                                        moved(x2, constants(BY_512[1 + left])), 0x96);
        sum = _mm512_ternarylogic_epi64(sum, moved(x3, constants(BY_512[left])),
                                        load(p + 64 * (left - 1)), 0x96);
        if (left >= 2) {
            sum = _mm512_xor_si512(sum, moved(load(p), constants(BY_512[left - 1])));
        }
        if (left == 3) sum = _mm512_xor_si512(sum, moved(load(p + 64), constants(BY_512[1])));
    }
    // The four blocks, in stream order, onto the last; the halves of the
    // four are added in registers (a store read back in words would wait
    // for the wide store to reach memory).
    const __m512i lanes = _mm512_set_epi64(
        0, 0, static_cast<long long>(BY_128[1].second), static_cast<long long>(BY_128[1].first),
        static_cast<long long>(BY_128[2].second), static_cast<long long>(BY_128[2].first),
        static_cast<long long>(BY_128[3].second), static_cast<long long>(BY_128[3].first));
    const __m512i last = _mm512_mask_mov_epi64(moved(sum, lanes), 0xC0, sum);
    const __m256i half = _mm256_xor_si256(_mm512_maskz_extracti64x4_epi64(0xF, last, 0),
                                          _mm512_maskz_extracti64x4_epi64(0xF, last, 1));
    const __m128i block =
        _mm_xor_si128(_mm256_castsi256_si128(half), _mm256_extracti128_si256(half, 1));
    const uint64_t lo = static_cast<uint64_t>(_mm_cvtsi128_si64(block));
    const uint64_t hi = static_cast<uint64_t>(_mm_extract_epi64(block, 1));
    // The remainder of that block is what the crc32 instruction makes of
    // it from a zero register.
    return static_cast<uint32_t>(_mm_crc32_u64(_mm_crc32_u64(0, lo), hi));
}

// The CRC after `n` bytes.  The bytes past a multiple of 64 go first,
// through the crc32 instruction, so that the rest ends on a register.
VTL_FOLDED_TARGET uint32_t crc32c_vpclmul(uint32_t crc, const uint8_t* p, size_t n) {
    crc = ~crc;
    if (n < FOLDED_FROM) return ~crc32_bytes(crc, p, n);
    const size_t head = n % 64;
    crc = crc32_bytes(crc, p, head);
    p += head;
    n -= head;
    // The register enters as the first four bytes of what follows.
    const __m512i x0 =
        _mm512_xor_si512(load(p), _mm512_castsi128_si512(_mm_cvtsi32_si128(static_cast<int>(crc))));
    return ~fold_message(x0, p + 64, n - 64);
}

// The CRC of `seed` as four little-endian bytes followed by bytes 4..1023
// of `block`: one message of 1,024 bytes, all in whole registers, whose
// first four bytes the seed takes.  Nothing goes through the crc32
// instruction's serial chain first, so the multiplies start at once.
VTL_FOLDED_TARGET uint32_t crc32c_vpclmul_seeded_1024(uint32_t seed, const uint8_t* block) {
    // The register starts at all ones, added to the message's first word.
    const __m512i x0 =
        _mm512_mask_mov_epi32(load(block), 1, _mm512_set1_epi32(static_cast<int>(~seed)));
    return ~fold_message(x0, block + 64, 1024 - 64);
}

}  // namespace

bool crc32c_folded_available() {
    __builtin_cpu_init();
    return __builtin_cpu_supports("avx512f") && __builtin_cpu_supports("vpclmulqdq") &&
           __builtin_cpu_supports("pclmul") && __builtin_cpu_supports("sse4.2");
}

uint32_t crc32c_folded(uint32_t crc, const void* data, size_t n) {
    return crc32c_vpclmul(crc, static_cast<const uint8_t*>(data), n);
}

uint32_t crc32c_folded_seeded_1024(uint32_t seed, const void* block) {
    return crc32c_vpclmul_seeded_1024(seed, static_cast<const uint8_t*>(block));
}

#else

bool crc32c_folded_available() {
    return false;
}

uint32_t crc32c_folded(uint32_t crc, const void* data, size_t n) {
    return crc32c_portable(crc, data, n);
}

uint32_t crc32c_folded_seeded_1024(uint32_t seed, const void* block) {
    // Folding is not available here, so this takes one of the other ways.
    return crc32c_seeded_1024(seed, block);
}

#endif

}  // namespace vtl
