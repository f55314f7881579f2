/*
 * Works out which header copy counts, whether the journal beside the file would restore that
 * commit, and what each data page then holds. inspect_open fills the Inspection in a fixed order:
 * page 0, a probe of the journal's head, choose_header, then read_journal, which compares the
 * journal with the header just chosen. Images from a hot journal are kept in view.restored and win
 * over the file's own pages. inspect_page and pages_past_end work from that result, so they need
 * an inspect_open that returned VTL_OK.
 */
#include "inspect.h"

#include <cstring>

#include "format.h"
#include "names.h"

namespace vtl {
namespace {

// Picks the header as the engine's open does: the whole copy with the
// higher sequence; with none, a torn first commit is told from damage by
// what the first commit leaves behind.
void choose_header(Inspection& view, const uint8_t* page0, bool journal_of_first_commit) {
    for (int i = 0; i < 2; ++i) {
        view.copy_kind[i] = decode_meta(page0 + i * META_COPY_SIZE, &view.copy[i]);
        // A later copy must be strictly newer to win: sequences 7 and 8 pick copy 1, while equal
        // sequences keep copy 0.
        if (view.copy_kind[i] == MetaKind::VALID &&
            (view.current < 0 || view.copy[i].sequence > view.copy[view.current].sequence)) {
            view.current = i;
        }
    }
    if (view.current >= 0) {
        view.header = HeaderState::COMMITTED;
        view.meta = view.copy[view.current];
    } else if (view.copy_kind[0] == MetaKind::ZERO && view.copy_kind[1] == MetaKind::ZERO) {
        view.header = HeaderState::EMPTY;
    } else if ((view.file_size <= PAGE_SIZE && view.copy_kind[0] == MetaKind::ZERO) ||
               journal_of_first_commit) {
        view.header = HeaderState::TORN_FIRST;
    } else if (view.copy_kind[0] == MetaKind::DAMAGED || view.copy_kind[1] == MetaKind::DAMAGED) {
        view.header = HeaderState::DAMAGED;
    } else {
        view.header = HeaderState::FOREIGN;
    }
}

// Reads the journal's head and, when it restores the current commit, the
// images of its entries.
void read_journal(Inspection& view) {
    std::unique_ptr<File> journal;
    vtl_status status = open_read_only(view.journal_path, &journal);
    // No journal is an ordinary case, so the state stays NONE and no error is noted.
    if (status == VTL_FILE_GONE) return;
    if (status == VTL_OK) status = journal->size(&view.journal_size);
    uint8_t head[JOURNAL_HEAD_SIZE] = {};
    size_t got = 0;
    if (status == VTL_OK) status = journal->read_at(0, head, sizeof head, &got);
    if (status != VTL_OK) {
        view.journal = JournalState::UNREADABLE;
        view.journal_status = status;
        return;
    }
    // A file shorter than a head also ends here, because the decoder checks `got` before it reads
    // the bytes.
    if (!decode_journal_head(head, got, &view.journal_head)) {
        view.journal = JournalState::NOT_WHOLE;
        return;
    }
    // This needs view.header and view.meta, so choose_header must have run on this view. Without a
    // committed header, a whole head counts as LEFT_OVER.
    const bool ours = view.header == HeaderState::COMMITTED &&
                      view.journal_head.sequence == view.meta.sequence &&
                      view.journal_head.page_count == view.meta.page_count;
    if (!ours) {
        view.journal = JournalState::LEFT_OVER;
        return;
    }
    view.journal = JournalState::HOT;
    // The engine journals each committed page at most once per session,
    // which bounds the entries worth reading.
    std::vector<uint8_t> entry(JOURNAL_ENTRY_SIZE);
    uint64_t at = JOURNAL_HEAD_SIZE;
    for (uint64_t n = 0; n < view.meta.page_count; ++n, at += JOURNAL_ENTRY_SIZE) {
        status = journal->read_at(at, entry.data(), JOURNAL_ENTRY_SIZE, &got);
        if (status != VTL_OK) {
            view.journal = JournalState::UNREADABLE;
            view.journal_status = status;
            return;
        }
        uint32_t page = 0;
        if (got != JOURNAL_ENTRY_SIZE ||
            !decode_journal_entry(entry.data(), view.journal_head, &page))
            break;
        // A page that occurs twice keeps its later image, as when entries are written back in file
        // order.
        view.restored[page].assign(entry.begin() + JOURNAL_ENTRY_HEAD_SIZE, entry.end());
    }
}

}  // namespace

vtl_status inspect_open(const std::string& path, Inspection* view) {
    view->path = path;
    view->journal_path = journal_name_of(path);
    vtl_status status = open_read_only(path, &view->file);
    if (status == VTL_OK) status = view->file->lock_exclusive();
    if (status == VTL_OK) status = view->file->size(&view->file_size);
    uint8_t page0[PAGE_SIZE] = {};
    size_t got = 0;
    // A file shorter than a page is no error here: the buffer was zeroed, so the part past the
    // file's end reads as zeros.
    if (status == VTL_OK) status = view->file->read_at(0, page0, PAGE_SIZE, &got);
    if (status != VTL_OK) return status;

    // The journal of a first commit names the empty state.
    bool first_commit_journal = false;
    {
        // The probe's header is still at its default, FOREIGN, so read_journal stops after the
        // head and calls any whole one LEFT_OVER. Sequence and page count, both zero, then single
        // out the first commit's journal.
        Inspection probe;
        probe.journal_path = view->journal_path;
        read_journal(probe);
        first_commit_journal = probe.journal == JournalState::LEFT_OVER &&
                               probe.journal_head.sequence == 0 &&
                               probe.journal_head.page_count == 0;
    }
    choose_header(*view, page0, first_commit_journal);
    read_journal(*view);
    return VTL_OK;
}

vtl_status inspect_page(const Inspection& view, uint32_t page, uint8_t* image, bool* missing,
                        PageFault* fault) {
    *missing = false;
    *fault = PageFault::NONE;
    const auto restored = view.restored.find(page);
    if (restored != view.restored.end()) {
        std::memcpy(image, restored->second.data(), PAGE_SIZE);
    } else {
        size_t got = 0;
        const vtl_status status = view.file->read_at(page_offset(page), image, PAGE_SIZE, &got);
        if (status != VTL_OK) return status;
        // A short read is reported through *missing with VTL_OK and no fault, so callers have to
        // look at *missing before they trust the image.
        if (got != PAGE_SIZE) {
            *missing = true;
            return VTL_OK;
        }
    }
    *fault = find_page_fault(image, page, static_cast<uint32_t>(view.meta.sequence));
    return VTL_OK;
}

uint64_t pages_past_end(const Inspection& view) {
    const uint64_t committed_end = page_offset(view.meta.page_count + 1);
    if (view.header != HeaderState::COMMITTED || view.file_size <= committed_end) return 0;
    // Rounds up, so a partly written last page counts: one byte past the end gives 1, PAGE_SIZE +
    // 1 bytes give 2. The test above keeps the unsigned subtraction from wrapping.
    return (view.file_size - committed_end + PAGE_SIZE - 1) / PAGE_SIZE;
}

}  // namespace vtl
