/*
 * Hashes a byte range in one call, with no state kept between calls. The 64-bit hash is worked out
 * here by multiplying and rotating, while both 32-bit checksums pass straight to the CRC-32C code.
 */
#include "checksum.h"

#include "bytes.h"
#include "crc32c.h"

namespace vtl {
namespace {

constexpr uint64_t PRIME_1 = 0x9E3779B185EBCA87ull;
constexpr uint64_t PRIME_2 = 0xC2B2AE3D27D4EB4Full;
constexpr uint64_t PRIME_3 = 0x165667B19E3779F9ull;

// r must stay within 1 to 63: a shift by 64 is undefined.
inline uint64_t rotl(uint64_t v, int r) {
    return (v << r) | (v >> (64 - r));
}

inline uint64_t round_of(uint64_t acc, uint64_t word) {
    acc += word * PRIME_2;
    return rotl(acc, 31) * PRIME_1;
}

// Each step can be undone (the multipliers are odd), so different h never merge here.
inline uint64_t finish(uint64_t h) {
    h ^= h >> 33;
    h *= PRIME_2;
    h ^= h >> 29;
    h *= PRIME_3;
    h ^= h >> 32;
    return h;
}

}  // namespace

uint64_t checksum64(const void* data, size_t n, uint64_t seed) {
    const uint8_t* p = static_cast<const uint8_t*>(data);
    // Four independent lanes keep the multiplier busy: a page costs a few
    // hundred cycles, and only writing and reading pages pays for it.
    uint64_t lane[4] = {seed + PRIME_1 + PRIME_2, seed + PRIME_2, seed, seed - PRIME_1};
    size_t i = 0;
    for (; i + 32 <= n; i += 32) {
        for (int k = 0; k < 4; ++k) lane[k] = round_of(lane[k], load_u64(p + i + 8 * k));
    }
    // Below 32 bytes the lanes are still as seeded, so the seed counts even for empty input.
    uint64_t h = rotl(lane[0], 1) + rotl(lane[1], 7) + rotl(lane[2], 12) + rotl(lane[3], 18);
    h += static_cast<uint64_t>(n);
    // For n = 60, one 32-byte step leaves 28 bytes: three words, then four single bytes.
    for (; i + 8 <= n; i += 8) h = rotl(h ^ round_of(0, load_u64(p + i)), 27) * PRIME_1 + PRIME_3;
    for (; i < n; ++i) h = rotl(h ^ (p[i] * PRIME_3), 11) * PRIME_1;
    return finish(h);
}

uint32_t checksum32(const void* data, size_t n, uint32_t seed) {
    return crc32c_seeded(seed, data, n);
}

uint32_t checksum32_past_first_word(const uint8_t* block, uint32_t seed) {
    return crc32c_seeded_1024(seed, block);
}

}  // namespace vtl
