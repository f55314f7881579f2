// A read-only look at one database file and the journal beside it, for
// the inspection tool, made of the engine's own format code: the header
// copies through decode_meta, the journal through its head and entry
// decoding, the data pages through the checks every read makes.  Nothing
// here writes, creates, truncates or removes a file.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "file.h"
#include "journal_head.h"
#include "log_frame.h"
#include "log_scan.h"
#include "meta.h"
#include "page.h"
#include "vtl.h"

namespace vtl {

// What page 0 says, as the engine's open would read it.
enum class HeaderState {
    COMMITTED,     // a whole copy is the header (sequence 0: the empty state)
    EMPTY,         // no copy, no data page: no commit ever began, an empty file
    DAMAGED,       // no whole copy, though the file is a database's
    FOREIGN,       // not a database file
    FIRST_FORMAT,  // a database of the engine's first format, which it does not open
};

// What the tools say of a database of the first format, and what to do.
constexpr char FIRST_FORMAT_ADVICE[] =
    "format 1, which the next open refuses and leaves as it is; move the file elsewhere to keep "
    "its records, and a new database is made in its place";

// What the next open does with the journal beside the file.
enum class JournalFate {
    NONE,        // there is none
    REMOVE,      // done with: applied whole, of an older commit, or never needed
    KEEP_ASIDE,  // moved to the first free kept-aside name
    LEAVE,       // left where it is: the header is damaged, or no name is free
    // Read the head alone: removed, or kept aside when an entry does not
    // verify (hot) or a committed page fails its checks (torn).
    UNDECIDED,
};

// How much of the journal an inspection reads.
enum class JournalReading {
    HEAD,     // its head alone: what it is, not what its entries restore
    ENTRIES,  // its head and every entry that holds data, and so its fate
};

// A journal an earlier open kept aside.
struct KeptAside {
    std::string path;
    uint64_t size = 0;
};

struct Inspection {
    std::unique_ptr<File> file;
    std::string path;
    std::string journal_path;
    uint64_t file_size = 0;

    MetaKind copy_kind[2] = {MetaKind::ZERO, MetaKind::ZERO};
    Meta copy[2];
    int current = -1;  // the copy that is the header, -1 for none
    HeaderState header = HeaderState::FOREIGN;
    Meta meta;  // the header; an empty one when there is none
    // The file ends before the header's last page: the engine's open finds
    // it damaged before it looks at any journal.
    bool file_short = false;

    bool journal = false;                // a journal stands beside the file
    vtl_status journal_status = VTL_OK;  // why it could not be read
    uint64_t journal_size = 0;
    bool journal_head_whole = false;
    JournalHead journal_head;  // when whole
    // The name holds a redo log (format 3) whose head is whole: journal_head
    // then holds its identity and the state it starts from, journal_kind
    // what it is to the header, and log_fate what the next open does with
    // it.  A hot log with whole commits is read through as that open rolls
    // it forward: `meta` is then its last commit's header, `file_meta` the
    // header the file holds, and `restored` the log's newest image of each
    // page it holds.
    bool journal_is_log = false;
    LogFate log_fate = LogFate::REMOVE_TORN;
    Meta file_meta;
    JournalKind journal_kind = JournalKind::TORN;
    bool journal_entries_whole = false;  // of a hot one: every entry verified
    JournalFate journal_fate = JournalFate::NONE;
    // Of a hot journal read in full: where in the journal the committed
    // image of each page it restores lies (the last entry of the page that
    // verifies, or the page's newest frame of a log), by page number.
    std::unique_ptr<File> journal_file;
    std::unordered_map<uint32_t, uint64_t> restored;

    std::vector<KeptAside> kept_aside;
};

// Opens `path` read-only (never through a link), takes the engine's
// exclusive lock without waiting (VTL_LOCKED while another process has the
// database open) and reads page 0, the journal's head and, as `reading`
// asks, the journal's entries.  The entries are read where the journal
// holds data: entries in a hole of a sparse journal are zeros, which
// restore nothing, so a forged size costs nothing.  A status other than
// VTL_OK: the file could not be opened, locked or read.
vtl_status inspect_open(const std::string& path, Inspection* view,
                        JournalReading reading = JournalReading::ENTRIES);

// A data page of the committed state, as the next open leaves it: from a
// hot journal where that holds the page, else from the file.  *missing is
// set when the file ends before the page; otherwise *fault tells the first
// check it fails.
vtl_status inspect_page(const Inspection& view, uint32_t page, uint8_t* image, bool* missing,
                        PageFault* fault);

// Data pages in the file past the committed ones: appended by a session
// that did not commit, cut by the next open.
uint64_t pages_past_end(const Inspection& view);

}  // namespace vtl
