// CRC-32C from a table (eight bytes a step), and the choice between it,
// the crc32 instruction (crc32c_hardware.cpp) and folding
// (crc32c_folded.cpp).
#include "crc32c.h"

#include <array>
#include <atomic>

#include "bytes.h"

namespace vtl {
namespace {

constexpr uint32_t POLYNOMIAL = 0x82F63B78u;  // reflected

// table[k][b]: the register after byte b followed by k zero bytes, so that
// eight bytes are folded in with eight independent lookups.
using Tables = std::array<std::array<uint32_t, 256>, 8>;

constexpr Tables make_tables() {
    Tables t{};
    for (uint32_t b = 0; b < 256; ++b) {
        uint32_t c = b;
        for (int bit = 0; bit < 8; ++bit) c = (c >> 1) ^ (POLYNOMIAL & (0u - (c & 1)));
        t[0][b] = c;
    }
    for (size_t k = 1; k < t.size(); ++k) {
        for (uint32_t b = 0; b < 256; ++b) t[k][b] = (t[k - 1][b] >> 8) ^ t[0][t[k - 1][b] & 0xFF];
    }
    return t;
}

constexpr Tables TABLES = make_tables();

std::atomic<bool> portable_forced{false};

}  // namespace

uint32_t crc32c_portable(uint32_t crc, const void* data, size_t n) {
    const uint8_t* p = static_cast<const uint8_t*>(data);
    const Tables& t = TABLES;
    crc = ~crc;
    for (; n >= 8; n -= 8, p += 8) {
        const uint32_t lo = load_u32(p) ^ crc;
        const uint32_t hi = load_u32(p + 4);
        crc = t[7][lo & 0xFF] ^ t[6][(lo >> 8) & 0xFF] ^ t[5][(lo >> 16) & 0xFF] ^ t[4][lo >> 24] ^
              t[3][hi & 0xFF] ^ t[2][(hi >> 8) & 0xFF] ^ t[1][(hi >> 16) & 0xFF] ^ t[0][hi >> 24];
    }
    for (; n > 0; --n, ++p) crc = (crc >> 8) ^ t[0][(crc ^ *p) & 0xFF];
    return ~crc;
}

namespace {

using Way = uint32_t (*)(uint32_t, const void*, size_t);

Way fastest_way() {
    if (crc32c_folded_available()) return crc32c_folded;
    if (crc32c_hardware_available()) return crc32c_hardware;
    return crc32c_portable;
}

// The way this processor takes, chosen once.
Way chosen_way() {
    static const Way way = fastest_way();
    return way;
}

}  // namespace

uint32_t crc32c_extend(uint32_t crc, const void* data, size_t n) {
    if (portable_forced.load(std::memory_order_relaxed)) return crc32c_portable(crc, data, n);
    return chosen_way()(crc, data, n);
}

uint32_t crc32c_seeded(uint32_t seed, const void* data, size_t n) {
    uint8_t seed_bytes[4];
    store_u32(seed_bytes, seed);
    return crc32c_extend(crc32c_extend(0, seed_bytes, sizeof seed_bytes), data, n);
}

uint32_t crc32c_seeded_1024(uint32_t seed, const void* block) {
    if (chosen_way() == crc32c_folded && !portable_forced.load(std::memory_order_relaxed)) {
        return crc32c_folded_seeded_1024(seed, block);
    }
    return crc32c_seeded(seed, static_cast<const uint8_t*>(block) + 4, 1020);
}

void force_portable_crc32c(bool on) {
    portable_forced.store(on, std::memory_order_relaxed);
}

}  // namespace vtl
