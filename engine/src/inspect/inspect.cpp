#include "inspect.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "format.h"
#include "journal_scan.h"
#include "log_scan.h"
#include "names.h"
#include "record_page.h"

namespace vtl {
namespace {

// Picks the header as the engine's open does: the newer whole copy, copy 1
// on a tie.  With none, a file that no commit has begun in holds nothing in
// copy 0 and no data page; anything else is refused by the open: damage, a
// database of the first format, or another file.
void choose_header(Inspection& view, const uint8_t* page0) {
    view.current = decode_header_page(page0, view.copy, view.copy_kind);
    if (view.current >= 0) {
        view.header = HeaderState::COMMITTED;
        view.meta = view.copy[view.current];
        return;
    }
    switch (classify_headerless(view.copy_kind, view.file_size)) {
        case Headerless::NEVER_COMMITTED:
            view.header = HeaderState::EMPTY;
            break;
        case Headerless::FIRST_FORMAT:
            view.header = HeaderState::FIRST_FORMAT;
            break;
        case Headerless::DAMAGED:
            view.header = HeaderState::DAMAGED;
            break;
        case Headerless::FOREIGN:
            view.header = HeaderState::FOREIGN;
            break;
    }
}

// Whether a committed page fails the pager's checks (its seal: checksum,
// page number, stamp) once the hot journal's entries are back, as the
// engine's open asks of a journal it could not apply whole.  Slots that
// disagree under a whole seal are no page a journal restores.
bool pages_lost(const Inspection& view) {
    uint8_t image[PAGE_SIZE];
    for (uint32_t page = 1; page <= view.meta.page_count; ++page) {
        bool missing = false;
        PageFault fault = PageFault::NONE;
        if (inspect_page(view, page, image, &missing, &fault) != VTL_OK) return true;
        if (missing || (fault != PageFault::NONE && fault != PageFault::SLOTS)) return true;
    }
    return false;
}

// The journal's bytes for the decisions of its fate, through the
// read-only file.
using ReadOnlyBytes = JournalBytesOf<File>;

// Notes where each page a hot journal restores has its image: the last
// entry of the page that verifies, read as the engine's open reads them.
vtl_status read_entries(Inspection& view, File& journal) {
    ReadOnlyBytes bytes(journal);
    std::vector<uint8_t> entry(JOURNAL_ENTRY_SIZE);
    const auto note = [&](uint32_t page, uint64_t offset, const uint8_t*) {
        view.restored[page] = offset;
        return VTL_OK;
    };
    return read_journal_entries(bytes, view.journal_size, view.meta, entry.data(), note,
                                &view.journal_entries_whole);
}

// Frames the inspector reads at a time.
constexpr uint32_t SCAN_BATCH_FRAMES = 128;

// Whether the journal, whose head is not whole, holds a later commit
// record of this file at a log frame's place, as the engine's open asks:
// then its head rotted after it was synced, and the open refuses the file.
// A journal that cannot be read hides nothing the tool can show.
bool hides_commit(const Inspection& view, File& journal, const Meta& committed) {
    std::vector<uint8_t> buffer(size_t{SCAN_BATCH_FRAMES} * LOG_FRAME_SIZE);
    const LogScanSpace space{buffer.data(), SCAN_BATCH_FRAMES, MAX_LOG_FRAMES, 0};
    ReadOnlyBytes bytes(journal);
    bool found = false;
    return commit_behind_torn_head(bytes, view.journal_size, committed, space, &found) == VTL_OK &&
           found;
}

// A log of the header's state, decided as the engine's next open decides
// it: rolled forward, its whole commits' newest page images are the
// database's pages and its last commit the header, as the open leaves them
// (the tools show that state); damaged, the open fails; otherwise the log
// is removed and the file's pages stand.
void settle_hot_log(Inspection& view, std::unique_ptr<File> log, const LogHead& head,
                    const Meta& committed) {
    const uint64_t data_pages = view.file_size / PAGE_SIZE > 0 ? view.file_size / PAGE_SIZE - 1 : 0;
    std::vector<uint8_t> buffer(size_t{SCAN_BATCH_FRAMES} * LOG_FRAME_SIZE);
    const LogScanSpace space{buffer.data(), SCAN_BATCH_FRAMES, MAX_LOG_FRAMES, data_pages};
    ReadOnlyBytes bytes(*log);
    LogDecision decision;
    const vtl_status status =
        decide_log(bytes, view.journal_size, head, committed, space, &decision);
    if (status != VTL_OK) {
        view.journal_status = status;
        return;
    }
    view.log_fate = decision.fate;
    if (decision.fate == LogFate::DAMAGED) {
        view.journal_status = VTL_DAMAGED;
        view.journal_fate = JournalFate::LEAVE;
        return;
    }
    view.journal_fate = JournalFate::REMOVE;
    if (decision.fate != LogFate::ROLL_FORWARD) return;
    const Meta& last = decision.state.last;
    decision.state.index.for_each([&](uint32_t page, uint32_t frame) {
        if (page <= last.page_count)
            view.restored[page] = log_frame_offset(frame) + LOG_FRAME_HEAD_SIZE;
    });
    view.file_meta = view.meta;
    view.meta = last;
    view.journal_file = std::move(log);
}

// The journal beside the file, and what the engine's next open does with it.
void read_journal(Inspection& view, JournalReading reading) {
    std::unique_ptr<File> journal;
    vtl_status status = open_read_only(view.journal_path, &journal);
    if (status == VTL_FILE_GONE) return;
    view.journal = true;
    if (status == VTL_OK) status = journal->size(&view.journal_size);
    uint8_t head[LOG_HEAD_SIZE] = {};
    size_t got = 0;
    if (status == VTL_OK) status = journal->read_at(0, head, sizeof head, &got);
    if (status != VTL_OK) {
        view.journal_status = status;
        return;
    }
    LogHead log;
    view.journal_is_log = decode_log_head(head, got, &log);
    if (view.journal_is_log) {
        view.journal_head_whole = true;
        view.journal_head.identity = log.identity;
        view.journal_head.sequence = log.sequence;
        view.journal_head.page_count = log.page_count;
    } else {
        view.journal_head_whole =
            decode_journal_head(head, std::min<size_t>(got, JOURNAL_HEAD_SIZE), &view.journal_head);
    }
    // A session over a damaged header, or a file shorter than its header
    // says, never settles the journal.
    if ((view.header != HeaderState::COMMITTED && view.header != HeaderState::EMPTY) ||
        view.file_short) {
        view.journal_fate = JournalFate::LEAVE;
        return;
    }
    // A file without a header gets a new identity: no journal is its.
    Meta committed = view.meta;
    if (view.header == HeaderState::EMPTY) committed.identity = fresh_identity();
    view.journal_kind = journal_kind(committed, head, std::min<size_t>(got, JOURNAL_HEAD_SIZE));
    if (view.journal_is_log) {
        // As the engine's open settles a log: another file's, or a state this
        // file does not have, kept aside; an older one removed; a hot one
        // rolled forward and removed (or, damaged mid-way, left).
        const JournalHead& h = view.journal_head;
        if (h.identity != committed.identity || h.sequence > committed.sequence ||
            (h.sequence == committed.sequence && h.page_count != committed.page_count))
            view.journal_kind = JournalKind::FOREIGN;
        else
            view.journal_kind =
                h.sequence < committed.sequence ? JournalKind::STALE : JournalKind::HOT;
        if (view.journal_kind == JournalKind::HOT) {
            settle_hot_log(view, std::move(journal), log, committed);
            return;
        }
    }
    const JournalKind kind = view.journal_kind;
    if (reading == JournalReading::HEAD && kind != JournalKind::STALE &&
        kind != JournalKind::FOREIGN) {
        view.journal_fate = JournalFate::UNDECIDED;
        return;
    }
    if (kind == JournalKind::TORN && hides_commit(view, *journal, committed)) {
        view.journal_status = VTL_DAMAGED;
        view.journal_fate = JournalFate::LEAVE;
        return;
    }
    bool whole = false;
    if (kind == JournalKind::HOT) {
        status = read_entries(view, *journal);
        if (status != VTL_OK) {
            view.journal_status = status;
            return;
        }
        whole = view.journal_entries_whole;
        view.journal_file = std::move(journal);
    }
    const JournalEnd end = journal_end(kind, whole);
    if (end == JournalEnd::REMOVE || (end == JournalEnd::ASK_PAGES && !pages_lost(view))) {
        view.journal_fate = JournalFate::REMOVE;
        return;
    }
    const uint64_t largest = JOURNAL_HEAD_SIZE +
                             uint64_t{committed.page_count} * JOURNAL_ENTRY_SIZE +
                             JOURNAL_ASIDE_SLACK;
    const bool name_free = view.kept_aside.size() < static_cast<size_t>(KEPT_ASIDE_NAMES);
    view.journal_fate =
        view.journal_size <= largest && name_free ? JournalFate::KEEP_ASIDE : JournalFate::LEAVE;
}

// The journals earlier opens kept aside beside the file.
void find_kept_aside(Inspection& view) {
    for (int n = 1; n <= KEPT_ASIDE_NAMES; ++n) {
        const std::string name = kept_aside_name(view.journal_path, n);
        bool taken = false;
        if (os_file_system().exists(name, &taken) != VTL_OK || !taken) continue;
        KeptAside aside;
        aside.path = name;
        std::unique_ptr<File> file;
        if (open_read_only(name, &file) == VTL_OK) file->size(&aside.size);
        view.kept_aside.push_back(aside);
    }
}

}  // namespace

vtl_status inspect_open(const std::string& path, Inspection* view, JournalReading reading) {
    view->path = path;
    view->journal_path = journal_name_of(path);
    vtl_status status = open_read_only(path, &view->file);
    if (status == VTL_OK) status = view->file->lock_exclusive();
    if (status == VTL_OK) status = view->file->size(&view->file_size);
    uint8_t page0[PAGE_SIZE] = {};
    size_t got = 0;
    if (status == VTL_OK) status = view->file->read_at(0, page0, PAGE_SIZE, &got);
    if (status != VTL_OK) return status;
    choose_header(*view, page0);
    view->file_short = view->header == HeaderState::COMMITTED && view->meta.page_count > 0 &&
                       view->file_size < page_offset(view->meta.page_count + 1);
    find_kept_aside(*view);
    read_journal(*view, reading);
    return VTL_OK;
}

vtl_status inspect_page(const Inspection& view, uint32_t page, uint8_t* image, bool* missing,
                        PageFault* fault) {
    *missing = false;
    *fault = PageFault::NONE;
    const auto restored = view.restored.find(page);
    if (restored != view.restored.end()) {
        size_t got = 0;
        const vtl_status status =
            view.journal_file->read_at(restored->second, image, PAGE_SIZE, &got);
        if (status != VTL_OK) return status;
        if (got != PAGE_SIZE) return VTL_IO_ERROR;  // cut while it was looked at
    } else {
        size_t got = 0;
        const vtl_status status = view.file->read_at(page_offset(page), image, PAGE_SIZE, &got);
        if (status != VTL_OK) return status;
        if (got != PAGE_SIZE) {
            *missing = true;
            return VTL_OK;
        }
    }
    *fault = find_record_page_fault(image, page, static_cast<uint32_t>(view.meta.sequence));
    return VTL_OK;
}

uint64_t pages_past_end(const Inspection& view) {
    const uint64_t committed_end = page_offset(view.meta.page_count + 1);
    if (view.header != HeaderState::COMMITTED || view.file_size <= committed_end) return 0;
    return (view.file_size - committed_end + PAGE_SIZE - 1) / PAGE_SIZE;
}

}  // namespace vtl
