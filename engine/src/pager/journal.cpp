// The rollback journal of the second format (the original images of
// committed pages, written and synced before those pages were overwritten)
// as the open settles it, and what the journal's name gives the log too:
// keeping aside, holding, removing only what was read.
#include <algorithm>
#include <cstring>
#include <string>

#include "bytes.h"
#include "checksum.h"
#include "format.h"
#include "journal_head.h"
#include "journal_scan.h"
#include "page.h"
#include "pager_internal.h"

namespace vtl {
namespace {

// Writes back every entry that verifies (read_journal_entries), then cuts
// the file to the committed size and syncs it when anything changed.
vtl_status apply_entries(PagerState& pager, File& journal, uint64_t size, bool* whole) {
    const Meta& c = pager.committed;
    bool restored = false;
    FileBytes bytes(journal);
    const auto write_back = [&](uint32_t page, uint64_t, const uint8_t* image) {
        restored = true;
        return pager.file->write_at(page_offset(page), image, PAGE_SIZE);
    };
    vtl_status status =
        read_journal_entries(bytes, size, c, pager.staging.get(), write_back, whole);
    if (status != VTL_OK) return status;
    uint64_t file_size = 0;
    status = pager.file->size(&file_size);
    if (status != VTL_OK) return status;
    const uint64_t committed_size = page_offset(c.page_count + 1);
    if (file_size > committed_size) {
        status = pager.file->truncate(committed_size);
        if (status != VTL_OK) return status;
        restored = true;
    }
    return restored ? pager.file->sync() : VTL_OK;
}

// Whether a committed page fails its checks: damaged, cut off, or written
// by a session that did not commit (stamped later than the committed
// sequence).  An entry that failed in a torn tail leaves none: its batch was
// never synced, so its pages were never overwritten.
vtl_status pages_lost(PagerState& pager, bool* lost) {
    *lost = false;
    const uint32_t n = pager.committed.page_count;
    uint8_t* images = pager.staging.get();
    for (uint64_t first = 1; first <= n; first += STAGING_PAGES) {
        const uint32_t run =
            static_cast<uint32_t>(std::min<uint64_t>(STAGING_PAGES, n - first + 1));
        size_t got = 0;
        const vtl_status status = pager.file->read_at(page_offset(static_cast<uint32_t>(first)),
                                                      images, size_t{run} * PAGE_SIZE, &got);
        if (status != VTL_OK) return status;
        if (got != size_t{run} * PAGE_SIZE) {
            *lost = true;
            return VTL_OK;
        }
        for (uint32_t k = 0; k < run; ++k) {
            const uint32_t page = static_cast<uint32_t>(first) + k;
            if (verify_page(images + size_t{k} * PAGE_SIZE, page,
                            static_cast<uint32_t>(pager.committed.sequence)) != VTL_OK) {
                *lost = true;
                return VTL_OK;
            }
        }
    }
    return VTL_OK;
}

// Copies the first `size` bytes of a journal into `copy`, run of data by
// run of data: holes stay holes and cost nothing.  `*too_large` is set, and
// the copy stops, once more than `most` bytes of data would be copied.
vtl_status copy_data(PagerState& pager, File& from, File& copy, uint64_t size, uint64_t most,
                     bool* too_large) {
    *too_large = false;
    uint8_t* chunk = pager.staging.get();
    const uint64_t chunk_size = uint64_t{STAGING_PAGES} * PAGE_SIZE;
    uint64_t copied = 0;
    for (uint64_t at = 0; at < size;) {
        uint64_t data = 0;
        uint64_t hole = 0;
        vtl_status status = from.next_data(at, &data, &hole);
        if (status != VTL_OK) return status;
        if (data >= size || hole <= data) break;
        hole = std::min(hole, size);
        copied += hole - data;
        if (copied > most) {
            *too_large = true;
            return VTL_OK;
        }
        for (at = data; at < hole;) {
            const size_t want = static_cast<size_t>(std::min(chunk_size, hole - at));
            size_t got = 0;
            status = from.read_at(at, chunk, want, &got);
            if (status == VTL_OK && got > 0) status = copy.write_at(at, chunk, got);
            if (status != VTL_OK) return status;
            if (got < want) return copy.truncate(size);  // the journal got shorter
            at += got;
        }
    }
    return copy.truncate(size);  // a hole at the end, or nothing at all
}

// A new file under a name of its own beside the journal, for a copy that
// only a finished, synced copy leaves: a crash or a failure leaves no
// kept-aside name holding part of a journal.
vtl_status create_copy(PagerState& pager, std::string* name, std::unique_ptr<File>* copy) {
    static constexpr char HEX[] = "0123456789abcdef";
    for (int round = 0; round < 3; ++round) {
        uint64_t tag = fresh_identity();
        std::string suffix(16, '0');
        for (char& c : suffix) {
            c = HEX[tag & 15];
            tag >>= 4;
        }
        *name = pager.journal_path + "-copy-" + suffix;
        bool taken = false;
        const vtl_status status = pager.fs->create_new(*name, copy, &taken);
        if (status != VTL_OK || !taken) return status;
    }
    return VTL_ACCESS_DENIED;
}

}  // namespace

// Removes the journal's name only while it still names the journal that
// was read: whatever was put there since is not the engine's to remove.
vtl_status remove_journal(PagerState& pager, File& journal) {
    FileIdentity read;
    FileIdentity named;
    bool found = false;
    vtl_status status = journal.identify(&read);
    if (status == VTL_OK) status = pager.fs->identify(pager.journal_path, &named, &found);
    if (status != VTL_OK || !found || named != read) return status;
    return pager.fs->remove(pager.journal_path);
}

// Keeps the journal under the first free kept-aside name, then removes it:
// a copy under a name of its own, synced, is moved to a free name in one
// step that never replaces what holds it, and the move made durable; a copy
// that fails or finds no name is removed.  With every name taken, or more
// data than any journal of this file holds, the journal stays where it is
// and the session holds it there.
vtl_status keep_aside(PagerState& pager, File& journal, uint64_t size) {
    pager.journal_held = true;
    const uint64_t largest = JOURNAL_HEAD_SIZE +
                             uint64_t{pager.committed.page_count} * JOURNAL_ENTRY_SIZE +
                             JOURNAL_ASIDE_SLACK;
    int first_free = 0;
    for (int n = 1; n <= KEPT_ASIDE_NAMES && first_free == 0; ++n) {
        bool taken = true;
        const vtl_status status = pager.fs->exists(kept_aside_name(pager.journal_path, n), &taken);
        if (status != VTL_OK) return status;
        if (!taken) first_free = n;
    }
    if (first_free == 0) return VTL_OK;

    std::string copy_name;
    std::unique_ptr<File> copy;
    vtl_status status = create_copy(pager, &copy_name, &copy);
    if (status != VTL_OK) return status;
    bool too_large = false;
    status = copy_data(pager, journal, *copy, size, largest, &too_large);
    if (status == VTL_OK && !too_large) status = copy->sync();
    copy.reset();
    for (int n = first_free; status == VTL_OK && !too_large && n <= KEPT_ASIDE_NAMES; ++n) {
        const std::string name = kept_aside_name(pager.journal_path, n);
        bool taken = false;
        status = pager.fs->move_new(copy_name, name, &taken);
        if (status != VTL_OK || taken) continue;
        // Until the move is durable the journal stays: a power loss must
        // leave it under one of the two names.  A copy whose move could not
        // be made durable goes again, so that failures use up no names.
        status = pager.fs->sync_dir(name);
        if (status != VTL_OK) {
            pager.fs->remove(name);
            return status;
        }
        pager.journal_held = false;
        return remove_journal(pager, journal);
    }
    pager.fs->remove(copy_name);
    return status;
}

namespace {

// Opens the journal beside the file: its size, and what its head makes it
// to the committed state.
vtl_status read_journal(PagerState& pager, std::unique_ptr<File>* journal, uint64_t* size,
                        JournalKind* kind) {
    vtl_status status = pager.fs->open(pager.journal_path, false, journal);
    if (status != VTL_OK) return status;
    status = (*journal)->size(size);
    if (status != VTL_OK) return status;
    uint8_t head[JOURNAL_HEAD_SIZE] = {};
    size_t got = 0;
    status = (*journal)->read_at(0, head, sizeof head, &got);
    if (status != VTL_OK) return status;
    *kind = journal_kind(pager.committed, head, got);
    return VTL_OK;
}

// Whether the name holds a log whose head is whole, and that head.
vtl_status read_log_head(File& journal, bool* whole, LogHead* head) {
    uint8_t bytes[LOG_HEAD_SIZE] = {};
    size_t got = 0;
    const vtl_status status = journal.read_at(0, bytes, sizeof bytes, &got);
    *whole = status == VTL_OK && decode_log_head(bytes, got, head);
    return status;
}

// Whether the journal must be kept aside (journal_end), the committed
// pages asked where the kind and the entries do not tell.
vtl_status must_keep(PagerState& pager, JournalKind kind, bool whole, bool* keep) {
    const JournalEnd end = journal_end(kind, whole);
    *keep = end == JournalEnd::KEEP_ASIDE;
    return end == JournalEnd::ASK_PAGES ? pages_lost(pager, keep) : VTL_OK;
}

// Applies, keeps aside or removes the journal beside the file.
vtl_status settle_journal(PagerState& pager) {
    std::unique_ptr<File> journal;
    uint64_t size = 0;
    JournalKind kind = JournalKind::TORN;
    vtl_status status = read_journal(pager, &journal, &size, &kind);
    if (status != VTL_OK) return status;
    // A log with a whole head is the log's to settle; one whose head is not
    // whole was never synced, and is settled as a torn journal is.
    bool log_head = false;
    LogHead head;
    status = read_log_head(*journal, &log_head, &head);
    if (status != VTL_OK) return status;
    if (log_head) return settle_log(pager, *journal, size, head);
    if (kind == JournalKind::TORN) {
        bool later = false;
        status = torn_head_hides_commit(pager, *journal, size, &later);
        if (status != VTL_OK) return status;
        if (later) return VTL_DAMAGED;
    }
    bool whole = kind == JournalKind::STALE;
    if (kind == JournalKind::HOT) {
        // Durable before it is applied, as a log is: what was read may be a
        // write in the system's cache only.
        status = journal->sync();
        if (status == VTL_OK) status = apply_entries(pager, *journal, size, &whole);
        if (status != VTL_OK) return status;
    }
    bool keep = false;
    status = must_keep(pager, kind, whole, &keep);
    if (status != VTL_OK) return status;
    // A stale journal is stale only against the header just read, which
    // may still be a write in the system's cache (a commit whose header
    // sync failed, reopened in the same boot): it must be durable before
    // the journal that restores the older state goes.
    if (kind == JournalKind::STALE) {
        status = make_header_durable(pager);
        if (status != VTL_OK) return status;
    }
    return keep ? keep_aside(pager, *journal, size) : remove_journal(pager, *journal);
}

}  // namespace

vtl_status recover(PagerState& pager) {
    pager.log_file.reset();
    bool exists = false;
    vtl_status status = pager.fs->exists(pager.journal_path, &exists);
    if (status == VTL_OK && exists) status = settle_journal(pager);
    return status;
}

}  // namespace vtl
