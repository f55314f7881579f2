// Checksums of pages, header copies, journal entries and the dictionary.
#pragma once

#include <cstddef>
#include <cstdint>

namespace vtl {

// A 64-bit hash of n bytes, seeded so that equal bytes in different places
// (another page number, another journal) hash differently.  Not
// cryptographic: it finds torn writes, bit flips and misplaced blocks.
uint64_t checksum64(const void* data, size_t n, uint64_t seed);

// The data page's checksum: the CRC-32C of `seed` as four little-endian
// bytes followed by the n bytes.  It finds every burst of up to 32 flipped
// bits, and the seed a page written in another place.  Every page read
// pays for it, so it takes the processor's crc32 instruction when there is
// one (crc32c.h).
uint32_t checksum32(const void* data, size_t n, uint32_t seed);
// checksum32(block + 4, 1020, seed) of a 1,024-byte block, in one pass.
uint32_t checksum32_past_first_word(const uint8_t* block, uint32_t seed);

}  // namespace vtl
