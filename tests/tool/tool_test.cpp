// The inspection tool run as a process over small databases that the
// engine makes here: healthy, empty, damaged in known places, with a hot
// or a left-over journal.  One table of cases: the arguments, the exit
// status, stdout (inline or a golden file under golden/) and stderr.
// VTL_UPDATE_GOLDEN=1 rewrites the golden files from what the tool prints.
#include <gtest/gtest.h>

#include <algorithm>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "../program/first_format_file.h"
#include "bytes.h"
#include "dictionary_image.h"
#include "format.h"
#include "journal_head.h"
#include "meta.h"
#include "page.h"
#include "pager_internal.h"
#include "process.h"
#include "temp_dir.h"
#include "testing_hooks.h"
#include "vtl.h"

#ifndef _WIN32
#include <sys/stat.h>
#endif

namespace {

namespace fs = std::filesystem;

struct SimpleBuffer {
    int32_t int_col;
    uint8_t sysnulls;
    uint8_t filler[3];
};

std::string read_bytes(const std::string& path) {
    std::ifstream f(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
}

void write_bytes(const std::string& path, const std::string& bytes) {
    std::ofstream f(path, std::ios::binary | std::ios::trunc);
    f.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

// The console's CR LF on Windows.
std::string lf_only(std::string text) {
    std::string out;
    for (char c : text) {
        if (c != '\r') out += c;
    }
    return out;
}

uint8_t* page_at(std::string& file, uint32_t page) {
    return reinterpret_cast<uint8_t*>(file.data()) + vtl::page_offset(page);
}

// The fixture files, made once in a folder of their own, which is also the
// tool's working directory.
class ToolTest : public ::testing::Test {
  protected:
    static void SetUpTestSuite() {
        dir = new temp_dir;
        const fs::path previous = fs::current_path();
        fs::current_path(dir->path);
        make_fixtures();
        fs::current_path(previous);
    }
    static void TearDownTestSuite() {
        delete dir;
        dir = nullptr;
    }

    static vtl_status open_db(vtl_task task) {
        static const std::vector<uint8_t> dictionary = engine_test::dictionary_image();
        return vtl_db_open("lumo71_db", "x", dictionary.data(),
                           static_cast<int32_t>(dictionary.size()), task);
    }

    static void make_fixtures() {
        vtl_tfs tfs = nullptr;
        vtl_task task = nullptr;
        ASSERT_EQ(vtl_tfs_init(nullptr, nullptr, &tfs, VTL_TFS_STANDALONE), VTL_OK);
        ASSERT_EQ(vtl_task_open(&task), VTL_OK);
        SimpleBuffer b{};

        // Empty: initialised and committed, no pages.
        ASSERT_EQ(open_db(task), VTL_OK);
        ASSERT_EQ(vtl_db_initialize(task, VTL_OPEN_DB), VTL_OK);
        ASSERT_EQ(vtl_db_close(task), VTL_OK);
        fs::copy_file("lumo71_db.d0", "empty.d0");

        // Healthy: 150 records on three pages, then every tenth deleted by a
        // second commit, which leaves free slots.
        ASSERT_EQ(open_db(task), VTL_OK);
        for (int i = 0; i < 150; ++i) {
            b.int_col = i * 7 - 500;
            ASSERT_EQ(vtl_rec_create(SIMPLE_RECORD, &b, task, VTL_OPEN_DB), VTL_OK);
        }
        ASSERT_EQ(vtl_db_close(task), VTL_OK);
        ASSERT_EQ(open_db(task), VTL_OK);
        vtl_status s = vtl_rec_first(SIMPLE_RECORD, task, VTL_OPEN_DB);
        for (int i = 0; s == VTL_OK; ++i) {
            if (i % 10 == 0) {
                ASSERT_EQ(vtl_rec_delete(task, VTL_OPEN_DB), VTL_OK);
            }
            s = vtl_rec_next(task, VTL_OPEN_DB);
        }
        ASSERT_EQ(vtl_db_close(task), VTL_OK);
        fs::copy_file("lumo71_db.d0", "healthy.d0");

        // Damaged in known places: a flipped bit in page 1, a page 2 sealed
        // by a later commit, a slot of page 3 that its bitmap does not know.
        std::string file = read_bytes("healthy.d0");
        page_at(file, 1)[500] ^= 0x10;
        vtl::seal_page(page_at(file, 2), 2, 9);
        uint8_t* page3 = page_at(file, 3);
        vtl::slot_at(page3, 62)[0] = 1;
        vtl::seal_page(page3, 3, 2);
        write_bytes("damaged.d0", file);

        // A header whose record count the pages do not hold.
        file = read_bytes("healthy.d0");
        vtl::Meta meta;
        // Commit 3 wrote the second copy.
        ASSERT_EQ(vtl::decode_meta(page_at(file, 0) + vtl::META_COPY_SIZE, &meta),
                  vtl::MetaKind::VALID);
        ASSERT_EQ(meta.sequence, 3u);
        char hex[17];
        std::snprintf(hex, sizeof hex, "%016" PRIx64, meta.identity);
        identity = hex;
        meta.record_count += 1;
        vtl::encode_meta(meta, page_at(file, 0));
        vtl::encode_meta(meta, page_at(file, 0) + vtl::META_COPY_SIZE);
        write_bytes("miscounted.d0", file);

        // Cut short: the last page is gone.
        file = read_bytes("healthy.d0");
        write_bytes("short.d0", file.substr(0, vtl::page_offset(3)));

        // A page count far past the records, over a file of that length
        // whose pages past the records are zeros: 297 damaged pages.
        file = read_bytes("healthy.d0");
        ASSERT_EQ(vtl::decode_meta(page_at(file, 0) + vtl::META_COPY_SIZE, &meta),
                  vtl::MetaKind::VALID);
        meta.page_count = 300;
        vtl::encode_meta(meta, page_at(file, 0));
        vtl::encode_meta(meta, page_at(file, 0) + vtl::META_COPY_SIZE);
        file.resize(vtl::page_offset(301));
        write_bytes("forged_count.d0", file);

        // Neither header copy whole.
        file = read_bytes("healthy.d0");
        page_at(file, 0)[30] ^= 1;
        page_at(file, 0)[vtl::META_COPY_SIZE + 30] ^= 1;
        write_bytes("no_header.d0", file);

        // One copy not whole, as a torn commit leaves it: the other serves.
        file = read_bytes("healthy.d0");
        page_at(file, 0)[30] ^= 1;
        write_bytes("torn_copy.d0", file);

        write_bytes("text.d0", "not a database, only words\n");

        // 5,000 records in the engine's first format.
        const std::vector<uint8_t> image = engine_test::dictionary_image();
        const std::vector<uint8_t> first = first_format::database(
            first_format::dictionary_digest(image.data(), image.size()), 5000, 1);
        write_bytes("first_format.d0", std::string(first.begin(), first.end()));

        // A hot journal of the second format: a session rewrites every
        // record of 20 committed pages, and a crash cut it after every page
        // was journalled and written back.  The engine writes a redo log
        // now, so the file (the new pages under the old header) and the
        // journal (the old pages) are made here from the file before and
        // after that session's commit.
        ASSERT_EQ(open_db(task), VTL_OK);
        ASSERT_EQ(vtl_db_initialize(task, VTL_OPEN_DB), VTL_OK);
        for (int i = 0; i < 20 * 63; ++i) {
            b.int_col = i;
            ASSERT_EQ(vtl_rec_create(SIMPLE_RECORD, &b, task, VTL_OPEN_DB), VTL_OK);
        }
        ASSERT_EQ(vtl_db_close(task), VTL_OK);
        const std::string before = read_bytes("lumo71_db.d0");
        ASSERT_EQ(open_db(task), VTL_OK);
        for (s = vtl_rec_first(SIMPLE_RECORD, task, VTL_OPEN_DB); s == VTL_OK;
             s = vtl_rec_next(task, VTL_OPEN_DB)) {
            b.int_col = -1;
            ASSERT_EQ(vtl_rec_write(&b, task, VTL_OPEN_DB), VTL_OK);
        }
        ASSERT_EQ(vtl_db_close(task), VTL_OK);
        {
            std::string hot = read_bytes("lumo71_db.d0");
            hot.replace(0, vtl::PAGE_SIZE, before.substr(0, vtl::PAGE_SIZE));
            write_bytes("hot.d0", hot);
            vtl::Meta state;
            ASSERT_EQ(
                vtl::decode_meta(
                    reinterpret_cast<const uint8_t*>(before.data()) + vtl::META_COPY_SIZE, &state),
                vtl::MetaKind::VALID);
            std::string journal(vtl::JOURNAL_HEAD_SIZE, '\0');
            vtl::encode_journal_head(state, reinterpret_cast<uint8_t*>(journal.data()));
            for (uint32_t page = 1; page <= state.page_count; ++page) {
                const std::string image = before.substr(vtl::page_offset(page), vtl::PAGE_SIZE);
                std::string entry(vtl::JOURNAL_ENTRY_HEAD_SIZE, '\0');
                vtl::store_u64(reinterpret_cast<uint8_t*>(entry.data()), page);
                vtl::store_u64(reinterpret_cast<uint8_t*>(entry.data()) + 8,
                               vtl::journal_entry_checksum(
                                   reinterpret_cast<const uint8_t*>(image.data()), page, state));
                journal += entry + image;
            }
            write_bytes("hot.d0-journal", journal);
        }

        // A redo log of a commit into it, as a crash right after that
        // commit leaves it: the file still holds the state before.
        ASSERT_EQ(open_db(task), VTL_OK);
        for (s = vtl_rec_first(SIMPLE_RECORD, task, VTL_OPEN_DB); s == VTL_OK;
             s = vtl_rec_next(task, VTL_OPEN_DB)) {
            b.int_col = -2;
            ASSERT_EQ(vtl_rec_write(&b, task, VTL_OPEN_DB), VTL_OK);
        }
        ASSERT_EQ(vtl_db_commit(task, VTL_OPEN_DB), VTL_OK);
        write_bytes("hot_log.d0", read_bytes("lumo71_db.d0"));
        write_bytes("hot_log.d0-journal", read_bytes("lumo71_db.d0-journal"));
        // The same log with one bit of its head's salt rotted after it was
        // synced: the next open refuses the file rather than drop the log.
        fs::copy_file("hot_log.d0", "rotted_log_head.d0");
        {
            std::string log = read_bytes("hot_log.d0-journal");
            log[33] = static_cast<char>(log[33] ^ 0x01);
            write_bytes("rotted_log_head.d0-journal", log);
        }
        ASSERT_EQ(vtl_db_close(task), VTL_OK);

        // The same journal beside another commit restores nothing.
        fs::copy_file("healthy.d0", "left_over.d0");
        fs::copy_file("hot.d0-journal", "left_over.d0-journal");

        // The hot journal with one entry's image changed: that page stays
        // as the session wrote it, so the next open keeps the journal aside.
        fs::copy_file("hot.d0", "hot_bad_entry.d0");
        file = read_bytes("hot.d0-journal");
        file[vtl::JOURNAL_HEAD_SIZE + 5 * vtl::JOURNAL_ENTRY_SIZE + 100] ^= 1;
        write_bytes("hot_bad_entry.d0-journal", file);

        // The hot journal beside its file cut short: the open finds the file
        // damaged before any journal is applied, and leaves the journal.
        file = read_bytes("hot.d0");
        write_bytes("hot_short.d0", file.substr(0, file.size() - vtl::PAGE_SIZE));
        fs::copy_file("hot.d0-journal", "hot_short.d0-journal");

        // A journal of this file's previous commit, and one whose head was
        // never written whole.
        file = read_bytes("healthy.d0");
        ASSERT_EQ(vtl::decode_meta(page_at(file, 0) + vtl::META_COPY_SIZE, &meta),
                  vtl::MetaKind::VALID);
        fs::copy_file("healthy.d0", "stale.d0");
        vtl::Meta older = meta;
        older.sequence -= 1;
        std::string head(vtl::JOURNAL_HEAD_SIZE, '\0');
        vtl::encode_journal_head(older, reinterpret_cast<uint8_t*>(head.data()));
        write_bytes("stale.d0-journal", head);
        fs::copy_file("healthy.d0", "torn_journal.d0");
        write_bytes("torn_journal.d0-journal", head.substr(0, 20));

        // The torn journal beside a page whose seal is whole but whose slots
        // disagree with its bitmap: the journal could not have restored it,
        // so the next open removes the journal.
        file = read_bytes("healthy.d0");
        vtl::slot_at(page_at(file, 3), 62)[0] = 1;
        vtl::seal_page(page_at(file, 3), 3, 2);
        write_bytes("torn_journal_slots.d0", file);
        write_bytes("torn_journal_slots.d0-journal", head.substr(0, 20));

        // A journal an earlier open kept aside.
        fs::copy_file("healthy.d0", "aside.d0");
        fs::copy_file("hot.d0-journal", "aside.d0-journal-bad");

        // A name that starts with '-'.
        fs::copy_file("healthy.d0", "-dash.d0");

        // Records whose sysnulls_ is not 0, as a program other than the
        // benchmark may write them.
        ASSERT_EQ(open_db(task), VTL_OK);
        ASSERT_EQ(vtl_db_initialize(task, VTL_OPEN_DB), VTL_OK);
        for (int i = 0; i < 70; ++i) {
            b.int_col = i * 3;
            b.sysnulls = static_cast<uint8_t>(i % 4 == 3 ? 255 : i % 4);
            ASSERT_EQ(vtl_rec_create(SIMPLE_RECORD, &b, task, VTL_OPEN_DB), VTL_OK);
        }
        ASSERT_EQ(vtl_db_close(task), VTL_OK);
        fs::copy_file("lumo71_db.d0", "nulls.d0");

        ASSERT_EQ(vtl_tfs_term(tfs), VTL_OK);
    }

    static process_result run_tool(const std::vector<std::string>& args,
                                   const std::string& input = "", const std::string& in = "") {
        process_options options;
        options.program = VTL_TOOL;
        options.args = args;
        options.working_dir = in.empty() ? dir->path.string() : in;
        options.stdin_data = input;
        process_result result = run_process(options);
        result.out = without_identity(lf_only(result.out));
        result.err = without_identity(lf_only(result.err));
        return result;
    }

    // Every fixture descends from one file, so shares its identity, which
    // is random: the outputs show it as IDENTITY.
    static std::string without_identity(std::string text) {
        for (size_t at = text.find(identity); !identity.empty() && at != std::string::npos;
             at = text.find(identity, at)) {
            text.replace(at, identity.size(), "IDENTITY");
        }
        return text;
    }

    static temp_dir* dir;
    static std::string identity;
};

temp_dir* ToolTest::dir = nullptr;
std::string ToolTest::identity;

struct ToolCase {
    std::vector<std::string> args;
    int exit_code;
    std::string out;  // "@name": the golden file golden/name.txt
    std::string err;  // exact; "*" for any
};

void expect_output(const ToolCase& c, const process_result& r) {
    if (c.out.size() > 1 && c.out[0] == '@') {
        const std::string golden = std::string(GOLDEN_DIR) + "/" + c.out.substr(1) + ".txt";
        const char* update = std::getenv("VTL_UPDATE_GOLDEN");
        if (update != nullptr && std::string(update) == "1") write_bytes(golden, r.out);
        ASSERT_TRUE(fs::exists(golden)) << golden;
        EXPECT_EQ(r.out, read_bytes(golden)) << golden;
    } else {
        EXPECT_EQ(r.out, c.out);
    }
    if (c.err != "*") {
        EXPECT_EQ(r.err, c.err);
    }
}

// The fixtures are copies of the benchmark's database under other names:
// check says which name they open under.
const std::string PROGRAM_NAME_NOTE =
    "note: the database is lumo71_db: it opens as lumo71_db (lumo71_db.d0) only, not under this "
    "file's name\n";

TEST_F(ToolTest, CommandsOverFixtureFiles) {
    const ToolCase cases[] = {
        // Whole files.
        {{"check", "healthy.d0"},
         0,
         PROGRAM_NAME_NOTE + "healthy.d0: whole: commit 3, 3 data pages, 135 records\n",
         ""},
        {{"check", "empty.d0"},
         0,
         PROGRAM_NAME_NOTE + "empty.d0: whole: commit 1, 0 data pages, 0 records\n",
         ""},
        {{"check", "hot.d0"},
         0,
         PROGRAM_NAME_NOTE + "hot.d0: whole: commit 4, 20 data pages, 1260 records\n",
         ""},
        {{"check", "hot_log.d0"},
         0,
         PROGRAM_NAME_NOTE +
             "note: a redo log beside the file holds later commits, read here as the next open "
             "rolls them forward into the file (vtl stat names the log)\n"
             "hot_log.d0: whole: commit 6, 20 data pages, 1260 records\n",
         ""},
        {{"check", "rotted_log_head.d0"},
         1,
         PROGRAM_NAME_NOTE +
             "note: the journal rotted_log_head.d0-journal: damaged: a redo log whose head is not "
             "whole, in front of a later commit record of this file (synced commits that cannot be "
             "read); the next open fails\n"
             "rotted_log_head.d0: damaged: 1 problem\n",
         ""},
        {{"check", "left_over.d0"},
         0,
         PROGRAM_NAME_NOTE + "left_over.d0: whole: commit 3, 3 data pages, 135 records\n",
         ""},
        {{"check", "torn_copy.d0"},
         0,
         PROGRAM_NAME_NOTE + "note: header copy 0 is not whole; the header is copy 1\n"
                             "torn_copy.d0: whole: commit 3, 3 data pages, 135 records\n",
         ""},
        {{"stat", "healthy.d0"}, 0, "@stat_healthy", ""},
        {{"stat", "empty.d0"}, 0, "@stat_empty", ""},
        {{"stat", "hot.d0"}, 0, "@stat_hot", ""},
        {{"stat", "hot_log.d0"}, 0, "@stat_hot_log", ""},
        {{"stat", "--format=json", "hot_log.d0"}, 0, "@stat_hot_log_json", ""},
        {{"stat", "left_over.d0"}, 0, "@stat_left_over", ""},
        {{"stat", "stale.d0"}, 0, "@stat_stale", ""},
        {{"stat", "torn_journal.d0"}, 0, "@stat_torn_journal", ""},
        {{"stat", "torn_journal_slots.d0"}, 0, "@stat_torn_journal_slots", ""},
        {{"stat", "aside.d0"}, 0, "@stat_aside", ""},
        {{"check", "aside.d0"},
         0,
         PROGRAM_NAME_NOTE + "note: a kept-aside journal stands beside the file: "
                             "aside.d0-journal-bad, 20840 bytes\n"
                             "aside.d0: whole: commit 3, 3 data pages, 135 records\n",
         ""},
        {{"dump", "healthy.d0"}, 0, "@dump_healthy_text", ""},
        {{"dump", "healthy.d0", "--format", "csv"}, 0, "@dump_healthy_csv", ""},
        {{"dump", "--format=json", "healthy.d0"}, 0, "@dump_healthy_json", ""},
        {{"dump", "empty.d0", "--format", "json"}, 0, "[]\n", ""},
        {{"dump", "empty.d0", "--format", "csv"}, 0, "page,slot,int_col,sysnulls_\n", ""},
        // The committed values, not the session's -1s: the hot journal's.
        {{"dump", "hot.d0", "--format", "csv"}, 0, "@dump_hot_csv", ""},

        // Damage, each named with its page and the check that failed.
        {{"check", "damaged.d0"}, 1, "@check_damaged", ""},
        {{"check", "miscounted.d0"},
         1,
         PROGRAM_NAME_NOTE +
             "header: counts 136 records, the pages hold 135\nmiscounted.d0: damaged: 1 problem\n",
         ""},
        {{"check", "short.d0"},
         1,
         PROGRAM_NAME_NOTE +
             "page 3: missing: the file ends at byte 3072, the header counts 3 data pages\n"
             "short.d0: damaged: 1 problem\n",
         ""},
        {{"stat", "hot_bad_entry.d0"}, 0, "@stat_hot_bad_entry", ""},
        {{"check", "hot_bad_entry.d0"}, 1, "@check_hot_bad_entry", ""},
        {{"check", "no_header.d0"}, 1, "page 0: no whole header copy\nno_header.d0: damaged\n", ""},
        {{"stat", "no_header.d0"}, 0, "@stat_no_header", ""},
        {{"stat", "short.d0"}, 0, "@stat_short", ""},
        {{"stat", "hot_short.d0"}, 0, "@stat_hot_short", ""},
        {{"check", "forged_count.d0"}, 1, "@check_forged_count", ""},
        {{"dump", "forged_count.d0", "--format", "csv"}, 1, "@dump_forged_count_csv", "*"},
        {{"check", "hot_short.d0"}, 1, "@check_hot_short", ""},
        {{"dump", "damaged.d0", "--format", "csv"},
         1,
         "page,slot,int_col,sysnulls_\n",
         "vtl dump: damaged.d0: page 1: the checksum does not match the page\n"
         "vtl dump: damaged.d0: page 2: the stamp is later than the header's commit\n"
         "vtl dump: damaged.d0: page 3: the slots disagree with the occupancy bitmap\n"},
        // With no whole header, an empty listing that its format's readers take.
        {{"dump", "no_header.d0"},
         1,
         "      page slot     int_col sysnulls_\n",
         "vtl dump: no_header.d0: page 0: no whole header copy\n"},
        {{"dump", "no_header.d0", "--format", "json"},
         1,
         "[]\n",
         "vtl dump: no_header.d0: page 0: no whole header copy\n"},
        {{"dump", "no_header.d0", "--format", "csv"},
         1,
         "page,slot,int_col,sysnulls_\n",
         "vtl dump: no_header.d0: page 0: no whole header copy\n"},

        // The first records only; sysnulls_ as stored.
        {{"dump", "healthy.d0", "--limit", "2"},
         0,
         "      page slot     int_col sysnulls_\n"
         "         1    1        -493         0\n"
         "         1    2        -486         0\n",
         ""},
        {{"dump", "healthy.d0", "--limit=0", "--format=json"}, 0, "[]\n", ""},
        {{"dump", "nulls.d0", "--format", "csv", "--limit", "5"},
         0,
         "page,slot,int_col,sysnulls_\n1,0,0,0\n1,1,3,1\n1,2,6,2\n1,3,9,255\n1,4,12,0\n",
         ""},
        {{"dump", "healthy.d0", "--limit", "x"},
         2,
         "",
         "vtl dump: --limit needs a number of records\n"},
        {{"dump", "healthy.d0", "--limit"}, 2, "", "vtl dump: --limit needs a number of records\n"},

        // stat as JSON.
        {{"stat", "healthy.d0", "--format", "json"}, 0, "@stat_healthy_json", ""},
        {{"stat", "--format=json", "hot.d0"}, 0, "@stat_hot_json", ""},
        {{"stat", "no_header.d0", "--format", "json"}, 0, "@stat_no_header_json", ""},
        {{"stat", "aside.d0", "--format", "json"}, 0, "@stat_aside_json", ""},
        {{"stat", "healthy.d0", "--format", "csv"},
         2,
         "",
         "vtl stat: unknown format 'csv'; text or json\n"},

        // Names: "--" ends the options, a name without .d0 gets a hint.
        {{"check", "--", "-dash.d0"},
         0,
         PROGRAM_NAME_NOTE + "-dash.d0: whole: commit 3, 3 data pages, 135 records\n",
         ""},
        {{"dump", "--format", "csv", "--limit", "1", "--", "-dash.d0"},
         0,
         "page,slot,int_col,sysnulls_\n1,1,-493,0\n",
         ""},
        {{"check", "-dash.d0"},
         2,
         "",
         "vtl check: unknown option '-dash.d0'; see vtl check --help; vtl check -- -dash.d0 "
         "names a file\n"},
        {{"stat", "--", "--help"},
         2,
         "",
         "vtl stat: --help: no such file; a database NAME is kept in NAME.d0\n"},
        {{"stat", "healthy"},
         2,
         "",
         "vtl stat: healthy: no such file; the database is kept in healthy.d0\n"},
        {{"dump", "missing"},
         2,
         "",
         "vtl dump: missing: no such file; a database NAME is kept in NAME.d0\n"},
        {{"--version"}, 0, "vtl " VTL_VERSION " (writes format 3, reads formats 2 and 3)\n", ""},

        // A database of the first format: named, with what to do.
        {{"stat", "first_format.d0"}, 0, "@stat_first_format", ""},
        {{"check", "first_format.d0"},
         2,
         "first_format.d0: format 1, which the next open refuses and leaves as it is; move the "
         "file elsewhere to keep its records, and a new database is made in its place\n",
         ""},
        {{"dump", "first_format.d0"},
         2,
         "",
         "vtl dump: first_format.d0: format 1, which the next open refuses and leaves as it is; "
         "move the file elsewhere to keep its records, and a new database is made in its place\n"},

        // Not a database, not there, not usable as asked.
        {{"check", "text.d0"}, 2, "", "vtl check: text.d0: not a database\n"},
        {{"stat", "missing.d0"}, 2, "", "vtl stat: missing.d0: no such file\n"},
        {{"dump", "."}, 2, "", "vtl dump: .: not a regular file\n"},
        {{"check"}, 2, "", "vtl check: no FILE given; see vtl check --help\n"},
        {{"check", "a.d0", "b.d0"}, 2, "", "vtl check: one FILE only; see vtl check --help\n"},
        {{"stat", "--verbose", "healthy.d0"},
         2,
         "",
         "vtl stat: unknown option '--verbose'; see vtl stat --help\n"},
        {{"dump", "healthy.d0", "--format", "xml"},
         2,
         "",
         "vtl dump: unknown format 'xml'; text, csv or json\n"},
        {{"dump", "healthy.d0", "--format"}, 2, "", "vtl dump: --format needs text, csv or json\n"},
        {{"frobnicate", "healthy.d0"},
         2,
         "",
         "vtl: unknown command 'frobnicate'; vtl --help lists them\n"},
        {{}, 2, "", "*"},

        // Help.
        {{"--help"}, 0, "@help", ""},
        {{"check", "--help"}, 0, "@help_check", ""},
        {{"stat", "--help"}, 0, "@help_stat", ""},
        {{"dump", "--help"}, 0, "@help_dump", ""},
        {{"load", "--help"}, 0, "@help_load", ""},
    };
    for (const ToolCase& c : cases) {
        std::string name = "vtl";
        for (const std::string& a : c.args) name += " " + a;
        SCOPED_TRACE(name);
        const process_result r = run_tool(c.args);
        ASSERT_TRUE(r.started) << r.error;
        EXPECT_EQ(r.exit_code, c.exit_code) << r.out << r.err;
        expect_output(c, r);
    }
}

// A strict reader of one JSON value and nothing after it: true when the
// whole text is JSON.
class JsonReader {
  public:
    explicit JsonReader(const std::string& text) : t_(text) {}
    bool whole() {
        space();
        if (!value()) return false;
        space();
        return i_ == t_.size();
    }

  private:
    void space() {
        while (i_ < t_.size() &&
               (t_[i_] == ' ' || t_[i_] == '\n' || t_[i_] == '\t' || t_[i_] == '\r'))
            ++i_;
    }
    bool eat(char c) {
        space();
        if (i_ < t_.size() && t_[i_] == c) {
            ++i_;
            return true;
        }
        return false;
    }
    bool word(const std::string& w) {
        if (t_.compare(i_, w.size(), w) != 0) return false;
        i_ += w.size();
        return true;
    }
    bool string() {
        if (!eat('"')) return false;
        while (i_ < t_.size() && t_[i_] != '"') {
            if (static_cast<unsigned char>(t_[i_]) < 0x20) return false;
            if (t_[i_] == '\\') ++i_;
            ++i_;
        }
        return i_++ < t_.size();
    }
    bool number() {
        const size_t start = i_;
        if (i_ < t_.size() && t_[i_] == '-') ++i_;
        while (i_ < t_.size() && t_[i_] >= '0' && t_[i_] <= '9') ++i_;
        return i_ > start && t_[i_ - 1] != '-';
    }
    template <class Item>
    bool items(char close, Item item) {
        if (eat(close)) return true;
        do {
            if (!item()) return false;
        } while (eat(','));
        return eat(close);
    }
    bool value() {
        space();
        if (i_ >= t_.size()) return false;
        switch (t_[i_]) {
            case '{':
                ++i_;
                return items('}', [&] { return string() && eat(':') && value(); });
            case '[':
                ++i_;
                return items(']', [&] { return value(); });
            case '"':
                return string();
            case 't':
                return word("true");
            case 'f':
                return word("false");
            case 'n':
                return word("null");
            default:
                return number();
        }
    }
    const std::string& t_;
    size_t i_ = 0;
};

// Whatever the file, stat --format json and dump --format json print one
// whole JSON value.
TEST_F(ToolTest, EveryJsonOutputParses) {
    for (const char* file :
         {"healthy.d0", "empty.d0", "hot.d0", "hot_bad_entry.d0", "hot_short.d0", "hot_log.d0",
          "rotted_log_head.d0", "left_over.d0", "stale.d0", "torn_journal.d0", "aside.d0",
          "damaged.d0", "short.d0", "no_header.d0", "forged_count.d0", "torn_copy.d0",
          "miscounted.d0", "nulls.d0"}) {
        for (const char* command : {"stat", "dump"}) {
            SCOPED_TRACE(std::string(command) + " " + file);
            const process_result r = run_tool({command, file, "--format", "json"});
            EXPECT_TRUE(JsonReader(r.out).whole()) << r.out;
        }
    }
    EXPECT_FALSE(JsonReader("[").whole());
    EXPECT_FALSE(JsonReader("").whole());
    EXPECT_FALSE(JsonReader("{\"a\": 1,}").whole());
}

// The records of a dump, without the page and slot that a new database
// chooses itself: int_col,sysnulls_ a line.
std::string values_of(const std::string& csv_dump) {
    std::string out;
    size_t at = csv_dump.find('\n') + 1;
    while (at < csv_dump.size()) {
        const size_t end = csv_dump.find('\n', at);
        const std::string line = csv_dump.substr(at, end - at);
        out += line.substr(line.find(',', line.find(',') + 1) + 1) + "\n";
        at = end + 1;
    }
    return out;
}

// A dump in either format loads back into a new database that check finds
// whole and that holds the same records in the same order.
TEST_F(ToolTest, DumpThenLoadGivesTheSameRecords) {
    temp_dir into;
    for (const char* format : {"csv", "json"}) {
        for (const char* file : {"healthy.d0", "hot.d0", "nulls.d0", "empty.d0"}) {
            SCOPED_TRACE(std::string(format) + " " + file);
            const process_result dump = run_tool({"dump", file, "--format", format});
            ASSERT_EQ(dump.exit_code, 0) << dump.err;
            const std::string copy = std::string(format) + "_" + file;
            const process_result load =
                run_tool({"load", (into.path / copy).string(), "--format", format}, dump.out);
            const process_result original = run_tool({"dump", file, "--format", "csv"});
            const std::string values = values_of(original.out);
            const size_t records =
                static_cast<size_t>(std::count(values.begin(), values.end(), '\n'));
            EXPECT_EQ(load.exit_code, 0) << load.err;
            EXPECT_EQ(load.out, (into.path / copy).string() + ": " + std::to_string(records) +
                                    " records loaded\n");
            const process_result check = run_tool({"check", copy}, "", into.path.string());
            EXPECT_EQ(check.exit_code, 0) << check.out;
            const process_result again =
                run_tool({"dump", copy, "--format", "csv"}, "", into.path.string());
            EXPECT_EQ(values_of(again.out), values);
        }
    }
}

// load makes a new database or nothing: an existing file, a journal at
// the name, a name the engine refuses and an input that is not a whole
// dump each leave the folder as it was.
TEST_F(ToolTest, LoadMakesOnlyANewDatabaseFromAWholeDump) {
    temp_dir into;
    write_bytes((into.path / "there.d0").string(), "a file that is there\n");
    write_bytes((into.path / "journalled.d0-journal").string(), "");
    struct Case {
        std::vector<std::string> args;
        std::string input;
        int exit_code;
        std::string err;
    };
    const std::string csv = "page,slot,int_col,sysnulls_\n";
    const Case cases[] = {
        {{"load", "there.d0"},
         csv,
         2,
         "vtl load: there.d0: exists; load makes a new database only\n"},
        {{"load", "journalled.d0"},
         csv,
         2,
         "vtl load: journalled.d0: a journal stands at its name's journal, journalled.d0-journal; "
         "load makes a new database only\n"},
        {{"load", "new"},
         csv,
         2,
         "vtl load: new: not a database file name; a database NAME is kept in NAME.d0\n"},
        {{"load", "bad name.d0"},
         csv,
         2,
         "vtl load: bad name.d0: not a database name the engine takes: up to 64 letters, digits, "
         "'_', '-' and '.', not starting with '.'\n"},
        {{"load", "new.d0", "--format", "text"},
         csv,
         2,
         "vtl load: unknown format 'text'; csv or json\n"},
        {{"load", "new.d0"},
         "",
         1,
         "vtl load: standard input: not a csv dump: line 1: no heading: an empty input; nothing "
         "made\n"},
        {{"load", "new.d0"},
         "int_col\n1\n",
         1,
         "vtl load: standard input: not a csv dump: line 1: the heading is not "
         "page,slot,int_col,sysnulls_; nothing made\n"},
        {{"load", "new.d0"},
         csv + "1,0,5,0\n1,1,2147483648,0\n",
         1,
         "vtl load: standard input: not a csv dump: line 3: int_col out of the 32-bit range; "
         "nothing made\n"},
        {{"load", "new.d0"},
         csv + "1,0,5,256\n",
         1,
         "vtl load: standard input: not a csv dump: line 2: sysnulls_ out of the byte range; "
         "nothing made\n"},
        {{"load", "new.d0"},
         csv + "1,0,5\n",
         1,
         "vtl load: standard input: not a csv dump: line 2: expected 4 fields; nothing made\n"},
        {{"load", "new.d0"},
         csv + "1,63,5,0\n",
         1,
         "vtl load: standard input: not a csv dump: line 2: slot out of range; nothing made\n"},
        {{"load", "new.d0", "--format", "json"},
         "[{\"page\": 1, \"slot\": 0, \"int_col\": 5}",
         1,
         "vtl load: standard input: not a json dump: line 1: expected ',' or ']'; nothing made\n"},
        {{"load", "new.d0", "--format", "json"},
         "[\n  {\"page\": 1, \"slot\": 0, \"int_col\": 5, \"colour\": 1}\n]\n",
         1,
         "vtl load: standard input: not a json dump: line 2: unknown member \"colour\"; nothing "
         "made\n"},
        {{"load", "new.d0", "--format", "json"},
         "[{\"page\": 1, \"slot\": 0}]",
         1,
         "vtl load: standard input: not a json dump: line 1: a record without int_col; nothing "
         "made\n"},
        {{"load", "new.d0", "--format", "json"},
         "[{\"page\": 1, \"slot\": 0, \"int_col\": 007}]",
         1,
         "vtl load: standard input: not a json dump: line 1: a number with a leading zero, which "
         "json has not; nothing made\n"},
        {{"load", "new.d0", "--format", "json"},
         "[{\"page\": 1, \"slot\": 0, \"int_col\": -01}]",
         1,
         "vtl load: standard input: not a json dump: line 1: a number with a leading zero, which "
         "json has not; nothing made\n"},
        {{"load", "new.d0", "--format", "json"},
         "[] []",
         1,
         "vtl load: standard input: not a json dump: line 1: more after the array's end; nothing "
         "made\n"},
    };
    for (const Case& c : cases) {
        std::string name = "vtl";
        for (const std::string& a : c.args) name += " " + a;
        SCOPED_TRACE(name);
        const process_result r = run_tool(c.args, c.input, into.path.string());
        EXPECT_EQ(r.exit_code, c.exit_code);
        EXPECT_EQ(lf_only(r.err), c.err);
        EXPECT_EQ(r.out, "");
        EXPECT_FALSE(fs::exists(into.path / "new.d0"));
        EXPECT_FALSE(fs::exists(into.path / "new.d0-journal"));
        EXPECT_FALSE(fs::exists(into.path / "journalled.d0"));
        EXPECT_EQ(read_bytes((into.path / "there.d0").string()), "a file that is there\n");
    }
    // The dump of an older tool, without sysnulls_, loads as zeros.
    const process_result r =
        run_tool({"load", "old.d0"}, "page,slot,int_col\n1,0,-5\n", into.path.string());
    EXPECT_EQ(r.exit_code, 0) << r.err;
    EXPECT_EQ(run_tool({"dump", "old.d0", "--format", "csv"}, "", into.path.string()).out,
              "page,slot,int_col,sysnulls_\n1,0,-5,0\n");
}

#ifdef __linux__
// Output that cannot be written is a failure, whatever the command found.
TEST_F(ToolTest, AnOutputThatCannotBeWrittenExitsTwo) {
    for (const char* command : {"stat", "check", "dump", "--version"}) {
        SCOPED_TRACE(command);
        process_options options;
        options.program = "/bin/sh";
        options.args = {"-c",
                        std::string("exec \"$0\" ") + command +
                            (command[0] == '-' ? "" : " healthy.d0") + " >/dev/full",
                        VTL_TOOL};
        options.working_dir = dir->path.string();
        const process_result r = run_process(options);
        EXPECT_EQ(r.exit_code, 2);
        EXPECT_EQ(r.err, "vtl: the output could not be written: No space left on device\n");
    }
}
#endif

// A header that counts the most pages there can be, over a sparse file of
// that length, with a hot journal as long as such a commit's, sparse too,
// holding one entry that verifies far into it: stat reads the heads alone;
// check and dump read the journal only where it holds data and stop after
// their 100 damaged pages.  A tool that read every entry took minutes.
TEST_F(ToolTest, AForgedCountOverSparseFilesCostsOnlyTheDataThere) {
    temp_dir sparse;
    std::string file = read_bytes((dir->path / "healthy.d0").string());
    vtl::Meta meta;
    ASSERT_EQ(vtl::decode_meta(page_at(file, 0) + vtl::META_COPY_SIZE, &meta),
              vtl::MetaKind::VALID);
    meta.page_count = vtl::MAX_PAGES;
    vtl::encode_meta(meta, page_at(file, 0));
    vtl::encode_meta(meta, page_at(file, 0) + vtl::META_COPY_SIZE);
    const fs::path db = sparse.path / "forged.d0";
    write_bytes(db.string(), file);
    std::error_code error;
    fs::resize_file(db, vtl::page_offset(vtl::MAX_PAGES) + vtl::PAGE_SIZE, error);
    if (error)
        GTEST_SKIP() << "the file system refuses a sparse file of 4 TiB: " << error.message();

    // The head, and the entry of page 2 as the millionth entry.
    std::string journal(vtl::JOURNAL_HEAD_SIZE, '\0');
    vtl::encode_journal_head(meta, reinterpret_cast<uint8_t*>(journal.data()));
    const uint64_t entry_at = vtl::JOURNAL_HEAD_SIZE + uint64_t{1000000} * vtl::JOURNAL_ENTRY_SIZE;
    std::string entry(vtl::JOURNAL_ENTRY_SIZE, '\0');
    uint8_t* e = reinterpret_cast<uint8_t*>(entry.data());
    std::memcpy(e + vtl::JOURNAL_ENTRY_HEAD_SIZE, page_at(file, 2), vtl::PAGE_SIZE);
    vtl::store_u64(e, 2);
    vtl::store_u64(e + 8, vtl::journal_entry_checksum(e + vtl::JOURNAL_ENTRY_HEAD_SIZE, 2, meta));
    const fs::path hot = sparse.path / "forged.d0-journal";
    write_bytes(hot.string(), journal);
    {
        std::fstream f(hot, std::ios::binary | std::ios::in | std::ios::out);
        f.seekp(static_cast<std::streamoff>(entry_at));
        f.write(entry.data(), static_cast<std::streamsize>(entry.size()));
    }
    fs::resize_file(
        hot, vtl::JOURNAL_HEAD_SIZE + uint64_t{vtl::MAX_PAGES} * vtl::JOURNAL_ENTRY_SIZE, error);
    ASSERT_FALSE(error) << error.message();

    const auto run = [&](const std::vector<std::string>& args) {
        process_options options;
        options.program = VTL_TOOL;
        options.args = args;
        options.working_dir = sparse.path.string();
        process_result r = run_process(options, 60000);
        r.out = without_identity(r.out);
        return r;
    };
    process_result r = run({"stat", "forged.d0"});
    EXPECT_FALSE(r.killed);
    EXPECT_EQ(r.exit_code, 0) << r.err;
    EXPECT_NE(r.out.find("data pages         4294967280\n"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("journal entries    4294967280 by its size; vtl check verifies them\n"),
              std::string::npos)
        << r.out;

    r = run({"check", "forged.d0"});
    EXPECT_FALSE(r.killed);
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_EQ(r.out.substr(0, PROGRAM_NAME_NOTE.size() + 45),
              PROGRAM_NAME_NOTE + "page 4: the checksum does not match the page\n")
        << r.out;
    EXPECT_NE(r.out.find("stopped at page 103 of 4294967280\nforged.d0: damaged: 100 problems\n"),
              std::string::npos)
        << r.out;

    // Page 2 comes from the journal's entry: the file's page 2 is zeros now.
    std::fstream f(db, std::ios::binary | std::ios::in | std::ios::out);
    f.seekp(vtl::page_offset(2));
    f.write(std::string(vtl::PAGE_SIZE, '\0').data(), vtl::PAGE_SIZE);
    f.close();
    r = run({"dump", "forged.d0", "--format", "csv"});
    EXPECT_FALSE(r.killed);
    EXPECT_EQ(r.exit_code, 1);
    const std::string healthy = run_tool({"dump", "healthy.d0", "--format", "csv"}).out;
    EXPECT_EQ(r.out, healthy);
}

// No command changes a file or the journal beside it, or leaves one.
TEST_F(ToolTest, NothingIsChanged) {
    std::vector<std::pair<fs::path, std::string>> before;
    for (const fs::directory_entry& e : fs::directory_iterator(dir->path))
        before.emplace_back(e.path(), read_bytes(e.path().string()));
    for (const char* file : {"hot.d0", "hot_bad_entry.d0", "hot_log.d0", "rotted_log_head.d0",
                             "left_over.d0", "stale.d0", "torn_journal.d0", "aside.d0",
                             "damaged.d0", "short.d0", "no_header.d0", "first_format.d0"}) {
        for (const char* command : {"check", "stat", "dump"}) {
            run_tool({command, file});
        }
    }
    size_t files = 0;
    for (const fs::directory_entry& e : fs::directory_iterator(dir->path)) {
        (void)e;
        ++files;
    }
    EXPECT_EQ(files, before.size());
    for (const auto& [path, bytes] : before) EXPECT_EQ(read_bytes(path.string()), bytes) << path;
}

// While a session holds the database, the tool refuses it.
TEST_F(ToolTest, RefusesADatabaseOpenElsewhere) {
    const fs::path previous = fs::current_path();
    fs::current_path(dir->path);
    vtl_tfs tfs = nullptr;
    vtl_task task = nullptr;
    ASSERT_EQ(vtl_tfs_init(nullptr, nullptr, &tfs, VTL_TFS_STANDALONE), VTL_OK);
    ASSERT_EQ(vtl_task_open(&task), VTL_OK);
    ASSERT_EQ(open_db(task), VTL_OK);
    for (const char* command : {"check", "stat", "dump"}) {
        const process_result r = run_tool({command, "lumo71_db.d0"});
        EXPECT_EQ(r.exit_code, 2) << command;
        EXPECT_EQ(r.out, "") << command;
        EXPECT_EQ(r.err,
                  std::string("vtl ") + command + ": lumo71_db.d0: locked by another process\n");
    }
    ASSERT_EQ(vtl_db_close(task), VTL_OK);
    ASSERT_EQ(vtl_tfs_term(tfs), VTL_OK);
    fs::current_path(previous);
    EXPECT_EQ(run_tool({"check", "lumo71_db.d0"}).exit_code, 0);
}

// A database in a folder named with letters beyond ASCII: its path reaches
// the tool whole (on Windows as UTF-16, which the ANSI code page would have
// turned to question marks) and every command reads it.
TEST_F(ToolTest, AFolderNamedBeyondAsciiIsReadLikeAnyOther) {
    const std::u8string folder_name = u8"caf\u00e9 \u0434\u0431 \u6587\u4ef6";
    const fs::path folder = dir->path / fs::path(folder_name);
    fs::create_directory(folder);
    fs::copy_file(dir->path / "healthy.d0", folder / "healthy.d0");
    const std::string name = std::string(folder_name.begin(), folder_name.end()) + "/healthy.d0";
    process_result r = run_tool({"check", name});
    EXPECT_EQ(r.exit_code, 0) << r.err;
    EXPECT_EQ(r.out, PROGRAM_NAME_NOTE + name + ": whole: commit 3, 3 data pages, 135 records\n");
    r = run_tool({"stat", name});
    EXPECT_EQ(r.exit_code, 0) << r.err;
    r = run_tool({"dump", name, "--format", "csv"});
    EXPECT_EQ(r.exit_code, 0) << r.err;
    EXPECT_EQ(r.out, run_tool({"dump", "healthy.d0", "--format", "csv"}).out);
    fs::remove_all(folder);
}

// A link is never followed, to the file or to the journal.
TEST_F(ToolTest, RefusesSymbolicLinks) {
    const fs::path link = dir->path / "link.d0";
    std::error_code error;
    fs::create_symlink("healthy.d0", link, error);
    if (error || !fs::is_symlink(link)) GTEST_SKIP() << "this system makes no symbolic links here";
    const process_result r = run_tool({"check", "link.d0"});
    EXPECT_EQ(r.exit_code, 2);
    EXPECT_EQ(r.err, "vtl check: link.d0: a symbolic link; name the file itself\n");
    fs::remove(link);
}

// A journal the engine's open refuses to read: the file's check still
// runs, and both commands say that the next open fails, and why.
struct RefusedJournalCase {
    const char* name;
    // Puts the case's entry at the journal's name; false when this system
    // cannot make it.
    bool (*plant)(const fs::path& journal);
    const char* why;
};

void PrintTo(const RefusedJournalCase& c, std::ostream* os) {
    *os << c.name;
}

bool plant_symbolic_link(const fs::path& journal) {
    std::error_code error;
    fs::create_symlink("healthy.d0", journal, error);
    return !error && fs::is_symlink(journal);
}

bool plant_fifo(const fs::path& journal) {
#if defined(_WIN32)
    (void)journal;
    return false;
#else
    return mkfifo(journal.c_str(), 0644) == 0;
#endif
}

const RefusedJournalCase REFUSED_JOURNALS[] = {
    {"symbolic_link", plant_symbolic_link, "a symbolic link, which the engine refuses"},
    {"hard_link",
     [](const fs::path& j) {
         std::error_code error;
         fs::create_hard_link(j.parent_path() / "healthy.d0", j, error);
         return !error;
     },
     "a link: the file has more than one name, which the engine refuses"},
    {"folder", [](const fs::path& j) { return fs::create_directory(j); }, "not a regular file"},
    {"fifo", plant_fifo, "not a regular file"},
};

class RefusedJournal : public ToolTest, public testing::WithParamInterface<RefusedJournalCase> {};

TEST_P(RefusedJournal, IsNamedAndTheFilesCheckStillRuns) {
    const RefusedJournalCase& c = GetParam();
    fs::copy_file(dir->path / "healthy.d0", dir->path / "refused.d0",
                  fs::copy_options::overwrite_existing);
    const fs::path journal = dir->path / "refused.d0-journal";
    if (!c.plant(journal)) GTEST_SKIP() << "this system makes no " << c.name << " here";
    const std::string line = std::string("refused.d0-journal: ") + c.why;
    process_result r = run_tool({"check", "refused.d0"});
    EXPECT_EQ(r.exit_code, 0);
    EXPECT_EQ(r.out, PROGRAM_NAME_NOTE + "note: the journal " + line +
                         "; the next open fails\n"
                         "refused.d0: whole: commit 3, 3 data pages, 135 records\n");
    r = run_tool({"stat", "refused.d0"});
    EXPECT_EQ(r.exit_code, 0);
    EXPECT_NE(r.out.find("journal            " + line +
                         "\nnext open          fails: it cannot settle the journal\n"),
              std::string::npos)
        << r.out;
    fs::remove(journal);
    fs::remove(dir->path / "refused.d0");
}

INSTANTIATE_TEST_SUITE_P(Journals, RefusedJournal, testing::ValuesIn(REFUSED_JOURNALS),
                         [](const testing::TestParamInfo<RefusedJournalCase>& info) {
                             return std::string(info.param.name);
                         });

}  // namespace

namespace {

// The database a file opens as, which its dictionary's name fixes: its own
// name, the benchmark's database under another, or a name the header does
// not hold.
TEST_F(ToolTest, NamesTheDatabaseAFileOpensAs) {
    temp_dir into;
    const std::string dump = "page,slot,int_col,sysnulls_\n1,0,5,0\n";
    ASSERT_EQ(run_tool({"load", "mine.d0"}, dump, into.path.string()).exit_code, 0);
    fs::copy_file(into.path / "mine.d0", into.path / "renamed.d0");
    fs::copy_file(dir->path / "healthy.d0", into.path / "backup.d0");
    struct Case {
        const char* file;
        const char* stat_line;
        const char* check_note;
        const char* verdict;
    };
    const Case cases[] = {
        {"mine.d0", "database           mine, the file's own name\n", "",
         "commit 1, 1 data pages, 1 records"},
        {"backup.d0",
         "database           lumo71_db: opens as lumo71_db (lumo71_db.d0) only, not as backup\n",
         "note: the database is lumo71_db: it opens as lumo71_db (lumo71_db.d0) only, not under "
         "this file's name\n",
         "commit 3, 3 data pages, 135 records"},
        {"renamed.d0",
         "database           not renamed: made under another name, which the header does not "
         "hold; it opens under that name only\n",
         "note: the database was made under another name than this file's, which the header does "
         "not hold: it opens under that name only\n",
         "commit 1, 1 data pages, 1 records"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file);
        const process_result stat = run_tool({"stat", c.file}, "", into.path.string());
        EXPECT_EQ(stat.exit_code, 0);
        EXPECT_NE(stat.out.find(c.stat_line), std::string::npos) << stat.out;
        const process_result check = run_tool({"check", c.file}, "", into.path.string());
        EXPECT_EQ(check.exit_code, 0);
        EXPECT_EQ(check.out, std::string(c.check_note) + c.file + ": whole: " + c.verdict + "\n");
    }
}

}  // namespace
