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
// computes from a zero register).  The constants are computed here from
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

constexpr Fold BY_128 = fold_by(128);
constexpr Fold BY_512 = fold_by(512);
constexpr Fold BY_1024 = fold_by(1024);
constexpr Fold BY_1536 = fold_by(1536);
constexpr Fold BY_2048 = fold_by(2048);

#define VTL_FOLDED_TARGET __attribute__((target("avx512f,vpclmulqdq,pclmul,sse4.2")))

VTL_FOLDED_TARGET inline __m512i fold_512(__m512i x, __m512i k, __m512i next) {
    const __m512i a = _mm512_clmulepi64_epi128(x, k, 0x00);
    const __m512i b = _mm512_clmulepi64_epi128(x, k, 0x11);
    return _mm512_ternarylogic_epi64(a, b, next, 0x96);  // a ^ b ^ next
}

VTL_FOLDED_TARGET inline __m128i fold_128(__m128i x, __m128i k, __m128i next) {
    const __m128i a = _mm_clmulepi64_si128(x, k, 0x00);
    const __m128i b = _mm_clmulepi64_si128(x, k, 0x11);
    return _mm_xor_si128(_mm_xor_si128(a, b), next);
}

VTL_FOLDED_TARGET inline __m512i constants(const Fold& f) {
    const auto first = static_cast<long long>(f.first);
    const auto second = static_cast<long long>(f.second);
    return _mm512_set_epi64(second, first, second, first, second, first, second, first);
}

VTL_FOLDED_TARGET inline __m512i load(const uint8_t* p) {
    return _mm512_loadu_si512(p);
}

// The register after `n` bytes, from the inverted register `crc`; the
// folds need at least 256 bytes.
VTL_FOLDED_TARGET uint32_t crc32c_vpclmul(uint32_t crc, const uint8_t* p, size_t n) {
    crc = ~crc;
    if (n >= 256) {
        // The register enters as the first four bytes of the message.
        __m512i x0 = _mm512_xor_si512(
            load(p), _mm512_castsi128_si512(_mm_cvtsi32_si128(static_cast<int>(crc))));
        __m512i x1 = load(p + 64);
        __m512i x2 = load(p + 128);
        __m512i x3 = load(p + 192);
        p += 256;
        n -= 256;
        const __m512i k2048 = constants(BY_2048);
        for (; n >= 256; n -= 256, p += 256) {
            x0 = fold_512(x0, k2048, load(p));
            x1 = fold_512(x1, k2048, load(p + 64));
            x2 = fold_512(x2, k2048, load(p + 128));
            x3 = fold_512(x3, k2048, load(p + 192));
        }
        // The first three onto the fourth side by side, not one by one:
        // the folds' latency, not their count, bounds a page.
        const __m512i k512 = constants(BY_512);
        const __m512i zero = _mm512_setzero_si512();
        x0 = fold_512(x0, constants(BY_1536), x3);
        x1 = fold_512(x1, constants(BY_1024), zero);
        x2 = fold_512(x2, k512, zero);
        x3 = _mm512_ternarylogic_epi64(x0, x1, x2, 0x96);
        for (; n >= 64; n -= 64, p += 64) x3 = fold_512(x3, k512, load(p));
        // The four blocks of the last register, in stream order, into one.
        const __m128i k128 = _mm_set_epi64x(static_cast<long long>(BY_128.second),
                                            static_cast<long long>(BY_128.first));
        alignas(64) uint8_t last[64];
        _mm512_store_si512(last, x3);
        const auto block = [&](int k) {
            return _mm_load_si128(reinterpret_cast<const __m128i*>(last + 16 * k));
        };
        __m128i x = block(0);
        x = fold_128(x, k128, block(1));
        x = fold_128(x, k128, block(2));
        x = fold_128(x, k128, block(3));
        for (; n >= 16; n -= 16, p += 16) {
            x = fold_128(x, k128, _mm_loadu_si128(reinterpret_cast<const __m128i*>(p)));
        }
        const uint64_t c = _mm_crc32_u64(0, static_cast<uint64_t>(_mm_cvtsi128_si64(x)));
        crc =
            static_cast<uint32_t>(_mm_crc32_u64(c, static_cast<uint64_t>(_mm_extract_epi64(x, 1))));
    }
    for (; n >= 8; n -= 8, p += 8) {
        uint64_t w;
        std::memcpy(&w, p, sizeof w);
        crc = static_cast<uint32_t>(_mm_crc32_u64(crc, w));
    }
    for (; n > 0; --n, ++p) crc = _mm_crc32_u8(crc, *p);
    return ~crc;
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

#else

bool crc32c_folded_available() {
    return false;
}

uint32_t crc32c_folded(uint32_t crc, const void* data, size_t n) {
    return crc32c_portable(crc, data, n);
}

#endif

}  // namespace vtl
