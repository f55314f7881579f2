// Checksums of pages, header copies, journal entries and the dictionary.
#pragma once

#include <cstddef>
#include <cstdint>

namespace vtl {

// A 64-bit hash of n bytes, seeded so that equal bytes in different places
// (another page number, another journal) hash differently.  Not
// cryptographic: it finds torn writes, bit flips and misplaced blocks.
uint64_t checksum64(const void* data, size_t n, uint64_t seed);

// The 64-bit hash folded to 32 bits, for the page header.
inline uint32_t checksum32(const void* data, size_t n, uint64_t seed) {
    const uint64_t h = checksum64(data, n, seed);
    return static_cast<uint32_t>(h ^ (h >> 32));
}

}  // namespace vtl
