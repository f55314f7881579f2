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

#include "journal_head.h"
#include "meta.h"
#include "os/file.h"
#include "page.h"
#include "vtl.h"

namespace vtl {

// What page 0 says, as the engine's open would read it.
enum class HeaderState {
    COMMITTED,   // a whole copy is the header
    EMPTY,       // both copies zero: no commit ever finished
    TORN_FIRST,  // the first commit was torn before its commit point: empty
    DAMAGED,     // no whole copy, though page 0 is a database's
    FOREIGN,     // not a database file
};

// The journal beside the file, as the engine's next open would treat it.
enum class JournalState {
    NONE,
    UNREADABLE,  // journal_status says why
    NOT_WHOLE,   // its head is torn or not a journal's: the open removes it
    LEFT_OVER,   // it names another commit: the open removes it
    HOT,         // it restores the current commit: the open rolls back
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

    JournalState journal = JournalState::NONE;
    vtl_status journal_status = VTL_OK;
    uint64_t journal_size = 0;
    JournalHead journal_head;
    // Of a hot journal: the committed images it restores (the entries up to
    // the first that fails its checksum), by page number.
    std::unordered_map<uint32_t, std::vector<uint8_t>> restored;
};

// Opens `path` read-only (never through a link), takes the engine's
// exclusive lock without waiting (VTL_LOCKED while another process has the
// database open) and reads page 0 and the journal's head and entries.  A
// status other than VTL_OK: the file could not be opened, locked or read.
vtl_status inspect_open(const std::string& path, Inspection* view);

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
