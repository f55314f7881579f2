// CRC-32C (the Castagnoli polynomial, reflected 0x82F63B78, register
// starting at and finished with all ones): the page checksum.  x86-64
// processors with AVX-512 and VPCLMULQDQ fold 256 bytes a step with
// carry-less multiplies; others with SSE4.2 take the crc32 instruction, in
// 32-bit mode too; elsewhere a table gives the same values.
#pragma once

#include <cstddef>
#include <cstdint>

namespace vtl {

// The CRC-32C of the bytes already covered by `crc` followed by `n` bytes
// at `data`: crc32c_extend(0, "123456789", 9) is 0xE3069283, and extending
// the CRC of A by B gives the CRC of A followed by B.  Takes the fastest
// way the processor has, chosen once.
uint32_t crc32c_extend(uint32_t crc, const void* data, size_t n);

// The CRC-32C of `seed` as four little-endian bytes followed by `n` bytes
// at `data`.
uint32_t crc32c_seeded(uint32_t seed, const void* data, size_t n);

// The CRC-32C of `seed` as four little-endian bytes followed by bytes
// 4..1023 of the 1,024-byte `block`: what crc32c_seeded gives for those
// bytes, in one pass of whole registers where the processor folds (a data
// page, whose first four bytes hold the checksum itself).
uint32_t crc32c_seeded_1024(uint32_t seed, const void* block);

// The three ways, for tests that hold them against each other.
uint32_t crc32c_portable(uint32_t crc, const void* data, size_t n);
bool crc32c_hardware_available();
// Only when crc32c_hardware_available().
uint32_t crc32c_hardware(uint32_t crc, const void* data, size_t n);
// Folding with carry-less multiplies (crc32c_folded.cpp); only when
// crc32c_folded_available().
bool crc32c_folded_available();
uint32_t crc32c_folded(uint32_t crc, const void* data, size_t n);
// The CRC-32C of `seed` as four little-endian bytes followed by bytes
// 4..1023 of the 1,024-byte `block`, in one pass; only when
// crc32c_folded_available().
uint32_t crc32c_folded_seeded_1024(uint32_t seed, const void* block);

// Makes crc32c_extend take the table even on a processor with the
// instruction, so that tests cover both ways in one process.
void force_portable_crc32c(bool on);

}  // namespace vtl
