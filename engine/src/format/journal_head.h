// A rollback journal's bytes: its head, which file and committed state it
// restores, and its entries (journal_head.cpp).  The engine's open and the inspection tool
// both decide through these what a journal is and what it restores.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "meta.h"

namespace vtl {

struct JournalHead {
    uint64_t identity = 0;    // the file it belongs to
    uint64_t sequence = 0;    // the commit whose pages it holds
    uint64_t page_count = 0;  // that commit's data page count
};

// The journal's head for the committed state `state`, and the checksum of
// an entry's image: what binds a journal to one file and one commit.
void encode_journal_head(const Meta& state, uint8_t* head);
uint64_t journal_entry_checksum(const uint8_t* image, uint32_t page, const Meta& state);

// Decodes the first `size` bytes of a journal: false when they are too
// short or not a whole head (torn, or not a journal's).
bool decode_journal_head(const uint8_t* bytes, size_t size, JournalHead* head);

// What a journal is to a file whose committed state is `committed`.
enum class JournalKind {
    HOT,      // restores the committed state
    STALE,    // this file's, of an older commit
    FOREIGN,  // whole, but of another file or of a state this file does not have
    TORN,     // no whole head: it was never synced
};
JournalKind journal_kind(const Meta& committed, const uint8_t* head, size_t got);

// The entries worth reading in a hot journal of `size` bytes (at most one
// per committed page); *whole is cleared when the size is not one a whole
// journal has (a torn last entry, or more entries than pages).
uint64_t journal_entries(const Meta& committed, uint64_t size, bool* whole);

// Checks one entry of a hot journal of `committed` on its own: true, with
// *page set, when it names a committed page and its image matches its
// checksum.  The image follows the entry head.
bool decode_journal_entry(const uint8_t* entry, const Meta& committed, uint32_t* page);

// The names a journal that could not be applied whole is kept under:
// n = 1 .. KEPT_ASIDE_NAMES.
// A kept-aside copy is made through reads and writes of the journal's data,
// its holes kept as holes; a journal holding more data than any this file
// could have made, and JOURNAL_ASIDE_SLACK more, is left where it is, as it
// is when every name is taken.  A copy in progress has a name of its own,
// "<journal>-copy-<16 hex digits>", never one of the kept-aside names.
constexpr int KEPT_ASIDE_NAMES = 9;
constexpr uint64_t JOURNAL_ASIDE_SLACK = uint64_t{64} << 20;
std::string kept_aside_name(const std::string& journal_path, int n);

}  // namespace vtl
