// The head of a rollback journal: which committed state its entries restore.
#pragma once

#include <cstddef>
#include <cstdint>

namespace vtl {

struct JournalHead {
    uint64_t sequence = 0;    // the commit whose pages the journal holds
    uint64_t page_count = 0;  // that commit's data page count
};

// Decodes the first `size` bytes of a journal: false when they are too
// short or not a whole head.
bool decode_journal_head(const uint8_t* bytes, size_t size, JournalHead* head);

// Checks one whole entry of the journal that `head` describes: true, with
// *page set, when its image is that of a committed page; the first entry
// that fails ends the journal (a torn tail was never synced).
bool decode_journal_entry(const uint8_t* entry, const JournalHead& head, uint32_t* page);

}  // namespace vtl
