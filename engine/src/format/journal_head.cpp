// The rollback journal's bytes: its head (which file and committed state
// it restores) and its entries, encoded and decoded; the journal's I/O is
// the pager's (pager/journal.cpp).
#include "journal_head.h"

#include <cstring>
#include <string>

#include "bytes.h"
#include "checksum.h"
#include "format.h"

namespace vtl {
namespace {

// Encodes and checks the bytes that tie a rollback journal to one file and one commit. A reader
// first classifies the head against the committed header, then bounds the entry count by the
// journal's size, then verifies entries one at a time. Nothing here does I/O or keeps state:
// callers pass in the bytes and the committed state.
constexpr size_t HEAD_MAGIC_AT = 0;
constexpr size_t HEAD_IDENTITY_AT = 8;
constexpr size_t HEAD_SEQUENCE_AT = 16;
constexpr size_t HEAD_PAGE_COUNT_AT = 24;
constexpr size_t HEAD_CHECKSUM_AT = 32;
constexpr uint64_t HEAD_SEED = 0x6A726E6C;

uint64_t entry_seed(uint64_t identity, uint64_t sequence, uint32_t page) {
    // The multiplication keeps sequence and page from cancelling out: with a plain XOR, sequence 4
    // with page 5 would seed like sequence 5 with page 4.
    return identity ^ (sequence * 0x9E3779B97F4A7C15ull) ^ page;
}

}  // namespace

bool decode_journal_head(const uint8_t* bytes, size_t size, JournalHead* head) {
    // The size test comes first, so a short buffer is never read past its end; on failure *head
    // stays untouched.
    if (size < JOURNAL_HEAD_SIZE || load_u64(bytes + HEAD_MAGIC_AT) != JOURNAL_MAGIC ||
        load_u64(bytes + HEAD_CHECKSUM_AT) != checksum64(bytes, HEAD_CHECKSUM_AT, HEAD_SEED)) {
        return false;
    }
    head->identity = load_u64(bytes + HEAD_IDENTITY_AT);
    head->sequence = load_u64(bytes + HEAD_SEQUENCE_AT);
    head->page_count = load_u64(bytes + HEAD_PAGE_COUNT_AT);
    return true;
}

JournalKind journal_kind(const Meta& committed, const uint8_t* head, size_t got) {
    JournalHead named;
    if (!decode_journal_head(head, got, &named)) return JournalKind::TORN;
    // Identity goes before sequence, since sequences compare only within one file.
    if (named.identity != committed.identity) return JournalKind::FOREIGN;
    if (named.sequence < committed.sequence) return JournalKind::STALE;
    const bool same =
        named.sequence == committed.sequence && named.page_count == committed.page_count;
    return same ? JournalKind::HOT : JournalKind::FOREIGN;
}

uint64_t journal_entries(const Meta& committed, uint64_t size, bool* whole) {
    if (size < JOURNAL_HEAD_SIZE) {
        *whole = false;
        return 0;
    }
    const uint64_t body = size - JOURNAL_HEAD_SIZE;
    // For example, 2,620 bytes leave a body of 2,580: two entries of 1,040 and a torn 500, so 2 is
    // returned and *whole cleared. It is never set to true here; the caller does that first.
    if (body % JOURNAL_ENTRY_SIZE != 0) *whole = false;  // a torn last entry
    const uint64_t entries = body / JOURNAL_ENTRY_SIZE;
    if (entries > committed.page_count) {
        *whole = false;
        return committed.page_count;
    }
    return entries;
}

bool decode_journal_entry(const uint8_t* entry, const Meta& committed, uint32_t* page) {
    const uint64_t number = load_u64(entry);
    // Tested in 64 bits before narrowing, or 0x100000001 would pass as page 1.
    if (number == 0 || number > committed.page_count) return false;
    const uint32_t p = static_cast<uint32_t>(number);
    if (load_u64(entry + 8) !=
        journal_entry_checksum(entry + JOURNAL_ENTRY_HEAD_SIZE, p, committed))
        return false;
    *page = p;
    return true;
}

std::string kept_aside_name(const std::string& journal_path, int n) {
    // The first name has no number: "-bad", then "-bad2", "-bad3".
    return journal_path + "-bad" + (n == 1 ? "" : std::to_string(n));
}

uint64_t journal_entry_checksum(const uint8_t* image, uint32_t page, const Meta& state) {
    return checksum64(image, PAGE_SIZE, entry_seed(state.identity, state.sequence, page));
}

void encode_journal_head(const Meta& state, uint8_t* head) {
    std::memset(head, 0, JOURNAL_HEAD_SIZE);
    store_u64(head + HEAD_MAGIC_AT, JOURNAL_MAGIC);
    store_u64(head + HEAD_IDENTITY_AT, state.identity);
    store_u64(head + HEAD_SEQUENCE_AT, state.sequence);
    store_u64(head + HEAD_PAGE_COUNT_AT, state.page_count);
    // Computed last, as it covers the 32 bytes stored above.
    store_u64(head + HEAD_CHECKSUM_AT, checksum64(head, HEAD_CHECKSUM_AT, HEAD_SEED));
}

}  // namespace vtl
