// The header copies in page 0.
#pragma once

#include <cstdint>

namespace vtl {

struct Meta {
    uint64_t dictionary_digest = 0;
    // The commit that wrote this copy.  0 is the empty state of a file that
    // no commit has finished in; a copy of it is written (and synced) before
    // the first data page reaches the file.
    uint64_t sequence = 0;
    uint32_t page_count = 0;    // data pages 1..page_count
    uint64_t record_count = 0;  // live records in those pages
    uint32_t free_hint = 1;     // every page below it is full
    // Chosen at random when the file is made (or made anew over a damaged
    // header); binds the journal to this file.
    uint64_t identity = 0;
};

// Writes the 512-byte copy, checksum included.
void encode_meta(const Meta& meta, uint8_t* copy);

// What a 512-byte copy holds.  DAMAGED: it starts as a copy does but is not
// a whole one (torn, or changed); FOREIGN: not a copy at all.  The engine
// treats both alike; tools tell a damaged database from another file.
enum class MetaKind { VALID, ZERO, DAMAGED, FOREIGN };
MetaKind decode_meta(const uint8_t* copy, Meta* meta);

// Decodes both copies of page 0 and returns the one that is the header:
// the newer whole copy, copy 1 of two copies of one commit (after a first
// commit, or one over a damaged header, so that commits from the second on
// write copy sequence mod 2); -1 when neither is whole.
int decode_header_page(const uint8_t* page0, Meta copy[2], MetaKind kind[2]);

// A new identity for a file: random where the system offers randomness,
// mixed with the time and the address space so that two files made in the
// same instant still differ.
uint64_t fresh_identity();

}  // namespace vtl
