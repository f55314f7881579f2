// Hostile and damaged files on the real file layer: zeroed header blocks,
// headers and journal heads forged with valid checksums, journals of other
// databases and of older commits, a journal with one damaged entry, and a
// first commit cut at each step.  Each case states what the open, the first
// record call and the integrity check return, which records a walk can
// still read, whether the file's bytes were left alone, and what became of
// the journal.
#include <gtest/gtest.h>

#include <bit>
#include <cstring>
#include <filesystem>
#include <ostream>
#include <string>
#include <vector>

#include "bytes.h"
#include "fault_file_system.h"
#include "file_bytes.h"
#include "format.h"
#include "journal_head.h"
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

void commit_values(int32_t n, int32_t value) {
    std::filesystem::remove(DB_FILE);
    Contents committed;
    ASSERT_EQ(commit_contents(std::vector<int32_t>(static_cast<size_t>(n), value), 0, &committed),
              VTL_OK);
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

// A session that rewrites every record with a cache too small to hold them,
// so committed pages reach the file with their originals in the journal;
// the database file and the journal are copied while it runs, as a crash
// would leave them.  The session then commits.
void hot_state(int32_t new_value, Bytes* db, Bytes* journal) {
    vtl::set_page_cache_budget(SMALL_CACHE);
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
    *journal = read_file_bytes(JOURNAL);
    *db = read_file_bytes(DB_FILE);
    ASSERT_EQ(engine.close(), VTL_OK);
    vtl::set_page_cache_budget(0);
    ASSERT_GT(journal->size(), vtl::JOURNAL_HEAD_SIZE + vtl::JOURNAL_ENTRY_SIZE);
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

Expect zeroed(size_t n) {
    commit_values(RECORDS, VALUE);
    Bytes file = read_file_bytes(DB_FILE);
    std::memset(file.data(), 0, n);
    write_file_bytes(DB_FILE, file);
    return damaged_file();
}

Expect zeroed_header_page() {
    return zeroed(vtl::PAGE_SIZE);
}

Expect zeroed_first_4k() {
    return zeroed(4096);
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
Expect forged_impossible_counts() {
    commit_values(RECORDS, VALUE);
    Bytes file = read_file_bytes(DB_FILE);
    vtl::Meta meta = header_of(file);
    vtl::Meta hint = meta, records = meta;
    hint.free_hint = meta.page_count + 2;
    records.record_count = uint64_t{meta.page_count} * vtl::SLOTS_PER_PAGE + 1;
    vtl::encode_meta(hint, file.data());
    vtl::encode_meta(records, file.data() + vtl::META_COPY_SIZE);
    write_file_bytes(DB_FILE, file);
    return damaged_file();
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
    {"zeroed_header_page", zeroed_header_page},
    {"zeroed_first_4k", zeroed_first_4k},
    {"empty_page_mid_file", empty_page_mid_file},
    {"forged_page_count_over_sparse_file", forged_page_count_over_sparse_file},
    {"forged_page_count_past_the_end", forged_page_count_past_the_end},
    {"forged_impossible_counts", forged_impossible_counts},
    {"forged_record_count", forged_record_count},
    {"forged_journal_page_count", forged_journal_page_count},
    {"forged_journal_entry_pages", forged_journal_entry_pages},
    {"forged_page_count_with_hot_journal", forged_page_count_with_hot_journal},
    {"foreign_journal", foreign_journal},
    {"stale_journal", stale_journal},
    {"hot_journal", hot_journal},
    {"journal_with_more_entries_than_pages", journal_with_more_entries_than_pages},
    {"journal_with_damaged_entry", journal_with_damaged_entry},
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

TEST_P(KeptAsideNamesTaken, TheJournalStaysAndNoCommitReplacesIt) {
    const Expect e = foreign_journal();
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

INSTANTIATE_TEST_SUITE_P(Names, KeptAsideNamesTaken,
                         testing::Values(NamesTaken{"by_files", take_by_file},
                                         NamesTaken{"by_folders", take_by_folder},
                                         NamesTaken{"by_dangling_links", take_by_dangling_link}),
                         [](const testing::TestParamInfo<NamesTaken>& info) {
                             return std::string(info.param.name);
                         });

}  // namespace
}  // namespace vtl_test
