// The header copies in page 0.
#pragma once

#include <cstdint>

namespace vtl {

struct Meta {
    uint64_t dictionary_digest = 0;
    uint64_t sequence = 0;      // the commit that wrote this copy; 0: never committed
    uint32_t page_count = 0;    // data pages 1..page_count
    uint64_t record_count = 0;  // live records in those pages
    uint32_t free_hint = 1;     // every page below it is full
};

// Writes the 512-byte copy, checksum included.
void encode_meta(const Meta& meta, uint8_t* copy);

// What a 512-byte copy holds.  DAMAGED: it starts as a copy does but is not
// a whole one (torn, or changed); FOREIGN: not a copy at all.  The engine
// treats both alike; tools tell a damaged database from another file.
enum class MetaKind { VALID, ZERO, DAMAGED, FOREIGN };
MetaKind decode_meta(const uint8_t* copy, Meta* meta);

}  // namespace vtl
