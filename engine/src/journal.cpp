// The rollback journal: the original images of committed pages, written and
// synced before those pages are overwritten in the database file.
#include <cstring>

#include "bytes.h"
#include "checksum.h"
#include "format.h"
#include "journal_head.h"
#include "pager_internal.h"

namespace vtl {
namespace {

// Byte offsets of the head's 8-byte fields. The checksum covers the bytes in front of it, 0 to 23,
// so a field added behind it would go unchecked.
constexpr size_t HEAD_MAGIC_AT = 0;
constexpr size_t HEAD_SEQUENCE_AT = 8;
constexpr size_t HEAD_PAGE_COUNT_AT = 16;
constexpr size_t HEAD_CHECKSUM_AT = 24;
constexpr uint64_t HEAD_SEED = 0x6A726E6C;

// The seed ties an image to its page and commit: sequence 5 and page 3 give 0x500000003. An entry
// moved to another page number, or left from a neighbouring commit, therefore fails to verify. The
// shift keeps only the low 32 bits of the sequence.
uint64_t entry_checksum(const uint8_t* image, uint32_t page, uint64_t sequence) {
    return checksum64(image, PAGE_SIZE, (sequence << 32) ^ page);
}

// Creates the journal of this session: its head names the committed state
// that the journal restores.
vtl_status start_journal(Pager& pager) {
    vtl_status status = pager.fs->open(pager.journal_path, true, &pager.journal);
    // Set before the status is looked at, since a failed open may still have left a file behind.
    pager.journal_may_exist = true;
    // Drops whatever an earlier journal held, so that no old entries follow the new head.
    if (status == VTL_OK) status = pager.journal->truncate(0);
    if (status != VTL_OK) return status;
    uint8_t head[JOURNAL_HEAD_SIZE] = {};
    store_u64(head + HEAD_MAGIC_AT, JOURNAL_MAGIC);
    store_u64(head + HEAD_SEQUENCE_AT, pager.committed.sequence);
    store_u64(head + HEAD_PAGE_COUNT_AT, pager.committed.page_count);
    store_u64(head + HEAD_CHECKSUM_AT, checksum64(head, HEAD_CHECKSUM_AT, HEAD_SEED));
    status = pager.journal->write_at(0, head, sizeof head);
    if (status != VTL_OK) return status;
    pager.journal_end = JOURNAL_HEAD_SIZE;
    // The head is only written here; journal_sync makes it durable.
    pager.journal_unsynced = true;
    return VTL_OK;
}

// Reads the head of the journal beside the database, if there is one:
// *ours is set when it is whole and names `sequence` and `page_count`.
vtl_status journal_names(Pager& pager, uint64_t sequence, uint64_t page_count, bool* exists,
                         bool* ours) {
    *ours = false;
    vtl_status status = pager.fs->exists(pager.journal_path, exists);
    if (status != VTL_OK || !*exists) return status;
    std::unique_ptr<File> journal;
    status = pager.fs->open(pager.journal_path, false, &journal);
    if (status != VTL_OK) return status;
    uint8_t head[JOURNAL_HEAD_SIZE];
    size_t got = 0;
    // A short read is not an error: `got` goes to the decoder, which turns the head down, and
    // *ours stays false.
    status = journal->read_at(0, head, sizeof head, &got);
    if (status != VTL_OK) return status;
    JournalHead named;
    *ours = decode_journal_head(head, got, &named) && named.sequence == sequence &&
            named.page_count == page_count;
    return VTL_OK;
}

}  // namespace

// The size test comes first, so a short buffer is never read past its end. *head is filled only
// when the magic and the checksum both match.
bool decode_journal_head(const uint8_t* bytes, size_t size, JournalHead* head) {
    if (size < JOURNAL_HEAD_SIZE || load_u64(bytes + HEAD_MAGIC_AT) != JOURNAL_MAGIC ||
        load_u64(bytes + HEAD_CHECKSUM_AT) != checksum64(bytes, HEAD_CHECKSUM_AT, HEAD_SEED)) {
        return false;
    }
    head->sequence = load_u64(bytes + HEAD_SEQUENCE_AT);
    head->page_count = load_u64(bytes + HEAD_PAGE_COUNT_AT);
    return true;
}

// The caller must supply all JOURNAL_ENTRY_SIZE bytes. With a page count of 10, only numbers 1 to
// 10 pass; 0 is the header's page and is never journalled. *page is set only on success.
bool decode_journal_entry(const uint8_t* entry, const JournalHead& head, uint32_t* page) {
    const uint64_t number = load_u64(entry);
    // Checked while still 64 bits wide: 0x100000001 would otherwise narrow to page 1.
    if (number == 0 || number > head.page_count || number > MAX_PAGES) return false;
    const uint32_t p = static_cast<uint32_t>(number);
    if (load_u64(entry + 8) != entry_checksum(entry + JOURNAL_ENTRY_HEAD_SIZE, p, head.sequence))
        return false;
    *page = p;
    return true;
}

// Leaves a synced journal even when there are no originals to save. If the committed state is
// sequence 0 with no pages, its head is the one journal_of_first_commit looks for.
vtl_status journal_mark_first_commit(Pager& pager) {
    if (!pager.journal) {
        const vtl_status status = start_journal(pager);
        if (status != VTL_OK) return status;
    }
    return journal_sync(pager);
}

vtl_status journal_of_first_commit(Pager& pager, bool* found) {
    bool exists = false;
    return journal_names(pager, 0, 0, &exists, found);
}

// Reads the originals from the database file, so it must run before those pages are overwritten.
// It does not sync: journal_sync has to succeed before the overwriting starts. Entries are
// gathered in pager.staging, which roll_back uses too, so nothing else may be kept there
// meanwhile.
vtl_status journal_originals(Pager& pager, const std::vector<uint32_t>& pages) {
    if (pages.empty()) return VTL_OK;
    if (!pager.journal) {
        const vtl_status status = start_journal(pager);
        if (status != VTL_OK) return status;
    }
    uint8_t* batch = pager.staging.get();
    uint32_t staged = 0;
    auto write_batch = [&]() -> vtl_status {
        if (staged == 0) return VTL_OK;
        const vtl_status status =
            pager.journal->write_at(pager.journal_end, batch, staged * JOURNAL_ENTRY_SIZE);
        if (status != VTL_OK) return status;
        pager.journal_end += staged * JOURNAL_ENTRY_SIZE;
        pager.journal_unsynced = true;
        staged = 0;
        return VTL_OK;
    };
    for (uint32_t page : pages) {
        // Pages past the committed count have no original, and roll_back cuts them off. A page
        // already journalled is skipped because the file may hold its new image by now; this also
        // drops duplicates within `pages`.
        if (page > pager.committed.page_count || pager.journalled.test(page)) continue;
        uint8_t* entry = batch + staged * JOURNAL_ENTRY_SIZE;
        uint8_t* image = entry + JOURNAL_ENTRY_HEAD_SIZE;
        size_t got = 0;
        const vtl_status status = pager.file->read_at(page_offset(page), image, PAGE_SIZE, &got);
        if (status != VTL_OK) return status;
        // A short file keeps what it had: restoring zeros is no worse.
        std::memset(image + got, 0, PAGE_SIZE - got);
        // The entry's head is filled in last, because the checksum must cover the image with its
        // zeroed tail.
        store_u64(entry, page);
        store_u64(entry + 8, entry_checksum(image, page, pager.committed.sequence));
        pager.journalled.set(page);
        // The division rounds down to whole entries. An entry is a page plus its head, so fewer
        // than STAGING_PAGES of them fit.
        if (++staged == STAGING_PAGES * PAGE_SIZE / JOURNAL_ENTRY_SIZE) {
            const vtl_status written = write_batch();
            if (written != VTL_OK) return written;
        }
    }
    // Writes the last, partly filled batch; when every page was skipped there is nothing staged
    // and this is VTL_OK.
    return write_batch();
}

vtl_status journal_sync(Pager& pager) {
    if (!pager.journal || !pager.journal_unsynced) return VTL_OK;
    vtl_status status = pager.journal->sync();
    // The journal's name must survive a power loss too.
    if (status == VTL_OK && !pager.journal_dir_synced)
        status = pager.fs->sync_dir(pager.journal_path);
    // Both flags change only after every sync has succeeded, so a call after a failure syncs
    // again.
    if (status != VTL_OK) return status;
    pager.journal_dir_synced = true;
    pager.journal_unsynced = false;
    return VTL_OK;
}

// Brings the file back to pager.committed, which must therefore be set before the call. The
// journal is removed last, so an interruption leaves it in place and the next run writes the same
// images again with the same result.
vtl_status roll_back(Pager& pager) {
    pager.journal.reset();
    bool exists = false;
    // Only a journal of the committed state restores anything; any other is
    // left over from a session that committed.
    bool ours = false;
    vtl_status status =
        journal_names(pager, pager.committed.sequence, pager.committed.page_count, &exists, &ours);
    if (status != VTL_OK) return status;
    if (exists) {
        std::unique_ptr<File> journal;
        status = pager.fs->open(pager.journal_path, false, &journal);
        if (status != VTL_OK) return status;
        size_t got = 0;
        if (ours) {
            uint8_t* entry = pager.staging.get();
            uint64_t at = JOURNAL_HEAD_SIZE;
            bool restored = false;
            for (;;) {
                status = journal->read_at(at, entry, JOURNAL_ENTRY_SIZE, &got);
                if (status != VTL_OK) return status;
                if (got != JOURNAL_ENTRY_SIZE) break;
                // A torn tail was never synced, so its pages were never
                // overwritten: the entries end there.
                uint32_t page = 0;
                // The head is rebuilt from the committed state, which `ours` has shown to be equal
                // to the journal's own.
                if (!decode_journal_entry(
                        entry, {pager.committed.sequence, pager.committed.page_count}, &page)) {
                    break;
                }
                status = pager.file->write_at(page_offset(page), entry + JOURNAL_ENTRY_HEAD_SIZE,
                                              PAGE_SIZE);
                if (status != VTL_OK) return status;
                restored = true;
                at += JOURNAL_ENTRY_SIZE;
            }
            // Cuts the pages appended after the commit, even when no entry was restored: with 10
            // committed pages, everything from page 11 on goes.
            status = pager.file->truncate(page_offset(pager.committed.page_count + 1));
            // The restored pages must be on disk before the journal is removed; otherwise a power
            // loss could take both the new pages' originals and their only copy.
            if (status == VTL_OK && restored) status = pager.file->sync();
            if (status != VTL_OK) return status;
        }
        journal.reset();
        // Reached for a left-over journal as well, which is removed without touching the database
        // file.
        status = pager.fs->remove(pager.journal_path);
        if (status != VTL_OK) return status;
    }
    pager.journal_may_exist = false;
    return VTL_OK;
}

}  // namespace vtl
