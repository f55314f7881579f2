// Fuzz target: any database file, and optionally any journal beside it,
// opened with the program's dictionary, then checked, walked both ways,
// read, updated, deleted from and added to, closed and opened again.  The
// engine must answer every call with a status, and what it promises must
// hold: a file the open refuses (not certainly this database) is left byte
// for byte with its journal, a file that passes the check walks without
// damage, and after vtl_db_initialize the file is whole.
//
// Input: a mode byte, then the database file.  Mode bit 0: a journal (or
// a redo log) follows; the two bytes after the mode (little-endian) give the length of
// the file, and the journal is the rest.  Mode bit 1: the header copies and
// the data pages are resealed first (their checksums made to match), so that
// the fuzzer reaches the checks behind the checksums.  Mode bit 2: the
// journal's head and entries (or the log's head, frames, page images and
// commit records) are resealed for the file's newer header, so that its
// counts, page numbers and images are taken as this file's.  Mode
// bit 3: both header copies are resealed with a page count near the
// format's largest (less the mode's high four bits), which no file here is
// long enough for.
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "bytes.h"
#include "crash_file_system.h"
#include "format.h"
#include "log_frame.h"
#include "lumo71.h"
#include "meta.h"
#include "page.h"
#include "pager_internal.h"
#include "testing_hooks.h"

namespace {

void require(bool condition) {
    if (!condition) std::abort();
}

bool walk_status(vtl_status s) {
    return s == VTL_OK || s == VTL_END || s == VTL_DAMAGED;
}
bool op_status(vtl_status s) {
    return s == VTL_OK || s == VTL_DAMAGED || s == VTL_NO_CURRENT;
}
// What an open may say of a file it does not take.
bool refusal(vtl_status s) {
    return s == VTL_NOT_A_DATABASE || s == VTL_OTHER_DICTIONARY || s == VTL_FIRST_FORMAT ||
           s == VTL_DAMAGED;
}

constexpr char DB_FILE[] = "lumo71_db.d0";
constexpr char JOURNAL_FILE[] = "lumo71_db.d0-journal";

struct Session {
    vtl_tfs tfs = nullptr;
    vtl_task task = nullptr;

    vtl_status open() {
        require(vtl_tfs_init(nullptr, nullptr, &tfs, VTL_TFS_STANDALONE) == VTL_OK);
        require(vtl_task_open(&task) == VTL_OK);
        return vtl_db_open("lumo71_db", "x", embedded_dictionary.data(), DICTIONARY_LENGTH, task);
    }
    vtl_status close() {
        vtl_status s = vtl_db_close(task);
        vtl_task_close(task);
        vtl_tfs_term(tfs);
        return s;
    }
};

// Walks with first/next, reading each record; true when no damage was met.
// A walk ends within the number of slots the file can hold.
bool read_all(vtl_task task, uint64_t bound, int64_t* sum) {
    *sum = 0;
    uint64_t met = 0;
    vtl_status s = vtl_rec_first(SIMPLE_RECORD, task, VTL_OPEN_DB);
    for (; s == VTL_OK; s = vtl_rec_next(task, VTL_OPEN_DB)) {
        require(++met <= bound);
        int32_t buffer[2] = {};
        s = vtl_rec_read(buffer, task, VTL_OPEN_DB);
        require(s == VTL_OK || s == VTL_DAMAGED);
        if (s != VTL_OK) return false;
        *sum += buffer[0];
    }
    require(walk_status(s));
    return s == VTL_END;
}

// Rewrites each non-zero header copy from the numbers it holds, and seals
// each whole data page with the stamp it holds.
void reseal(std::vector<uint8_t>& file) {
    for (size_t at = 0; at < vtl::PAGE_SIZE && at + vtl::META_COPY_SIZE <= file.size();
         at += vtl::META_COPY_SIZE) {
        uint8_t* copy = file.data() + at;
        if (std::all_of(copy, copy + vtl::META_COPY_SIZE, [](uint8_t b) { return b == 0; }))
            continue;
        vtl::Meta meta;
        meta.dictionary_digest = vtl::load_u64(copy + 16);
        meta.sequence = vtl::load_u64(copy + 24);
        meta.page_count = vtl::load_u32(copy + 32);
        meta.free_hint = vtl::load_u32(copy + 36);
        meta.record_count = vtl::load_u64(copy + 40);
        meta.identity = vtl::load_u64(copy + 48);
        vtl::encode_meta(meta, copy);
    }
    for (uint32_t page = 1; vtl::page_offset(page + 1) <= file.size(); ++page) {
        uint8_t* image = file.data() + vtl::page_offset(page);
        vtl::seal_page(image, page, vtl::load_u32(image + vtl::PAGE_STAMP_AT));
    }
}

// The newer header copy the file holds, read as the engine would, or none.
bool newer_header(const std::vector<uint8_t>& file, vtl::Meta* meta) {
    bool found = false;
    for (size_t at = 0; at + vtl::META_COPY_SIZE <= file.size() && at < vtl::PAGE_SIZE;
         at += vtl::META_COPY_SIZE) {
        vtl::Meta copy;
        if (vtl::decode_meta(file.data() + at, &copy) == vtl::MetaKind::VALID &&
            (!found || copy.sequence >= meta->sequence)) {
            *meta = copy;
            found = true;
        }
    }
    return found;
}

// Rewrites the journal's head from the counts it holds, with the file's
// identity, and every whole entry's checksum from the page number it holds.
void reseal_journal(std::vector<uint8_t>& journal, const vtl::Meta& header) {
    if (journal.size() < vtl::JOURNAL_HEAD_SIZE) return;
    vtl::Meta state = header;
    state.sequence = vtl::load_u64(journal.data() + 16);
    state.page_count = static_cast<uint32_t>(vtl::load_u64(journal.data() + 24));
    // Mostly the header's own counts, so that replay runs; otherwise the
    // forged ones.
    if ((state.sequence & 1) == 0) state.sequence = header.sequence;
    if ((state.page_count & 1) == 0) state.page_count = header.page_count;
    vtl::encode_journal_head(state, journal.data());
    for (size_t at = vtl::JOURNAL_HEAD_SIZE; at + vtl::JOURNAL_ENTRY_SIZE <= journal.size();
         at += vtl::JOURNAL_ENTRY_SIZE) {
        uint8_t* entry = journal.data() + at;
        const uint32_t page = static_cast<uint32_t>(vtl::load_u64(entry));
        vtl::store_u64(entry + 8, vtl::journal_entry_checksum(entry + vtl::JOURNAL_ENTRY_HEAD_SIZE,
                                                              page, state));
    }
}

// Rewrites a log's head with the file's identity (and mostly its counts),
// and every whole frame: a page's image sealed with the frame's sequence, a
// commit record's header made a whole copy of this file's, and the frame's
// checksum for its index.
void reseal_log(std::vector<uint8_t>& log, const vtl::Meta& header) {
    if (log.size() < vtl::LOG_HEAD_SIZE) return;
    vtl::LogHead head;
    head.identity = header.identity;
    head.sequence = vtl::load_u64(log.data() + 16);
    head.page_count = vtl::load_u64(log.data() + 24);
    head.salt = vtl::load_u64(log.data() + 32);
    if ((head.sequence & 1) == 0) head.sequence = header.sequence;
    if ((head.page_count & 1) == 0) head.page_count = header.page_count;
    vtl::encode_log_head(head, log.data());
    for (uint64_t k = 0; vtl::log_frame_offset(k + 1) <= log.size(); ++k) {
        uint8_t* frame = log.data() + vtl::log_frame_offset(k);
        uint8_t* image = frame + vtl::LOG_FRAME_HEAD_SIZE;
        const uint32_t page = vtl::load_u32(frame);
        const uint32_t sequence = vtl::load_u32(frame + 4);
        if (page != 0) {
            vtl::seal_page(image, page, sequence);
        } else {
            vtl::Meta m = header;
            m.sequence = sequence;
            m.page_count = vtl::load_u32(image + 32) % 64;
            m.record_count = std::min<uint64_t>(vtl::load_u64(image + 40),
                                                uint64_t{m.page_count} * vtl::SLOTS_PER_PAGE);
            m.free_hint = 1;
            if (vtl::meta_possible(m)) vtl::encode_meta(m, image);
        }
        vtl::seal_log_frame(frame, page, sequence, head, k);
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1 || size > 256 * 1024) return 0;
    const uint8_t mode = data[0];
    std::vector<uint8_t> file(data + 1, data + size), journal;
    if (size >= 3 && (mode & 1)) {
        size_t file_size = std::min<size_t>(data[1] | (data[2] << 8), size - 3);
        file.assign(data + 3, data + 3 + file_size);
        journal.assign(data + 3 + file_size, data + size);
    }
    if (mode & 2) reseal(file);
    vtl::Meta header;
    const bool has_header = newer_header(file, &header);
    if ((mode & 8) && has_header) {
        header.page_count = vtl::MAX_PAGES - (mode >> 4);
        for (size_t at = 0; at < vtl::PAGE_SIZE && at + vtl::META_COPY_SIZE <= file.size();
             at += vtl::META_COPY_SIZE)
            vtl::encode_meta(header, file.data() + at);
    }
    if ((mode & 4) && has_header) {
        if (vtl::starts_as_log(journal.data(), journal.size()))
            reseal_log(journal, header);
        else
            reseal_journal(journal, header);
    }
    vtl_test::CrashFileSystem disk;
    disk.set_image(DB_FILE, file);
    if (!journal.empty()) disk.set_image(JOURNAL_FILE, journal);
    vtl::use_file_system(&disk);
    vtl::set_page_cache_budget(8 * 1024);
    // Every slot of a file this long, and then some.
    const uint64_t bound = (size / 1024 + 2) * 63;

    Session session;
    vtl_status s = session.open();
    if (s != VTL_OK) {
        require(refusal(s));
        require(vtl_db_initialize(session.task, VTL_OPEN_DB) == VTL_NO_DB);
        session.close();
        std::vector<uint8_t> after;
        require(disk.image(DB_FILE, &after) && after == file);
        if (!journal.empty()) require(disk.image(JOURNAL_FILE, &after) && after == journal);
        vtl::use_file_system(nullptr);
        vtl::set_page_cache_budget(0);
        return 0;
    }
    vtl_status check = vtl_db_check(session.task, VTL_OPEN_DB);
    require(check == VTL_OK || check == VTL_DAMAGED);
    int64_t sum = 0;
    bool whole = read_all(session.task, bound, &sum);
    if (check == VTL_OK) require(whole);

    // The other walk, changing records on the way.
    int n = 0;
    for (s = vtl_rec_begin(SIMPLE_RECORD, session.task, VTL_OPEN_DB); s == VTL_OK;
         s = vtl_rec_advance(session.task, VTL_OPEN_DB)) {
        require(static_cast<uint64_t>(++n) <= bound);
        int32_t buffer[2] = {};
        require(op_status(vtl_rec_read(buffer, session.task, VTL_OPEN_DB)));
        buffer[0] += 1;
        if (n % 2) require(op_status(vtl_rec_write(buffer, session.task, VTL_OPEN_DB)));
        if (n % 3 == 0) require(op_status(vtl_rec_delete(session.task, VTL_OPEN_DB)));
    }
    require(walk_status(s));
    int32_t buffer[2] = {5, 0};
    for (int i = 0; i < 70; ++i) {
        s = vtl_rec_create(SIMPLE_RECORD, buffer, session.task, VTL_OPEN_DB);
        require(s == VTL_OK || s == VTL_DAMAGED || s == VTL_DB_FULL);
    }
    session.close();

    // Open again: whatever the file now holds, the engine copes; then
    // initialise it, which repairs it.
    require(session.open() == VTL_OK);
    check = vtl_db_check(session.task, VTL_OPEN_DB);
    require(check == VTL_OK || check == VTL_DAMAGED);
    if (check == VTL_OK) require(read_all(session.task, bound + 70, &sum));
    require(vtl_db_initialize(session.task, VTL_OPEN_DB) == VTL_OK);
    require(vtl_rec_create(SIMPLE_RECORD, buffer, session.task, VTL_OPEN_DB) == VTL_OK);
    require(vtl_db_check(session.task, VTL_OPEN_DB) == VTL_OK);
    require(read_all(session.task, 1, &sum) && sum == 5);
    // A header one commit short of the largest sequence leaves no commit for
    // the repair: the format's limit, said as such.
    const vtl_status closed = session.close();
    require(closed == VTL_OK || closed == VTL_DB_FULL);
    vtl::use_file_system(nullptr);
    vtl::set_page_cache_budget(0);
    return 0;
}
