// Hostile and damaged files on the real file layer: headers and journal
// heads forged with valid checksums, journals of other databases and of
// older commits, a journal with one damaged entry, and a first commit cut
// at each step.  Each case states what the open, the first record call and
// the integrity check return, which records a walk can still read, whether
// the file's bytes were left alone, and what became of the journal.  Files
// that are not certainly this database (another file, another dictionary's
// database, one of the engine's first format, neither header copy whole)
// are a table of their own: the open refuses each with its status and
// nothing in the folder changes.
#include <gtest/gtest.h>

#include <bit>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <map>
#include <ostream>
#include <random>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "../program/first_format_file.h"
#include "bytes.h"
#include "checksum.h"
#include "fault_file_system.h"
#include "file_bytes.h"
#include "format.h"
#include "holes.h"
#include "journal_head.h"
#include "lumo71.h"
#include "meta.h"
#include "pager_internal.h"
#include "testing_hooks.h"
#include "work_dir.h"
#include "workload.h"

namespace vtl_test {
namespace {

using Bytes = std::vector<uint8_t>;

constexpr char DB_FILE[] = "lumo71_db.d0";
constexpr char JOURNAL[] = "lumo71_db.d0-journal";
constexpr char KEPT_ASIDE[] = "lumo71_db.d0-journal-bad";
constexpr int32_t RECORDS = 3000;  // 48 pages, the last with 39 records
constexpr int32_t VALUE = 9;       // a sum of 27,000
constexpr size_t SMALL_CACHE = 16 * 1024;

enum class JournalAfter { NONE, KEPT_ASIDE, LEFT };

// What must hold after a case's setup.
struct Expect {
    vtl_status first = VTL_OK;  // vtl_rec_first
    vtl_status check = VTL_OK;  // vtl_db_check
    int64_t records = RECORDS;  // what walks up and then down can read
    int64_t sum = int64_t{RECORDS} * VALUE;
    bool bytes_kept = false;  // the database file is exactly as the setup left it
    JournalAfter journal = JournalAfter::NONE;
    Bytes journal_bytes;       // what a journal kept aside or left in place holds
    bool unsupported = false;  // the file system cannot make the case's file
};

struct Hostile {
    const char* name;
    Expect (*setup)();
};

void PrintTo(const Hostile& c, std::ostream* os) {
    *os << c.name;
}

// The newer of the two header copies.
vtl::Meta header_of(const Bytes& file) {
    vtl::Meta copy[2];
    EXPECT_EQ(vtl::decode_meta(file.data(), &copy[0]), vtl::MetaKind::VALID);
    EXPECT_EQ(vtl::decode_meta(file.data() + vtl::META_COPY_SIZE, &copy[1]), vtl::MetaKind::VALID);
    return copy[0].sequence > copy[1].sequence ? copy[0] : copy[1];
}

void write_header(Bytes& file, const vtl::Meta& meta) {
    vtl::encode_meta(meta, file.data());
    vtl::encode_meta(meta, file.data() + vtl::META_COPY_SIZE);
}

// What a session of the second format left when a crash cut it short: the
// committed pages but the last overwritten with new images (every record
// rewritten to `new_value`; the last page was still only in its cache)
// under the old header, and its rollback journal of their originals.  The engine writes a redo log
// now, so the journal is made here from the file before and after a session that rewrites every
// record and commits; the file on disk is left as that commit made it.
void hot_state(int32_t new_value, Bytes* db, Bytes* journal) {
    const Bytes before = read_file_bytes(DB_FILE);
    const vtl::Meta state = header_of(before);
    {
        Engine engine;
        ASSERT_EQ(engine.open(), VTL_OK);
        int32_t buffer[2] = {};
        for (vtl_status s = vtl_rec_first(SIMPLE_RECORD, engine.task, VTL_OPEN_DB); s != VTL_END;
             s = vtl_rec_next(engine.task, VTL_OPEN_DB)) {
            ASSERT_EQ(s, VTL_OK);
            ASSERT_EQ(vtl_rec_read(buffer, engine.task, VTL_OPEN_DB), VTL_OK);
            buffer[0] = new_value;
            ASSERT_EQ(vtl_rec_write(buffer, engine.task, VTL_OPEN_DB), VTL_OK);
        }
        ASSERT_EQ(engine.close(), VTL_OK);
    }
    *db = read_file_bytes(DB_FILE);
    ASSERT_GE(db->size(), before.size());
    std::memcpy(db->data(), before.data(), vtl::PAGE_SIZE);
    const uint64_t last = vtl::page_offset(state.page_count);
    std::memcpy(db->data() + last, before.data() + last, vtl::PAGE_SIZE);
    journal->assign(vtl::JOURNAL_HEAD_SIZE, 0);
    vtl::encode_journal_head(state, journal->data());
    for (uint32_t page = 1; page < state.page_count; ++page) {
        const uint8_t* image = before.data() + vtl::page_offset(page);
        Bytes entry(vtl::JOURNAL_ENTRY_HEAD_SIZE);
        vtl::store_u64(entry.data(), page);
        vtl::store_u64(entry.data() + 8, vtl::journal_entry_checksum(image, page, state));
        entry.insert(entry.end(), image, image + vtl::PAGE_SIZE);
        journal->insert(journal->end(), entry.begin(), entry.end());
    }
    ASSERT_GT(journal->size(), vtl::JOURNAL_HEAD_SIZE + vtl::JOURNAL_ENTRY_SIZE);
}

// The redo log.  A session over the committed records rewrites every one
// of them, `commits` times (to `new_value`, then one more each time), each
// time ending with vtl_db_commit, which puts the changed committed pages and
// a commit record into the log; the file and the log are copied after the
// last commit, while the session is still open (a crash or a kill there
// leaves them so), and the session then closes, which checkpoints the log
// into the file and removes it.  `frames` gets each commit's first frame
// and its commit record's frame.
struct LogCommit {
    size_t first = 0;
    size_t record = 0;
};

void logged_state(int32_t new_value, int commits, Bytes* db, Bytes* log,
                  std::vector<LogCommit>* frames = nullptr) {
    Engine engine;
    ASSERT_EQ(engine.open(), VTL_OK);
    size_t next = 0;
    for (int c = 0; c < commits; ++c) {
        int32_t buffer[2] = {};
        for (vtl_status s = vtl_rec_first(SIMPLE_RECORD, engine.task, VTL_OPEN_DB); s != VTL_END;
             s = vtl_rec_next(engine.task, VTL_OPEN_DB)) {
            ASSERT_EQ(s, VTL_OK);
            ASSERT_EQ(vtl_rec_read(buffer, engine.task, VTL_OPEN_DB), VTL_OK);
            buffer[0] = new_value + c;
            ASSERT_EQ(vtl_rec_write(buffer, engine.task, VTL_OPEN_DB), VTL_OK);
        }
        ASSERT_EQ(vtl_db_commit(engine.task, VTL_OPEN_DB), VTL_OK);
        const size_t end =
            (read_file_bytes(JOURNAL).size() - vtl::LOG_HEAD_SIZE) / vtl::LOG_FRAME_SIZE;
        if (frames != nullptr) frames->push_back({next, end - 1});
        next = end;
    }
    *db = read_file_bytes(DB_FILE);
    *log = read_file_bytes(JOURNAL);
    ASSERT_EQ(engine.close(), VTL_OK);
    EXPECT_FALSE(std::filesystem::exists(JOURNAL)) << "the close leaves the file alone";
    ASSERT_GT(log->size(), vtl::log_frame_offset(2));
}

uint8_t* log_frame(Bytes& log, size_t frame) {
    return log.data() + vtl::log_frame_offset(frame);
}

// What a crash leaves after a commit into the log: rolled forward at open,
// the log removed.
Expect log_of_a_commit() {
    commit_values(RECORDS, VALUE);
    Bytes db, log;
    logged_state(VALUE + 1, 1, &db, &log);
    write_file_bytes(DB_FILE, db);
    write_file_bytes(JOURNAL, log);
    Expect e;
    e.sum = int64_t{RECORDS} * (VALUE + 1);
    return e;
}

// A torn tail: the second commit's last frames and its commit record never
// synced (cut mid-frame, then garbage past the cut).  The first commit
// rolls forward, the rest is ignored.
Expect log_with_torn_tail() {
    commit_values(RECORDS, VALUE);
    Bytes db, log;
    std::vector<LogCommit> frames;
    logged_state(VALUE + 1, 2, &db, &log, &frames);
    log.resize(vtl::log_frame_offset(frames[1].record - 1) + 300);
    log.insert(log.end(), 2000, 0xA5);
    write_file_bytes(DB_FILE, db);
    write_file_bytes(JOURNAL, log);
    Expect e;
    e.sum = int64_t{RECORDS} * (VALUE + 1);
    return e;
}

// The second commit whole but for its commit record, torn from inside its
// first header copy on (the rest never written): it never became durable,
// so the first commit is the state.
Expect log_with_torn_commit_record() {
    commit_values(RECORDS, VALUE);
    Bytes db, log;
    std::vector<LogCommit> frames;
    logged_state(VALUE + 1, 2, &db, &log, &frames);
    uint8_t* record = log_frame(log, frames[1].record);
    std::fill(record + vtl::LOG_FRAME_HEAD_SIZE + 30, record + vtl::LOG_FRAME_SIZE, 0);
    write_file_bytes(DB_FILE, db);
    write_file_bytes(JOURNAL, log);
    Expect e;
    e.sum = int64_t{RECORDS} * (VALUE + 1);
    return e;
}

// The second commit's record with one bit flipped, in its head, either
// header copy or the checksum: the other copy is whole, and the commit,
// which had returned, stands.
Expect log_with_a_flipped_bit_in_its_last_record(size_t at) {
    commit_values(RECORDS, VALUE);
    Bytes db, log;
    std::vector<LogCommit> frames;
    logged_state(VALUE + 1, 2, &db, &log, &frames);
    log_frame(log, frames[1].record)[at] ^= 0x10;
    write_file_bytes(DB_FILE, db);
    write_file_bytes(JOURNAL, log);
    Expect e;
    e.sum = int64_t{RECORDS} * (VALUE + 2);
    return e;
}

// Another database's log of the same shape (identity aside) beside this
// one: never applied, kept aside.
Expect foreign_log() {
    commit_values(RECORDS, 7);
    Bytes other_db, log;
    logged_state(8, 1, &other_db, &log);
    commit_values(RECORDS, VALUE);
    EXPECT_EQ(header_of(read_file_bytes(DB_FILE)).sequence, header_of(other_db).sequence);
    write_file_bytes(JOURNAL, log);
    Expect e;
    e.journal = JournalAfter::KEPT_ASIDE;
    e.journal_bytes = log;
    return e;
}

// This file's log of an older state (its checkpoint finished, its removal
// lost): stale, removed once the file is synced.
Expect stale_log() {
    commit_values(RECORDS, VALUE);
    Bytes db, log;
    logged_state(VALUE + 1, 1, &db, &log);
    write_file_bytes(JOURNAL, log);
    Expect e;
    e.sum = int64_t{RECORDS} * (VALUE + 1);
    return e;
}

Expect damaged_file() {
    Expect e;
    e.first = VTL_DAMAGED;
    e.check = VTL_DAMAGED;
    e.records = 0;
    e.sum = 0;
    e.bytes_kept = true;
    return e;
}

// The file as it is after every commit of the workload's records, with its
// first `n` bytes zeroed.
void zeroed(size_t n) {
    commit_values(RECORDS, VALUE);
    Bytes file = read_file_bytes(DB_FILE);
    std::memset(file.data(), 0, n);
    write_file_bytes(DB_FILE, file);
}

// A file no commit has finished in: an empty database, which an open that
// changes nothing leaves as it is when it holds no data page.
Expect new_database(bool bytes_kept) {
    Expect e;
    e.first = VTL_END;
    e.records = 0;
    e.sum = 0;
    e.bytes_kept = bytes_kept;
    return e;
}

Expect empty_file() {
    write_file_bytes(DB_FILE, Bytes{});
    return new_database(true);
}

// A first commit without data pages torn in its header copy (copy 1): copy
// 0 is still zero, and the file is a new database.
Expect torn_first_header() {
    Bytes file(vtl::PAGE_SIZE, 0);
    for (size_t i = vtl::META_COPY_SIZE; i < vtl::META_COPY_SIZE + 40; ++i)
        file[i] = static_cast<uint8_t>(i * 37);
    write_file_bytes(DB_FILE, file);
    return new_database(true);
}

// A first commit whose pages reached the file after its empty state (copy
// 1, sequence 0) and whose header did not: an empty database, the pages cut.
Expect first_commit_cut_after_its_pages() {
    commit_values(RECORDS, VALUE);
    Bytes file = read_file_bytes(DB_FILE);
    vtl::Meta empty;
    empty.dictionary_digest = header_of(file).dictionary_digest;
    empty.identity = header_of(file).identity;
    std::memset(file.data(), 0, vtl::META_COPY_SIZE);
    vtl::encode_meta(empty, file.data() + vtl::META_COPY_SIZE);
    write_file_bytes(DB_FILE, file);
    return new_database(false);
}

// A page count near the format's largest, over a sparse file of that size:
// the header is possible, the pages past the records read as damaged, and
// nothing is sized by the count.
Expect forged_page_count_over_sparse_file() {
    commit_values(RECORDS, VALUE);
    Bytes file = read_file_bytes(DB_FILE);
    vtl::Meta meta = header_of(file);
    meta.page_count = vtl::MAX_PAGES;
    write_header(file, meta);
    write_file_bytes(DB_FILE, file);
    std::error_code refused;
    std::filesystem::resize_file(DB_FILE, vtl::page_offset(vtl::MAX_PAGES) + vtl::PAGE_SIZE,
                                 refused);
    Expect e;
    e.unsupported = static_cast<bool>(refused);
    e.check = VTL_DAMAGED;
    e.bytes_kept = true;
    return e;
}

// A record count that is possible but not the pages' own, under a valid
// checksum: every record reads, and the check names the difference.
Expect forged_record_count() {
    commit_values(RECORDS, VALUE);
    Bytes file = read_file_bytes(DB_FILE);
    vtl::Meta meta = header_of(file);
    meta.record_count = RECORDS - 1;
    write_header(file, meta);
    write_file_bytes(DB_FILE, file);
    Expect e;
    e.check = VTL_DAMAGED;
    e.bytes_kept = true;
    return e;
}

// The same count over the file as it is: shorter than its header says.
Expect forged_page_count_past_the_end() {
    commit_values(RECORDS, VALUE);
    Bytes file = read_file_bytes(DB_FILE);
    vtl::Meta meta = header_of(file);
    meta.page_count = vtl::MAX_PAGES;
    write_header(file, meta);
    write_file_bytes(DB_FILE, file);
    return damaged_file();
}

// Counts no file can hold, under valid checksums: a free hint past the
// end in one copy, more records than slots in the other.
void forged_impossible_counts() {
    commit_values(RECORDS, VALUE);
    Bytes file = read_file_bytes(DB_FILE);
    vtl::Meta meta = header_of(file);
    vtl::Meta hint = meta, records = meta;
    hint.free_hint = meta.page_count + 2;
    records.record_count = uint64_t{meta.page_count} * vtl::SLOTS_PER_PAGE + 1;
    vtl::encode_meta(hint, file.data());
    vtl::encode_meta(records, file.data() + vtl::META_COPY_SIZE);
    write_file_bytes(DB_FILE, file);
}

// A journal head naming the committed identity and sequence with a page
// count the file does not have: it is not this state's journal.
Expect forged_journal_page_count() {
    commit_values(RECORDS, VALUE);
    Bytes db, journal;
    hot_state(VALUE + 1, &db, &journal);
    vtl::Meta state = header_of(read_file_bytes(DB_FILE));
    state.page_count = vtl::MAX_PAGES;
    vtl::encode_journal_head(state, journal.data());
    write_file_bytes(JOURNAL, journal);
    Expect e;
    e.sum = int64_t{RECORDS} * (VALUE + 1);
    e.journal = JournalAfter::KEPT_ASIDE;
    e.journal_bytes = journal;
    return e;
}

// A whole head of the committed state followed by entries whose checksums
// match but whose page numbers the file cannot have.
Expect forged_journal_entry_pages() {
    commit_values(RECORDS, VALUE);
    const Bytes file = read_file_bytes(DB_FILE);
    const vtl::Meta state = header_of(file);
    Bytes journal(vtl::JOURNAL_HEAD_SIZE);
    vtl::encode_journal_head(state, journal.data());
    for (uint64_t page : {uint64_t{0}, uint64_t{state.page_count} + 1, uint64_t{vtl::MAX_PAGES},
                          uint64_t{UINT32_MAX}, uint64_t{1} << 40}) {
        Bytes entry(vtl::JOURNAL_ENTRY_SIZE, 0x5A);
        vtl::store_u64(entry.data(), page);
        vtl::store_u64(entry.data() + 8,
                       vtl::journal_entry_checksum(entry.data() + vtl::JOURNAL_ENTRY_HEAD_SIZE,
                                                   static_cast<uint32_t>(page), state));
        journal.insert(journal.end(), entry.begin(), entry.end());
    }
    write_file_bytes(JOURNAL, journal);
    return Expect{};  // nothing applied; the file shows nothing lost
}

// A header whose page count, under a valid checksum, reaches far past the
// end of the file, and a journal of that state whose entry names the last
// of those pages: nothing may be written there.
Expect forged_page_count_with_hot_journal() {
    commit_values(RECORDS, VALUE);
    Bytes file = read_file_bytes(DB_FILE);
    vtl::Meta meta = header_of(file);
    meta.page_count = uint32_t{1} << 20;
    write_header(file, meta);
    write_file_bytes(DB_FILE, file);
    Bytes journal(vtl::JOURNAL_HEAD_SIZE);
    vtl::encode_journal_head(meta, journal.data());
    Bytes entry(vtl::JOURNAL_ENTRY_SIZE, 0x5A);
    vtl::store_u64(entry.data(), meta.page_count);
    vtl::store_u64(entry.data() + 8,
                   vtl::journal_entry_checksum(entry.data() + vtl::JOURNAL_ENTRY_HEAD_SIZE,
                                               meta.page_count, meta));
    journal.insert(journal.end(), entry.begin(), entry.end());
    write_file_bytes(JOURNAL, journal);
    Expect e = damaged_file();
    e.journal = JournalAfter::LEFT;
    e.journal_bytes = journal;
    return e;
}

// Another database's hot journal, of the same shape (sequence and page
// count), copied beside this one.
Expect foreign_journal() {
    commit_values(RECORDS, 7);
    Bytes other_db, journal;
    hot_state(8, &other_db, &journal);
    commit_values(RECORDS, VALUE);
    EXPECT_EQ(header_of(read_file_bytes(DB_FILE)).sequence, header_of(other_db).sequence);
    write_file_bytes(JOURNAL, journal);
    Expect e;
    e.journal = JournalAfter::KEPT_ASIDE;
    e.journal_bytes = journal;
    return e;
}

// This file's journal of the commit before the last one.
Expect stale_journal() {
    commit_values(RECORDS, VALUE);
    Bytes db, journal;
    hot_state(VALUE + 1, &db, &journal);
    write_file_bytes(JOURNAL, journal);
    Expect e;
    e.sum = int64_t{RECORDS} * (VALUE + 1);
    return e;
}

// What a crash mid-session leaves, journal whole: rolled back, removed.
Expect hot_journal() {
    commit_values(RECORDS, VALUE);
    Bytes db, journal;
    hot_state(VALUE + 1, &db, &journal);
    write_file_bytes(DB_FILE, db);
    write_file_bytes(JOURNAL, journal);
    return Expect{};
}

// A committed page in the middle of the file that holds no record (its
// records deleted by the last commit, which cuts only empty pages at the
// end): the walks step over it.
Expect empty_page_mid_file() {
    commit_values(RECORDS, VALUE);
    constexpr int32_t EMPTIED = 10;  // the 11th page, by creation order
    Engine engine;
    EXPECT_EQ(engine.open(), VTL_OK);
    int32_t k = 0;
    for (vtl_status s = vtl_rec_first(SIMPLE_RECORD, engine.task, VTL_OPEN_DB); s == VTL_OK;
         s = vtl_rec_next(engine.task, VTL_OPEN_DB), ++k) {
        if (k / int32_t{vtl::SLOTS_PER_PAGE} == EMPTIED) {
            EXPECT_EQ(vtl_rec_delete(engine.task, VTL_OPEN_DB), VTL_OK);
        }
    }
    EXPECT_EQ(engine.close(), VTL_OK);
    const Bytes file = read_file_bytes(DB_FILE);
    const uint32_t page = EMPTIED + 1;
    EXPECT_EQ(header_of(file).page_count,
              (RECORDS + vtl::SLOTS_PER_PAGE - 1) / vtl::SLOTS_PER_PAGE);
    EXPECT_EQ(vtl::load_u64(file.data() + vtl::page_offset(page) + vtl::PAGE_BITMAP_AT), 0u)
        << "page " << page << " still holds records";
    Expect e;
    e.records = RECORDS - vtl::SLOTS_PER_PAGE;
    e.sum = e.records * VALUE;
    e.bytes_kept = true;
    return e;
}

// A hot journal with more entries than the file has pages (one per page is
// the most a commit writes): padded with copies of its first entry up to
// that number, then an entry for page 1 whose checksum matches a page of
// garbage.  What lies past the bound is never applied; the rest rolls back.
Expect journal_with_more_entries_than_pages() {
    commit_values(RECORDS, VALUE);
    Bytes db, journal;
    hot_state(VALUE + 1, &db, &journal);
    const vtl::Meta state = header_of(db);  // the state the journal restores
    const Bytes first(journal.begin() + vtl::JOURNAL_HEAD_SIZE,
                      journal.begin() + vtl::JOURNAL_HEAD_SIZE + vtl::JOURNAL_ENTRY_SIZE);
    while ((journal.size() - vtl::JOURNAL_HEAD_SIZE) / vtl::JOURNAL_ENTRY_SIZE <
           state.page_count - 1) {
        journal.insert(journal.end(), first.begin(), first.end());
    }
    Bytes extra(vtl::JOURNAL_ENTRY_SIZE, 0x5A);
    vtl::store_u64(extra.data(), 1);
    vtl::store_u64(extra.data() + 8, vtl::journal_entry_checksum(
                                         extra.data() + vtl::JOURNAL_ENTRY_HEAD_SIZE, 1, state));
    journal.insert(journal.end(), first.begin(), first.end());
    journal.insert(journal.end(), extra.begin(), extra.end());
    EXPECT_EQ((journal.size() - vtl::JOURNAL_HEAD_SIZE) / vtl::JOURNAL_ENTRY_SIZE,
              state.page_count + 1);
    write_file_bytes(DB_FILE, db);
    write_file_bytes(JOURNAL, journal);
    return Expect{};
}

// The same with one entry in the middle damaged: every other entry goes
// back, its page reads as damaged, and the journal is kept aside.
Expect journal_with_damaged_entry() {
    commit_values(RECORDS, VALUE);
    Bytes db, journal;
    hot_state(VALUE + 1, &db, &journal);
    const size_t entries = (journal.size() - vtl::JOURNAL_HEAD_SIZE) / vtl::JOURNAL_ENTRY_SIZE;
    uint8_t* entry =
        journal.data() + vtl::JOURNAL_HEAD_SIZE + entries / 2 * vtl::JOURNAL_ENTRY_SIZE;
    const uint8_t* image = entry + vtl::JOURNAL_ENTRY_HEAD_SIZE;
    const int lost = std::popcount(vtl::load_u64(image + vtl::PAGE_BITMAP_AT));
    EXPECT_GT(vtl::load_u64(entry), 1u) << "the damaged page is not the first";
    entry[vtl::JOURNAL_ENTRY_HEAD_SIZE + 100] ^= 0x40;
    write_file_bytes(DB_FILE, db);
    write_file_bytes(JOURNAL, journal);
    Expect e;
    e.check = VTL_DAMAGED;
    e.records = RECORDS - lost;
    e.sum = e.records * VALUE;
    e.journal = JournalAfter::KEPT_ASIDE;
    e.journal_bytes = journal;
    return e;
}

const Hostile CASES[] = {
    {"empty_file", empty_file},
    {"torn_first_header", torn_first_header},
    {"first_commit_cut_after_its_pages", first_commit_cut_after_its_pages},
    {"empty_page_mid_file", empty_page_mid_file},
    {"forged_page_count_over_sparse_file", forged_page_count_over_sparse_file},
    {"forged_page_count_past_the_end", forged_page_count_past_the_end},
    {"forged_record_count", forged_record_count},
    {"forged_journal_page_count", forged_journal_page_count},
    {"forged_journal_entry_pages", forged_journal_entry_pages},
    {"forged_page_count_with_hot_journal", forged_page_count_with_hot_journal},
    {"foreign_journal", foreign_journal},
    {"stale_journal", stale_journal},
    {"hot_journal", hot_journal},
    {"journal_with_more_entries_than_pages", journal_with_more_entries_than_pages},
    {"journal_with_damaged_entry", journal_with_damaged_entry},
    {"log_of_a_commit", log_of_a_commit},
    {"log_with_torn_tail", log_with_torn_tail},
    {"log_with_torn_commit_record", log_with_torn_commit_record},
    {"record_bit_flipped_in_its_page_number",
     [] { return log_with_a_flipped_bit_in_its_last_record(0); }},
    {"record_bit_flipped_in_its_checksum",
     [] { return log_with_a_flipped_bit_in_its_last_record(9); }},
    {"record_bit_flipped_in_its_first_copy",
     [] { return log_with_a_flipped_bit_in_its_last_record(vtl::LOG_FRAME_HEAD_SIZE + 30); }},
    {"record_bit_flipped_in_its_second_copy",
     [] { return log_with_a_flipped_bit_in_its_last_record(vtl::LOG_FRAME_HEAD_SIZE + 512 + 30); }},
    {"foreign_log", foreign_log},
    {"stale_log", stale_log},
};

// The records walks can read: up from the first until the end or damage,
// then, past damage, down from the last until damage again.
void readable(vtl_task task, int64_t* records, int64_t* sum) {
    *records = 0;
    *sum = 0;
    int32_t buffer[2] = {};
    vtl_status s = vtl_rec_first(SIMPLE_RECORD, task, VTL_OPEN_DB);
    for (; s == VTL_OK; s = vtl_rec_next(task, VTL_OPEN_DB)) {
        ASSERT_EQ(vtl_rec_read(buffer, task, VTL_OPEN_DB), VTL_OK);
        ++*records;
        *sum += buffer[0];
    }
    if (s == VTL_END) return;
    ASSERT_EQ(s, VTL_DAMAGED);
    for (s = vtl_rec_begin(SIMPLE_RECORD, task, VTL_OPEN_DB); s == VTL_OK;
         s = vtl_rec_advance(task, VTL_OPEN_DB)) {
        ASSERT_EQ(vtl_rec_read(buffer, task, VTL_OPEN_DB), VTL_OK);
        ++*records;
        *sum += buffer[0];
    }
    ASSERT_EQ(s, VTL_DAMAGED);
}

// The first MiB and the size: a sparse file is not read whole.
Bytes file_head(const char* path, uint64_t* size) {
    *size = std::filesystem::file_size(path);
    Bytes head(static_cast<size_t>(std::min<uint64_t>(*size, 1 << 20)));
    std::FILE* f = std::fopen(path, "rb");
    if (f != nullptr) {
        head.resize(std::fread(head.data(), 1, head.size(), f));
        std::fclose(f);
    }
    return head;
}

class HostileFiles : public testing::TestWithParam<Hostile> {
  protected:
    WorkDir dir_;
};

TEST_P(HostileFiles, AreReportedAndDestroyNothing) {
    const Expect e = GetParam().setup();
    ASSERT_FALSE(HasFatalFailure());
    if (e.unsupported) GTEST_SKIP() << "the file system refuses a sparse file of 4 TiB";
    uint64_t size_before = 0;
    const Bytes before = file_head(DB_FILE, &size_before);

    Engine engine;
    ASSERT_EQ(engine.open(), VTL_OK) << "the open accepts a hostile file";
    EXPECT_EQ(vtl_rec_first(SIMPLE_RECORD, engine.task, VTL_OPEN_DB), e.first);
    EXPECT_EQ(vtl_db_check(engine.task, VTL_OPEN_DB), e.check);
    int64_t records = 0, sum = 0;
    ASSERT_NO_FATAL_FAILURE(readable(engine.task, &records, &sum));
    if (e.records >= 0) {
        EXPECT_EQ(records, e.records);
        EXPECT_EQ(sum, e.sum);
    }
    ASSERT_EQ(engine.close(), VTL_OK);

    if (e.bytes_kept) {
        uint64_t size_after = 0;
        EXPECT_EQ(file_head(DB_FILE, &size_after), before) << "the file was overwritten";
        EXPECT_EQ(size_after, size_before) << "the file was cut";
    }
    if (e.journal == JournalAfter::LEFT) {
        EXPECT_EQ(read_file_bytes(JOURNAL), e.journal_bytes) << "the journal beside damage";
    } else {
        EXPECT_FALSE(std::filesystem::exists(JOURNAL)) << "the journal's name is free";
    }
    if (e.journal == JournalAfter::KEPT_ASIDE) {
        EXPECT_EQ(read_file_bytes(KEPT_ASIDE), e.journal_bytes);
    } else {
        EXPECT_FALSE(std::filesystem::exists(KEPT_ASIDE));
    }

    // The same again: the outcome does not change from open to open.
    ASSERT_EQ(engine.open(), VTL_OK);
    EXPECT_EQ(vtl_db_check(engine.task, VTL_OPEN_DB), e.check);
    ASSERT_EQ(engine.close(), VTL_OK);

    // vtl_db_initialize starts any of them afresh.
    ASSERT_EQ(engine.open(), VTL_OK);
    ASSERT_EQ(vtl_db_initialize(engine.task, VTL_OPEN_DB), VTL_OK);
    int32_t buffer[2] = {4, 0};
    ASSERT_EQ(vtl_rec_create(SIMPLE_RECORD, buffer, engine.task, VTL_OPEN_DB), VTL_OK);
    ASSERT_EQ(engine.close(), VTL_OK);
    ASSERT_EQ(engine.open(), VTL_OK);
    EXPECT_EQ(vtl_db_check(engine.task, VTL_OPEN_DB), VTL_OK);
    ASSERT_NO_FATAL_FAILURE(readable(engine.task, &records, &sum));
    EXPECT_EQ(records, 1);
    EXPECT_EQ(sum, 4);
    ASSERT_EQ(engine.close(), VTL_OK);
}

INSTANTIATE_TEST_SUITE_P(Cases, HostileFiles, testing::ValuesIn(CASES),
                         [](const testing::TestParamInfo<Hostile>& info) {
                             return std::string(info.param.name);
                         });

// Files the open refuses.  Each setup leaves the database file (and for
// some a journal beside it) in the folder.
struct Refused {
    const char* name;
    vtl_status open;  // what every vtl_db_open of it returns
    void (*setup)();
};

void PrintTo(const Refused& c, std::ostream* os) {
    *os << c.name;
}

// The program's dictionary with its record type renamed: another
// dictionary, of another digest, for the same file name.
std::vector<uint8_t> other_dictionary() {
    std::vector<uint8_t> other(embedded_dictionary.begin(), embedded_dictionary.end());
    std::memcpy(other.data() + 398, "simplx", 6);
    return other;
}

// RECORDS records committed through the other dictionary.
void commit_other_dictionary() {
    std::filesystem::remove(DB_FILE);
    const std::vector<uint8_t> other = other_dictionary();
    Engine engine;
    ASSERT_EQ(vtl_tfs_init(nullptr, nullptr, &engine.tfs, VTL_TFS_STANDALONE), VTL_OK);
    ASSERT_EQ(vtl_task_open(&engine.task), VTL_OK);
    ASSERT_EQ(vtl_db_open("lumo71_db", "x", other.data(), static_cast<int32_t>(other.size()),
                          engine.task),
              VTL_OK);
    int32_t buffer[2] = {VALUE, 0};
    for (int32_t i = 0; i < RECORDS; ++i)
        ASSERT_EQ(vtl_rec_create(SIMPLE_RECORD, buffer, engine.task, VTL_OPEN_DB), VTL_OK);
    ASSERT_EQ(engine.close(), VTL_OK);
}

// The same file as its first commit leaves it when cut after its pages and
// before its header: the other dictionary's empty state in copy 1.
void other_dictionary_first_commit_cut() {
    commit_other_dictionary();
    Bytes file = read_file_bytes(DB_FILE);
    vtl::Meta empty;
    empty.dictionary_digest = header_of(file).dictionary_digest;
    empty.identity = header_of(file).identity;
    std::memset(file.data(), 0, vtl::META_COPY_SIZE);
    vtl::encode_meta(empty, file.data() + vtl::META_COPY_SIZE);
    write_file_bytes(DB_FILE, file);
}

void hello_text() {
    write_file_bytes(DB_FILE, Bytes{'h', 'e', 'l', 'l', 'o'});
}

void random_bytes() {
    std::mt19937 random(71);
    Bytes file(64 * 1024);
    for (uint8_t& b : file) b = static_cast<uint8_t>(random());
    write_file_bytes(DB_FILE, file);
}

// Someone's text, with a journal-like file of theirs beside it.
void text_beside_a_journal() {
    hello_text();
    write_file_bytes(JOURNAL, Bytes(3000, 'j'));
}

uint64_t program_digest() {
    return first_format::dictionary_digest(embedded_dictionary.data(), embedded_dictionary.size());
}

// 5,000 records of the program's dictionary, in the engine's first format.
void first_format_database() {
    write_file_bytes(DB_FILE, first_format::database(program_digest(), 5000, 3));
}

// The same with its newer copy torn: the older one still names the format.
void first_format_torn_copy() {
    Bytes file = first_format::database(program_digest(), 5000, 3);
    file[45] ^= 0x20;
    write_file_bytes(DB_FILE, file);
}

// One byte rotted in each header copy of this format: neither is whole,
// and no commit of the engine leaves that, so the file is not opened.
void both_copies_rotted() {
    commit_values(RECORDS, VALUE);
    Bytes file = read_file_bytes(DB_FILE);
    file[45] ^= 0x01;
    file[vtl::META_COPY_SIZE + 45] ^= 0x01;
    write_file_bytes(DB_FILE, file);
}

// The same while a crash had left the journal of its last commit hot: the
// journal is not applied, kept aside or removed either.
void both_copies_rotted_beside_hot_journal() {
    commit_values(RECORDS, VALUE);
    Bytes db, journal;
    hot_state(VALUE + 1, &db, &journal);
    db[45] ^= 0x01;
    db[vtl::META_COPY_SIZE + 45] ^= 0x01;
    write_file_bytes(DB_FILE, db);
    write_file_bytes(JOURNAL, journal);
}

void zeroed_header_page() {
    zeroed(vtl::PAGE_SIZE);
}

void zeroed_first_4k() {
    zeroed(4096);
}

// A log whose frame of its first commit fails its checksum while frames of
// its second commit, written only after the first was synced, check: synced
// work was damaged, not torn.  Rolling forward to before the damage would
// silently revert the commits after it, and starting from the header's
// state would revert them all: the open refuses, and changes nothing.
void log_damaged_mid_way() {
    commit_values(RECORDS, VALUE);
    Bytes db, log;
    std::vector<LogCommit> frames;
    logged_state(VALUE + 1, 2, &db, &log, &frames);
    log_frame(log, frames[0].first + 3)[vtl::LOG_FRAME_HEAD_SIZE + 200] ^= 0x04;
    write_file_bytes(DB_FILE, db);
    write_file_bytes(JOURNAL, log);
}

// A frame of the log's last commit damaged, its commit record whole: the
// record was written only once the frames before it were synced, so this
// is synced work damaged, not a tail torn by a crash; taking it for one
// would drop a commit that had returned.
void log_last_commit_damaged() {
    commit_values(RECORDS, VALUE);
    Bytes db, log;
    std::vector<LogCommit> frames;
    logged_state(VALUE + 1, 2, &db, &log, &frames);
    log_frame(log, frames[1].first + 2)[vtl::LOG_FRAME_HEAD_SIZE + 200] ^= 0x04;
    write_file_bytes(DB_FILE, db);
    write_file_bytes(JOURNAL, log);
}

const Refused REFUSED[] = {
    {"hello_text", VTL_NOT_A_DATABASE, hello_text},
    {"random_bytes", VTL_NOT_A_DATABASE, random_bytes},
    {"text_beside_a_journal", VTL_NOT_A_DATABASE, text_beside_a_journal},
    {"other_dictionary", VTL_OTHER_DICTIONARY, commit_other_dictionary},
    {"other_dictionary_first_commit_cut", VTL_OTHER_DICTIONARY, other_dictionary_first_commit_cut},
    {"first_format_5000_records", VTL_FIRST_FORMAT, first_format_database},
    {"first_format_torn_copy", VTL_FIRST_FORMAT, first_format_torn_copy},
    {"both_copies_rotted", VTL_DAMAGED, both_copies_rotted},
    {"both_copies_rotted_beside_hot_journal", VTL_DAMAGED, both_copies_rotted_beside_hot_journal},
    {"forged_impossible_counts", VTL_DAMAGED, forged_impossible_counts},
    {"zeroed_header_page", VTL_DAMAGED, zeroed_header_page},
    {"zeroed_first_4k", VTL_DAMAGED, zeroed_first_4k},
    {"log_damaged_mid_way", VTL_DAMAGED, log_damaged_mid_way},
    {"log_last_commit_damaged", VTL_DAMAGED, log_last_commit_damaged},
};

// Every file in the folder with its bytes and its modification time.
using FolderState = std::map<std::string, std::pair<Bytes, std::filesystem::file_time_type>>;

FolderState folder_state() {
    FolderState state;
    for (const auto& entry : std::filesystem::directory_iterator(".")) {
        const std::string name = entry.path().filename().string();
        state[name] = {read_file_bytes(name), std::filesystem::last_write_time(name)};
    }
    return state;
}

class RefusedFiles : public testing::TestWithParam<Refused> {
  protected:
    WorkDir dir_;
};

TEST_P(RefusedFiles, AreNotOpenedAndStayByteForByte) {
    GetParam().setup();
    ASSERT_FALSE(HasFatalFailure());
    // Times an hour back, so that a write in the same clock tick shows too.
    const auto past = std::filesystem::file_time_type::clock::now() - std::chrono::hours(1);
    for (const auto& entry : std::filesystem::directory_iterator("."))
        std::filesystem::last_write_time(entry.path(), past);
    const FolderState before = folder_state();

    for (int open = 0; open < 2; ++open) {
        SCOPED_TRACE(testing::Message() << "open " << open + 1);
        Engine engine;
        const vtl_status status = engine.open();
        EXPECT_EQ(status, GetParam().open) << vtl_status_label(status);
        // No database is open, so nothing can start the file afresh.
        EXPECT_EQ(vtl_db_initialize(engine.task, VTL_OPEN_DB), VTL_NO_DB);
        EXPECT_EQ(vtl_rec_first(SIMPLE_RECORD, engine.task, VTL_OPEN_DB), VTL_NO_DB);
        engine.close();
    }
    const FolderState after = folder_state();
    EXPECT_EQ(after.size(), before.size()) << "a file was made or removed";
    for (const auto& [name, was] : before) {
        const auto now = after.find(name);
        ASSERT_NE(now, after.end()) << name << " is gone";
        EXPECT_TRUE(now->second.first == was.first) << name << " was written";
        EXPECT_TRUE(now->second.second == was.second) << name << " has a new time";
    }
}

INSTANTIATE_TEST_SUITE_P(Cases, RefusedFiles, testing::ValuesIn(REFUSED),
                         [](const testing::TestParamInfo<Refused>& info) {
                             return std::string(info.param.name);
                         });

// The version a file's header copies state.
std::vector<uint32_t> copy_versions() {
    const Bytes file = read_file_bytes(DB_FILE);
    std::vector<uint32_t> versions;
    for (int i = 0; i < 2; ++i) {
        vtl::Meta m;
        EXPECT_EQ(vtl::decode_meta(file.data() + i * vtl::META_COPY_SIZE, &m),
                  vtl::MetaKind::VALID);
        versions.push_back(m.version);
    }
    return versions;
}

// A file of the second format (header version 2) opens, a hot rollback
// journal beside it is applied as that format's sessions left it, and
// before the first log beside it both copies are rewritten in version 3.
TEST(SecondFormat, OpensRollsBackItsJournalAndTheFirstCommitWritesTheThird) {
    WorkDir dir;
    commit_values(RECORDS, VALUE);
    Bytes db, journal;
    ASSERT_NO_FATAL_FAILURE(hot_state(VALUE + 1, &db, &journal));
    const vtl::Meta state = header_of(db);
    vtl::encode_meta(state, db.data(), vtl::JOURNAL_FORMAT_VERSION);
    vtl::encode_meta(state, db.data() + vtl::META_COPY_SIZE, vtl::JOURNAL_FORMAT_VERSION);
    write_file_bytes(DB_FILE, db);
    write_file_bytes(JOURNAL, journal);
    EXPECT_EQ(copy_versions(), (std::vector<uint32_t>{2, 2}));

    Engine engine;
    ASSERT_EQ(engine.open(), VTL_OK);
    EXPECT_FALSE(std::filesystem::exists(JOURNAL)) << "the journal went back and was removed";
    Contents contents;
    EXPECT_EQ(read_contents(engine.task, &contents), VTL_OK);
    EXPECT_EQ(contents, (Contents{{VALUE, RECORDS}}));
    int32_t buffer[2] = {};
    ASSERT_EQ(vtl_rec_first(SIMPLE_RECORD, engine.task, VTL_OPEN_DB), VTL_OK);
    buffer[0] = VALUE + 5;
    ASSERT_EQ(vtl_rec_write(buffer, engine.task, VTL_OPEN_DB), VTL_OK);
    ASSERT_EQ(vtl_db_commit(engine.task, VTL_OPEN_DB), VTL_OK);
    EXPECT_TRUE(std::filesystem::exists(JOURNAL)) << "a committed page changed: through the log";
    // An engine of the second format would take the log for a journal it
    // cannot read and remove it: it must find no header of its own format.
    EXPECT_EQ(copy_versions(), (std::vector<uint32_t>{3, 3}))
        << "a log stands beside a header of the second format";
    ASSERT_EQ(engine.close(), VTL_OK);
    EXPECT_FALSE(std::filesystem::exists(JOURNAL));
    EXPECT_EQ(copy_versions(), (std::vector<uint32_t>{3, 3}));
    EXPECT_EQ(contents_on_disk(), (Contents{{VALUE, RECORDS - 1}, {VALUE + 5, 1}}));
}

// The first log beside a file of the second format waits for both copies
// in the third: a write or sync of that rewrite that fails (whole or torn)
// ends the session with its status, leaves no log, and the file keeps its
// records; the next session rewrites the copies and logs its commit.
TEST(SecondFormat, AFailedRewriteOfItsCopiesLeavesNoLogBesideThem) {
    WorkDir dir;
    FaultFileSystem faults(vtl::os_file_system());
    // The rewrite's four steps: copy, sync, the other copy, sync.
    for (uint64_t k = 1; k <= 4; ++k) {
        for (bool torn : {false, true}) {
            SCOPED_TRACE(testing::Message() << "header step " << k << (torn ? ", torn" : ""));
            commit_values(RECORDS, VALUE);
            Bytes db = read_file_bytes(DB_FILE);
            const vtl::Meta state = header_of(db);
            vtl::encode_meta(state, db.data(), vtl::JOURNAL_FORMAT_VERSION);
            vtl::encode_meta(state, db.data() + vtl::META_COPY_SIZE, vtl::JOURNAL_FORMAT_VERSION);
            write_file_bytes(DB_FILE, db);

            vtl::use_file_system(&faults);
            Engine engine;
            ASSERT_EQ(engine.open(), VTL_OK);
            int32_t buffer[2] = {VALUE + 5, 0};
            ASSERT_EQ(vtl_rec_first(SIMPLE_RECORD, engine.task, VTL_OPEN_DB), VTL_OK);
            ASSERT_EQ(vtl_rec_write(buffer, engine.task, VTL_OPEN_DB), VTL_OK);
            faults.reset_counts();
            faults.arm(Fault{op_bit(FsOp::write) | op_bit(FsOp::sync), k, false, VTL_IO_ERROR, torn,
                             true});
            EXPECT_EQ(vtl_db_commit(engine.task, VTL_OPEN_DB), VTL_IO_ERROR);
            EXPECT_EQ(faults.injected(), 1u);
            faults.disarm();
            EXPECT_EQ(vtl_rec_first(SIMPLE_RECORD, engine.task, VTL_OPEN_DB), VTL_IO_ERROR)
                << "the session ended";
            EXPECT_EQ(engine.close(), VTL_IO_ERROR);
            vtl::use_file_system(nullptr);
            EXPECT_FALSE(std::filesystem::exists(JOURNAL)) << "a log beside the second format";
            EXPECT_EQ(contents_on_disk(), (Contents{{VALUE, RECORDS}}));

            ASSERT_EQ(engine.open(), VTL_OK);
            ASSERT_EQ(vtl_rec_first(SIMPLE_RECORD, engine.task, VTL_OPEN_DB), VTL_OK);
            ASSERT_EQ(vtl_rec_write(buffer, engine.task, VTL_OPEN_DB), VTL_OK);
            ASSERT_EQ(vtl_db_commit(engine.task, VTL_OPEN_DB), VTL_OK);
            ASSERT_TRUE(std::filesystem::exists(JOURNAL));
            EXPECT_EQ(copy_versions(), (std::vector<uint32_t>{3, 3}))
                << "a log stands beside a header of the second format";
            ASSERT_EQ(engine.close(), VTL_OK);
            EXPECT_EQ(contents_on_disk(), (Contents{{VALUE, RECORDS - 1}, {VALUE + 5, 1}}));
            if (HasFailure()) return;
        }
    }
}

// The fixture of the first format hashes as the engine does, and names the
// program's dictionary as the engine digests it.
TEST(FirstFormatFixture, HashesAsTheEngineDoes) {
    Bytes bytes(1100);
    for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<uint8_t>(i * 131 + 7);
    for (size_t n : {0, 7, 48, 511, 1020, 1100})
        EXPECT_EQ(first_format::hash64(bytes.data(), n, n * 3),
                  vtl::checksum64(bytes.data(), n, n * 3))
            << n;
    WorkDir dir;
    commit_values(3, VALUE);
    EXPECT_EQ(program_digest(), header_of(read_file_bytes(DB_FILE)).dictionary_digest);
    vtl::Meta copy;
    EXPECT_EQ(vtl::decode_meta(first_format::database(program_digest(), 5000, 3).data(), &copy),
              vtl::MetaKind::FIRST_FORMAT);
    EXPECT_EQ(copy.record_count, 5000u);
    EXPECT_EQ(copy.page_count, 80u);
}

// A first commit of a fresh file, with pages evicted long before its close,
// stopped at each of its writes, syncs, truncations and removals (every
// later operation fails, so nothing cleans up), or with that write cut
// half-way as a full disk or a size limit leaves it: before its commit
// point the file is an empty database, after it the committed one, and the
// next session commits into it.
TEST(HostileFirstCommit, CutAtEachStepIsAnEmptyDatabase) {
    WorkDir dir;
    FaultFileSystem faults(vtl::os_file_system());
    auto session = [&]() {
        vtl::use_file_system(&faults);
        vtl::set_page_cache_budget(SMALL_CACHE);
        Engine engine;
        vtl_status s = engine.open();
        if (s == VTL_OK) s = vtl_db_initialize(engine.task, VTL_OPEN_DB);
        int32_t buffer[2] = {VALUE, 0};
        for (int32_t i = 0; i < RECORDS && s == VTL_OK; ++i)
            s = vtl_rec_create(SIMPLE_RECORD, buffer, engine.task, VTL_OPEN_DB);
        const vtl_status closed = engine.close();
        vtl::use_file_system(nullptr);
        vtl::set_page_cache_budget(0);
        return s != VTL_OK ? s : closed;
    };
    ASSERT_EQ(session(), VTL_OK);
    const uint64_t steps = faults.seen(MUTATING_OPS);
    ASSERT_GT(steps, 8u);
    for (bool torn : {false, true}) {
        for (uint64_t k = 1; k <= steps; ++k) {
            SCOPED_TRACE(testing::Message() << "stopped at step " << k << (torn ? ", torn" : ""));
            std::filesystem::remove(DB_FILE);
            std::filesystem::remove(JOURNAL);
            faults.arm(Fault{MUTATING_OPS, k, true, VTL_DISK_FULL, torn});
            // Past its commit point the session has committed, whatever
            // fails after.  Its last four steps are the header write, its
            // sync, and the same for the other copy: a header that reached
            // the file (whole, or in the half that holds its numbers) before
            // the failure may leave either state.
            const bool committed = session() == VTL_OK;
            const bool either = k == steps - 2 || (torn && k == steps - 3);
            faults.disarm();

            Engine engine;
            ASSERT_EQ(engine.open(), VTL_OK);
            Contents after;
            EXPECT_EQ(read_contents(engine.task, &after), VTL_OK);
            const Contents expected = committed ? Contents{{VALUE, RECORDS}} : Contents{};
            if (either) {
                EXPECT_TRUE((after.empty() || after == Contents{{VALUE, RECORDS}}))
                    << describe(after);
            } else {
                EXPECT_EQ(after, expected) << describe(after);
            }
            EXPECT_EQ(vtl_db_check(engine.task, VTL_OPEN_DB), VTL_OK);
            ASSERT_EQ(engine.close(), VTL_OK);
            EXPECT_FALSE(std::filesystem::exists(KEPT_ASIDE));
            if (HasFailure()) return;
        }
    }
    ASSERT_EQ(session(), VTL_OK);
    Engine engine;
    ASSERT_EQ(engine.open(), VTL_OK);
    Contents after;
    EXPECT_EQ(read_contents(engine.task, &after), VTL_OK);
    EXPECT_EQ(after, (Contents{{VALUE, RECORDS}}));
    ASSERT_EQ(engine.close(), VTL_OK);
}

// What holds every kept-aside name when a journal must be kept aside.
struct NamesTaken {
    const char* name;
    bool (*take)(const std::string& name);  // false: the system makes no such entry
};

void PrintTo(const NamesTaken& c, std::ostream* os) {
    *os << c.name;
}

bool take_by_file(const std::string& name) {
    write_file_bytes(name, Bytes{'k', 'e', 'p', 't'});
    return true;
}

bool take_by_folder(const std::string& name) {
    return std::filesystem::create_directory(name);
}

bool take_by_dangling_link(const std::string& name) {
    std::error_code error;
    std::filesystem::create_symlink("not-yet", name, error);
    return !error;
}

// The journal cannot be moved aside, so it stays where it is, and the
// session holds it there: a commit that needs a journal fails instead of
// replacing it, and the committed records stay.  Once a name is free, the
// next open keeps the journal aside and commits again.
class KeptAsideNamesTaken : public testing::TestWithParam<NamesTaken> {
  protected:
    WorkDir dir_;
};

// Another database's rollback journal, or another database's redo log: held
// alike.
TEST_P(KeptAsideNamesTaken, TheJournalStaysAndNoCommitReplacesIt) {
    for (Expect (*setup)() : {foreign_journal, foreign_log}) {
        std::filesystem::remove_all(JOURNAL);
        for (int n = 1; n <= vtl::KEPT_ASIDE_NAMES; ++n)
            std::filesystem::remove_all(vtl::kept_aside_name(JOURNAL, n));
        const Expect e = setup();
        ASSERT_FALSE(HasFatalFailure());
        for (int n = 1; n <= vtl::KEPT_ASIDE_NAMES; ++n) {
            if (!GetParam().take(vtl::kept_aside_name(JOURNAL, n)))
                GTEST_SKIP() << "this system makes no such entry here";
        }
        {
            Engine engine;
            ASSERT_EQ(engine.open(), VTL_OK);
            int64_t records = 0, sum = 0;
            ASSERT_NO_FATAL_FAILURE(readable(engine.task, &records, &sum));
            EXPECT_EQ(records, e.records);
            EXPECT_EQ(sum, e.sum);
            EXPECT_EQ(read_file_bytes(JOURNAL), e.journal_bytes) << "the journal after the open";
            int32_t buffer[2] = {};
            vtl_status s = VTL_OK;
            for (s = vtl_rec_first(SIMPLE_RECORD, engine.task, VTL_OPEN_DB); s == VTL_OK;
                 s = vtl_rec_next(engine.task, VTL_OPEN_DB)) {
                buffer[0] = VALUE + 1;
                s = vtl_rec_write(buffer, engine.task, VTL_OPEN_DB);
                if (s != VTL_OK) break;
            }
            const vtl_status closed = engine.close();
            EXPECT_EQ(s == VTL_END ? closed : s, VTL_ACCESS_DENIED) << "the commit needs the name";
        }
        EXPECT_EQ(read_file_bytes(JOURNAL), e.journal_bytes) << "the journal was replaced";

        const std::string freed = vtl::kept_aside_name(JOURNAL, 5);
        std::filesystem::remove(freed);
        Engine engine;
        ASSERT_EQ(engine.open(), VTL_OK);
        EXPECT_FALSE(std::filesystem::exists(JOURNAL));
        EXPECT_EQ(read_file_bytes(freed), e.journal_bytes);
        Contents contents;
        EXPECT_EQ(read_contents(engine.task, &contents), VTL_OK);
        EXPECT_EQ(contents, (Contents{{VALUE, RECORDS}}));
        int32_t buffer[2] = {};
        ASSERT_EQ(vtl_rec_first(SIMPLE_RECORD, engine.task, VTL_OPEN_DB), VTL_OK);
        buffer[0] = VALUE + 1;
        ASSERT_EQ(vtl_rec_write(buffer, engine.task, VTL_OPEN_DB), VTL_OK);
        ASSERT_EQ(engine.close(), VTL_OK);
    }
}

void append_values(int32_t n, int32_t value) {
    Engine engine;
    ASSERT_EQ(engine.open(), VTL_OK);
    int32_t buffer[2] = {value, 0};
    for (int32_t i = 0; i < n; ++i)
        ASSERT_EQ(vtl_rec_create(SIMPLE_RECORD, buffer, engine.task, VTL_OPEN_DB), VTL_OK);
    ASSERT_EQ(engine.close(), VTL_OK);
}

// A held journal of this file, but of a commit it does not have (another
// history of it, one commit further and 24 pages longer), must never come
// to match: a session that appends the same number of pages to full ones,
// needing no journal, would otherwise commit into its sequence and page count, and
// the next open would apply another history's pages.  No commit goes ahead
// while the journal is held; once a name is free, one does again.  A redo
// log begun from that other history is held alike: its base would match.
TEST_P(KeptAsideNamesTaken, AHeldJournalNeverTurnsHotLater) {
    constexpr int32_t FULL = 3024;      // 48 full pages: appending needs no journal
    constexpr int32_t APPENDED = 1512;  // 24 pages
    for (const bool as_log : {false, true}) {
        SCOPED_TRACE(as_log ? "a redo log" : "a rollback journal");
        std::filesystem::remove_all(JOURNAL);
        for (int n = 1; n <= vtl::KEPT_ASIDE_NAMES; ++n)
            std::filesystem::remove_all(vtl::kept_aside_name(JOURNAL, n));
        commit_values(FULL, VALUE);
        const Bytes committed = read_file_bytes(DB_FILE);
        ASSERT_NO_FATAL_FAILURE(append_values(APPENDED, 7));
        Bytes other_history, journal;
        if (as_log)
            ASSERT_NO_FATAL_FAILURE(logged_state(8, 1, &other_history, &journal));
        else
            ASSERT_NO_FATAL_FAILURE(hot_state(8, &other_history, &journal));
        write_file_bytes(DB_FILE, committed);
        write_file_bytes(JOURNAL, journal);
        for (int n = 1; n <= vtl::KEPT_ASIDE_NAMES; ++n) {
            if (!GetParam().take(vtl::kept_aside_name(JOURNAL, n)))
                GTEST_SKIP() << "this system makes no such entry here";
        }
        const Contents before{{VALUE, FULL}};
        for (int session = 0; session < 2; ++session) {
            Engine engine;
            ASSERT_EQ(engine.open(), VTL_OK);
            Contents contents;
            EXPECT_EQ(read_contents(engine.task, &contents), VTL_OK);
            EXPECT_EQ(contents, before) << describe(contents);
            int32_t buffer[2] = {5, 0};
            for (int32_t i = 0; i < APPENDED; ++i)
                ASSERT_EQ(vtl_rec_create(SIMPLE_RECORD, buffer, engine.task, VTL_OPEN_DB), VTL_OK);
            EXPECT_EQ(engine.close(), VTL_ACCESS_DENIED) << "a commit beside a held journal";
            EXPECT_EQ(read_file_bytes(JOURNAL), journal);
        }

        std::filesystem::remove_all(vtl::kept_aside_name(JOURNAL, 9));
        ASSERT_NO_FATAL_FAILURE(append_values(APPENDED, 5));
        EXPECT_EQ(read_file_bytes(vtl::kept_aside_name(JOURNAL, 9)), journal);
        EXPECT_FALSE(std::filesystem::exists(JOURNAL));
        EXPECT_EQ(contents_on_disk(), (Contents{{VALUE, FULL}, {5, APPENDED}}));
    }
}

INSTANTIATE_TEST_SUITE_P(Names, KeptAsideNamesTaken,
                         testing::Values(NamesTaken{"by_files", take_by_file},
                                         NamesTaken{"by_folders", take_by_folder},
                                         NamesTaken{"by_dangling_links", take_by_dangling_link}),
                         [](const testing::TestParamInfo<NamesTaken>& info) {
                             return std::string(info.param.name);
                         });

// The names in the database folder beside the database file.
std::set<std::string> names_beside() {
    std::set<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator("."))
        names.insert(entry.path().filename().string());
    names.erase(DB_FILE);
    return names;
}

// A step of keeping a journal aside that fails: every write of the copy
// (a full disk, the last one torn), its sync, its move into a free name, or
// the folder sync that makes the move durable.
struct KeepAsideFailure {
    const char* name;
    Fault fault;
};

void PrintTo(const KeepAsideFailure& c, std::ostream* os) {
    *os << c.name;
}

class KeepAsideFails : public testing::TestWithParam<KeepAsideFailure> {
  protected:
    WorkDir dir_;
};

// Each failure leaves the journal where it was and nothing else: no copy in
// part or whole under any name, so that failures never use up the names;
// once the failure is gone the journal is kept aside whole.
TEST_P(KeepAsideFails, LeavesTheJournalAndNoCopy) {
    const Expect e = foreign_journal();
    ASSERT_FALSE(HasFatalFailure());
    FaultFileSystem faults(vtl::os_file_system());
    vtl::use_file_system(&faults);
    for (int attempt = 0; attempt < vtl::KEPT_ASIDE_NAMES + 3; ++attempt) {
        SCOPED_TRACE(testing::Message() << "attempt " << attempt);
        faults.arm(GetParam().fault);
        Engine engine;
        EXPECT_NE(engine.open(), VTL_OK);
        EXPECT_GT(faults.injected(), 0u);
        engine.close();
        faults.disarm();
        EXPECT_EQ(names_beside(), std::set<std::string>{JOURNAL});
        EXPECT_EQ(read_file_bytes(JOURNAL), e.journal_bytes);
        if (HasFailure()) break;
    }
    {
        Engine engine;
        EXPECT_EQ(engine.open(), VTL_OK);
        EXPECT_EQ(engine.close(), VTL_OK);
    }
    vtl::use_file_system(nullptr);
    EXPECT_EQ(names_beside(), std::set<std::string>{KEPT_ASIDE});
    EXPECT_EQ(read_file_bytes(KEPT_ASIDE), e.journal_bytes);
    EXPECT_EQ(contents_on_disk(), (Contents{{VALUE, RECORDS}}));
}

constexpr FsOpMask WRITES = op_bit(FsOp::write);
constexpr FsOpMask SYNCS = op_bit(FsOp::sync);
constexpr FsOpMask MOVES = op_bit(FsOp::remove);

INSTANTIATE_TEST_SUITE_P(
    Steps, KeepAsideFails,
    testing::Values(
        KeepAsideFailure{"disk_full_at_the_first_write", {WRITES, 1, true, VTL_DISK_FULL, false}},
        KeepAsideFailure{"disk_full_torn", {WRITES, 1, true, VTL_DISK_FULL, true}},
        KeepAsideFailure{"sync_of_the_copy", {SYNCS, 1, false, VTL_IO_ERROR, false}},
        KeepAsideFailure{"move_into_the_name", {MOVES, 1, false, VTL_IO_ERROR, false}},
        KeepAsideFailure{"folder_sync_after_the_move", {SYNCS, 2, false, VTL_IO_ERROR, false}}),
    [](const testing::TestParamInfo<KeepAsideFailure>& info) {
        return std::string(info.param.name);
    });

// Puts a file at a kept-aside name just after the engine has found it free:
// whoever makes a file there in that moment keeps it.
class PlantsAfterTheCheck : public vtl::ForwardingFileSystem {
  public:
    using ForwardingFileSystem::ForwardingFileSystem;
    vtl_status exists(const std::string& name, bool* exists) override {
        const vtl_status status = ForwardingFileSystem::exists(name, exists);
        if (status == VTL_OK && !*exists && !planted_ &&
            name.find("-journal-bad") != std::string::npos) {
            write_file_bytes(name, PLANTED);
            planted_ = true;
        }
        return status;
    }
    // Names stay resolved through this layer.
    vtl_status bind_folder(std::unique_ptr<vtl::FileSystem>* folder) override {
        return FileSystem::bind_folder(folder);
    }
    static inline const Bytes PLANTED{'m', 'i', 'n', 'e'};

  private:
    bool planted_ = false;
};

TEST(KeepAside, NeverReplacesAFileMadeAtTheNameAfterItWasFoundFree) {
    WorkDir dir;
    const Expect e = foreign_journal();
    ASSERT_FALSE(HasFatalFailure());
    PlantsAfterTheCheck planter(vtl::os_file_system());
    vtl::use_file_system(&planter);
    {
        Engine engine;
        EXPECT_EQ(engine.open(), VTL_OK);
        EXPECT_EQ(engine.close(), VTL_OK);
    }
    vtl::use_file_system(nullptr);
    EXPECT_EQ(read_file_bytes(KEPT_ASIDE), PlantsAfterTheCheck::PLANTED);
    EXPECT_EQ(read_file_bytes(vtl::kept_aside_name(JOURNAL, 2)), e.journal_bytes);
    EXPECT_FALSE(std::filesystem::exists(JOURNAL));
}

// Journals whose size is mostly holes: a few real entries, then a hole to
// about 4 GiB (what a forged count and a truncate make in no time).  The
// open reads what the journal holds, not what it claims, and keeps it
// aside as it is, holes and all.
struct SparseJournal {
    const char* name;
    // Writes the files; returns the journal's data, the bytes before its
    // hole, or nothing when the file system cannot make the case's files.
    bool (*setup)(Bytes* head);
    vtl_status check;
};

void PrintTo(const SparseJournal& c, std::ostream* os) {
    *os << c.name;
}

constexpr uint64_t SPARSE_JOURNAL_SIZE =
    vtl::JOURNAL_HEAD_SIZE + uint64_t{4'000'000} * vtl::JOURNAL_ENTRY_SIZE;

bool extend_journal() {
    std::error_code refused;
    std::filesystem::resize_file(JOURNAL, SPARSE_JOURNAL_SIZE, refused);
    return !refused;
}

// A header counting the format's most pages over a sparse file of that
// size, and a hot journal of that state: three real entries, then holes.
bool hot_journal_beside_forged_count(Bytes* head) {
    commit_values(RECORDS, VALUE);
    Bytes file = read_file_bytes(DB_FILE);
    vtl::Meta meta = header_of(file);
    meta.page_count = vtl::MAX_PAGES;
    write_header(file, meta);
    write_file_bytes(DB_FILE, file);
    std::error_code refused;
    std::filesystem::resize_file(DB_FILE, vtl::page_offset(vtl::MAX_PAGES) + vtl::PAGE_SIZE,
                                 refused);
    if (refused) return false;
    head->assign(vtl::JOURNAL_HEAD_SIZE, 0);
    vtl::encode_journal_head(meta, head->data());
    for (uint32_t page = 1; page <= 3; ++page) {
        Bytes entry(vtl::JOURNAL_ENTRY_SIZE);
        vtl::store_u64(entry.data(), page);
        std::memcpy(entry.data() + vtl::JOURNAL_ENTRY_HEAD_SIZE,
                    file.data() + vtl::page_offset(page), vtl::PAGE_SIZE);
        vtl::store_u64(
            entry.data() + 8,
            vtl::journal_entry_checksum(entry.data() + vtl::JOURNAL_ENTRY_HEAD_SIZE, page, meta));
        head->insert(head->end(), entry.begin(), entry.end());
    }
    write_file_bytes(JOURNAL, *head);
    return extend_journal();
}

// Another database's journal, grown by a hole far past any journal of
// this file: its data is small, so it is kept aside all the same.
bool foreign_journal_with_a_hole(Bytes* head) {
    const Expect e = foreign_journal();
    *head = e.journal_bytes;
    return extend_journal();
}

class SparseJournals : public testing::TestWithParam<SparseJournal> {
  protected:
    WorkDir dir_;
};

TEST_P(SparseJournals, CostWhatTheyHoldAndAreKeptAsideWithTheirHoles) {
    if (!seam_tells_holes("holes-probe"))
        GTEST_SKIP() << "the file seam here cannot tell holes from data (wine: no "
                        "FSCTL_QUERY_ALLOCATED_RANGES)";
    Bytes head;
    const bool made = GetParam().setup(&head);
    ASSERT_FALSE(HasFatalFailure());
    if (!made) GTEST_SKIP() << "the file system refuses the case's sparse files";
    FaultFileSystem counted(vtl::os_file_system());
    vtl::use_file_system(&counted);
    {
        Engine engine;
        ASSERT_EQ(engine.open(), VTL_OK);
        EXPECT_EQ(vtl_db_check(engine.task, VTL_OPEN_DB), GetParam().check);
        EXPECT_EQ(engine.close(), VTL_OK);
    }
    vtl::use_file_system(nullptr);
    // Reading every entry the size claims would take four million reads.
    EXPECT_LT(counted.seen(FsOp::read), 10'000u);
    EXPECT_FALSE(std::filesystem::exists(JOURNAL));
    ASSERT_TRUE(std::filesystem::exists(KEPT_ASIDE));
    EXPECT_EQ(std::filesystem::file_size(KEPT_ASIDE), SPARSE_JOURNAL_SIZE);
    uint64_t unused = 0;
    const Bytes kept = file_head(KEPT_ASIDE, &unused);
    ASSERT_GE(kept.size(), head.size());
    EXPECT_TRUE(std::equal(head.begin(), head.end(), kept.begin()));
    EXPECT_TRUE(std::all_of(kept.begin() + static_cast<ptrdiff_t>(head.size()), kept.end(),
                            [](uint8_t b) { return b == 0; }));
    const long long space = allocated_bytes(KEPT_ASIDE);
    ASSERT_GE(space, 0);
    EXPECT_LT(space, 16LL << 20) << "the holes were copied as data";
}

INSTANTIATE_TEST_SUITE_P(
    Cases, SparseJournals,
    testing::Values(SparseJournal{"hot_beside_a_forged_page_count", hot_journal_beside_forged_count,
                                  VTL_DAMAGED},
                    SparseJournal{"foreign_with_a_hole", foreign_journal_with_a_hole, VTL_OK}),
    [](const testing::TestParamInfo<SparseJournal>& info) { return std::string(info.param.name); });

// A header whose record count disagrees with its pages, under a valid
// checksum: a session's counts start from it, and its deletes or creates can
// take them where no header may be (below zero, past the slots).  The commit
// then fails as damaged and writes nothing, rather than leaving a header that
// every later open refuses.
struct ForgedCount {
    const char* name;
    uint64_t record_count;  // what the forged header says
    bool create;            // the session creates records (else deletes them all)
};

class ForgedCountCommit : public testing::TestWithParam<ForgedCount> {
  protected:
    WorkDir dir_;
};

TEST_P(ForgedCountCommit, FailsAsDamagedAndLeavesTheFileAsItWas) {
    const ForgedCount c = GetParam();
    commit_values(RECORDS, VALUE);
    Bytes file = read_file_bytes(DB_FILE);
    vtl::Meta meta = header_of(file);
    meta.record_count = c.record_count;
    write_header(file, meta);
    write_file_bytes(DB_FILE, file);

    Engine engine;
    ASSERT_EQ(engine.open(), VTL_OK);
    int32_t buffer[2] = {VALUE, 0};
    if (c.create) {
        for (int i = 0; i < 70; ++i)
            ASSERT_EQ(vtl_rec_create(SIMPLE_RECORD, buffer, engine.task, VTL_OPEN_DB), VTL_OK);
    } else {
        for (vtl_status s = vtl_rec_first(SIMPLE_RECORD, engine.task, VTL_OPEN_DB); s != VTL_END;
             s = vtl_rec_next(engine.task, VTL_OPEN_DB)) {
            ASSERT_EQ(s, VTL_OK);
            ASSERT_EQ(vtl_rec_delete(engine.task, VTL_OPEN_DB), VTL_OK);
        }
    }
    EXPECT_EQ(engine.close(), VTL_DAMAGED) << "a commit wrote a header no open accepts";
    EXPECT_EQ(read_file_bytes(DB_FILE), file) << "the failed commit changed the file";

    ASSERT_EQ(engine.open(), VTL_OK) << "the file is still one the open accepts";
    EXPECT_EQ(vtl_db_check(engine.task, VTL_OPEN_DB), VTL_DAMAGED);
    EXPECT_EQ(engine.close(), VTL_OK);
}

const ForgedCount FORGED_COUNTS[] = {
    // Deleting every record takes a count of 10 below zero.
    {"deletes_below_zero", 10, false},
    // 70 creates into the last page's 24 free slots and a new page, over a
    // count already at every slot of the 48 pages.
    {"creates_past_the_slots", 48 * 63, true},
};

INSTANTIATE_TEST_SUITE_P(Counts, ForgedCountCommit, testing::ValuesIn(FORGED_COUNTS),
                         [](const testing::TestParamInfo<ForgedCount>& info) {
                             return std::string(info.param.name);
                         });

}  // namespace
}  // namespace vtl_test
