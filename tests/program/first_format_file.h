// A database file of the engine's first format (format 1, before the file
// identity), written here from that format's layout alone, so that the
// fixture stays what the first engine wrote whatever the current code
// becomes: page 0 holds two header copies (magic "VTLVTDB1", version 1,
// page size, dictionary digest, sequence, data page count, free hint,
// record count, then the checksum of bytes 0..47 at 48); each data page
// has the 64-bit hash of bytes 4..1023 seeded with its page number, folded
// to 32 bits, then the stamp, the bitmap and 63 slots of 16 bytes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace first_format {

constexpr uint32_t PAGE_SIZE = 1024;
constexpr uint32_t SLOTS_PER_PAGE = 63;

inline void store(uint8_t* at, uint64_t value, int bytes) {
    for (int i = 0; i < bytes; ++i) at[i] = static_cast<uint8_t>(value >> (8 * i));
}
inline uint64_t load_u64(const uint8_t* at) {
    uint64_t value = 0;
    for (int i = 7; i >= 0; --i) value = value << 8 | at[i];
    return value;
}

inline uint64_t rotl(uint64_t v, int r) {
    return (v << r) | (v >> (64 - r));
}

// The engine's 64-bit hash, as the first format used it.
inline uint64_t hash64(const uint8_t* p, size_t n, uint64_t seed) {
    constexpr uint64_t P1 = 0x9E3779B185EBCA87ull;
    constexpr uint64_t P2 = 0xC2B2AE3D27D4EB4Full;
    constexpr uint64_t P3 = 0x165667B19E3779F9ull;
    auto round_of = [](uint64_t acc, uint64_t word) { return rotl(acc + word * P2, 31) * P1; };
    uint64_t lane[4] = {seed + P1 + P2, seed + P2, seed, seed - P1};
    size_t i = 0;
    for (; i + 32 <= n; i += 32) {
        for (int k = 0; k < 4; ++k) lane[k] = round_of(lane[k], load_u64(p + i + 8 * k));
    }
    uint64_t h = rotl(lane[0], 1) + rotl(lane[1], 7) + rotl(lane[2], 12) + rotl(lane[3], 18);
    h += static_cast<uint64_t>(n);
    for (; i + 8 <= n; i += 8) h = rotl(h ^ round_of(0, load_u64(p + i)), 27) * P1 + P3;
    for (; i < n; ++i) h = rotl(h ^ (p[i] * P3), 11) * P1;
    h ^= h >> 33;
    h *= P2;
    h ^= h >> 29;
    h *= P3;
    h ^= h >> 32;
    return h;
}

// The digest a file records of the dictionary image it was made with.
inline uint64_t dictionary_digest(const uint8_t* image, size_t length) {
    return hash64(image, length, 0x64696374);
}

inline void write_copy(uint8_t* copy, uint64_t digest, uint64_t sequence, uint32_t pages,
                       uint32_t free_hint, uint64_t records) {
    store(copy, 0x31424454564C5456ull, 8);  // "VTLVTDB1"
    store(copy + 8, 1, 4);
    store(copy + 12, PAGE_SIZE, 4);
    store(copy + 16, digest, 8);
    store(copy + 24, sequence, 8);
    store(copy + 32, pages, 4);
    store(copy + 36, free_hint, 4);
    store(copy + 40, records, 8);
    store(copy + 48, hash64(copy, 48, 0x6D657461), 8);
}

// `records` records of record type 10000 whose int_col is `value`, left by
// two commits (copy 0 holds sequence 2, copy 1 the first commit's header),
// every page stamped by the first commit and the last one partly full.
inline std::vector<uint8_t> database(uint64_t digest, uint32_t records, int32_t value) {
    const uint32_t pages = (records + SLOTS_PER_PAGE - 1) / SLOTS_PER_PAGE;
    std::vector<uint8_t> file(size_t{PAGE_SIZE} * (pages + 1), 0);
    const uint32_t free_hint = records % SLOTS_PER_PAGE == 0 ? pages + 1 : pages;
    write_copy(file.data(), digest, 2, pages, free_hint, records);
    write_copy(file.data() + PAGE_SIZE / 2, digest, 1, pages, free_hint, records);
    for (uint32_t page = 1; page <= pages; ++page) {
        uint8_t* image = file.data() + size_t{PAGE_SIZE} * page;
        const uint32_t first = (page - 1) * SLOTS_PER_PAGE;
        const uint32_t here = records - first < SLOTS_PER_PAGE ? records - first : SLOTS_PER_PAGE;
        uint64_t bitmap = 0;
        for (uint32_t slot = 0; slot < here; ++slot) {
            uint8_t* s = image + 16 + 16 * slot;
            store(s, 10000, 2);
            s[2] = 1;
            store(s + 10, static_cast<uint32_t>(value), 4);
            bitmap |= uint64_t{1} << slot;
        }
        store(image + 4, 1, 4);
        store(image + 8, bitmap, 8);
        const uint64_t h = hash64(image + 4, PAGE_SIZE - 4, page);
        store(image, static_cast<uint32_t>(h ^ (h >> 32)), 4);
    }
    return file;
}

}  // namespace first_format
