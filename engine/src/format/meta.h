// The header copies in page 0.
#pragma once

#include <cstddef>
#include <cstdint>

#include "format.h"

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
    // The format version the copy was read in (a commit writes
    // FORMAT_VERSION whatever this says).
    uint32_t version = FORMAT_VERSION;
};

// Writes the 512-byte copy, checksum included.
// The digest of a dictionary image, which a header records: a database
// opens only with the dictionary it was made with.
uint64_t dictionary_digest_of(const uint8_t* image, size_t size);

// Whether a header's numbers are possible (the bounds a copy is checked
// against when it is read); a header that is not is never written.
bool meta_possible(const Meta& m);
// A commit writes the current version; the tests forge copies of older ones.
void encode_meta(const Meta& meta, uint8_t* copy, uint32_t version = FORMAT_VERSION);

// What a 512-byte copy holds.  DAMAGED: it starts as a copy does but is not
// a whole one (torn, or changed); FOREIGN: not a copy at all; FIRST_FORMAT:
// a whole copy of the engine's first format (version 1, before the file
// identity: the checksum at 48 over bytes 0..47), whose numbers are
// decoded but which this engine does not open.
enum class MetaKind { VALID, ZERO, DAMAGED, FOREIGN, FIRST_FORMAT };
MetaKind decode_meta(const uint8_t* copy, Meta* meta);

// Decodes both copies of page 0 and returns the one that is the header:
// the newer whole copy, copy 1 of two copies of one commit (after a first
// commit, or one over a damaged header, so that commits from the second on
// write copy sequence mod 2); -1 when neither is whole.
int decode_header_page(const uint8_t* page0, Meta copy[2], MetaKind kind[2]);

// What a file is whose page 0 holds no whole copy, from the copies' kinds
// and the file's size.  NEVER_COMMITTED: a new file, or one whose first
// commit was cut before any data page reached it (copy 0 zero, no data
// page); the open makes it a new database.  The others are refused and
// left as they are: FIRST_FORMAT, a database of the engine's first format;
// DAMAGED, a file of this format whose copies are both lost (a copy that
// starts as one does, or both copies zero over data pages); FOREIGN, any
// other file.
enum class Headerless { NEVER_COMMITTED, FIRST_FORMAT, DAMAGED, FOREIGN };
Headerless classify_headerless(const MetaKind kind[2], uint64_t file_size);

// A new identity for a file: random where the system offers randomness,
// mixed with the time and the address space so that two files made in the
// same instant still differ.
uint64_t fresh_identity();

}  // namespace vtl
