// The pager: the database file, the redo log, commit, checkpoint and
// recovery (also of the second format's rollback journal),
// and the page cache (page_cache.h) it fills from the file and writes back.
// It moves and checks bytes (checksum, page number, stamp); what the bytes
// of a page mean is the record layer's.  One pager serves one open
// database, used by one thread at a time.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "bitset.h"
#include "format.h"
#include "log_frame.h"
#include "meta.h"
#include "page_cache.h"
#include "page_map.h"
#include "vtl.h"

namespace vtl {

// The system's files (os/file.h), which the pager alone uses: the layers
// above hold a Pager without seeing them.
class File;
class FileSystem;
struct FileIdentity;

// Pages a walk reads per call when it leaves the cache.
constexpr uint32_t READ_AHEAD_PAGES = 128;
// A commit that leaves more log than this checkpoints it, or than twice
// the committed file, whichever is more (log_checkpoint_due).
constexpr uint64_t LOG_CHECKPOINT_BYTES = uint64_t{32} << 20;

// What a session's pager may hold: the page cache's budget in bytes, the
// log's length past which a commit checkpoints it, however small the file,
// and the frames a log may hold (tests lower the last two).
struct PagerLimits {
    size_t cache_budget = DEFAULT_CACHE_BUDGET;
    uint64_t checkpoint_bytes = LOG_CHECKPOINT_BYTES;
    uint64_t log_frame_limit = MAX_LOG_FRAMES;
};

// The pager's state, the pager layer's own: the layers above reach a
// Pager through its operations below, never these fields.
struct PagerState {
    // Made and destroyed where the files' types are whole (pager_state.cpp).
    PagerState();
    ~PagerState();

    // The database folder, bound when the session opens: every name below
    // is in it.  Declared first so that the files go before it.
    std::unique_ptr<FileSystem> folder;
    FileSystem* fs = nullptr;
    std::unique_ptr<File> file;
    std::string path;
    std::string journal_path;

    // The last commit's header; sequence 0 when the file holds none.
    Meta committed;
    // The state the file's header copies hold: the committed one, or,
    // while the redo log holds commits not yet checkpointed, the one the
    // log starts from.
    Meta base;
    // Whether the committed state is known: false for a damaged header.
    bool committed_known = true;
    // Which copy in page 0 holds the committed header (0 or 1), or -1 when
    // neither does: a file that no commit has finished in and whose empty
    // state has not been written yet, or a damaged header.
    int header_copy = -1;
    // The identity the session's commit gives the file: the committed one,
    // or a new one for a file made in this session, or made anew over a
    // damaged header.  It stays through vtl_db_initialize, so that a journal
    // left by a commit that initialised is still known as this file's.
    uint64_t identity = 0;
    uint32_t file_pages = 0;  // data pages the file holds now
    uint32_t page_count = 0;  // data pages of the session
    bool data_unsynced = false;
    // The file's name is durable in its folder: this open created the file
    // and synced the folder.
    bool name_durable = false;
    // A commit point's write has begun (the first header copy, or the
    // commit record) and has not been made durable: page 0 or the log may
    // hold the new commit over synced pages, so a failure from here on
    // leaves the file and the log as they are.
    bool commit_point_begun = false;
    // The committed header is durable: a sync of the file since the open
    // chose it, or since this session's last commit point.  Until then it
    // may be a write still in the system's cache (a commit whose header
    // sync failed, reopened in the same boot), and no log whose head names
    // it may be synced: lost, it would leave an older header beside a log
    // of a later one, which the open keeps aside rather than applies.
    bool header_durable = false;

    // The redo log, at the journal's name and under its protections:
    // created (a new file) when the first committed page changes, reset
    // after a checkpoint, removed at close.
    std::unique_ptr<File> log_file;
    // A journal that had to be kept could not be moved aside (every
    // kept-aside name taken, or too large to copy): it holds the journal's
    // name, no commit of this session may replace it, and none commits.
    bool journal_held = false;
    bool log_unsynced = false;
    bool log_name_synced = false;  // the log file's name is durable in its folder
    uint64_t log_end = 0;          // where the next frame goes
    uint64_t checkpoint_bytes = LOG_CHECKPOINT_BYTES;  // PagerLimits
    uint64_t log_frame_limit = MAX_LOG_FRAMES;         // PagerLimits
    LogHead log;                                       // the head of the session's log
    // Frames in the log since it was begun or reset: its commits not yet
    // checkpointed and the frames of the commit under way.
    uint64_t log_frames = 0;
    // A checkpoint has copied the log into the file: its next frame first
    // cuts it and writes a new head (with a new salt).
    bool log_needs_reset = false;
    // Each page's newest frame in the log: pages evicted or committed into
    // it are read back from there.  Grows with the log, which a checkpoint
    // bounds (log_checkpoint_due).
    PageMap log_index;
    std::unique_ptr<uint8_t[]> log_buffer;  // frames staged for one write or read

    PageCache cache;
    std::unique_ptr<uint8_t[]> staging;  // coalesced writes, a checkpoint's runs

    // Set by a failed write, sync or truncate: from then on the session
    // only ends, and its close leaves the last committed state.
    vtl_status failure = VTL_OK;
};

class Pager : private PagerState {
  public:
    // The cache of the file's pages: the record layer pins, reads, marks
    // and releases frames through it.
    PageCache& cache() { return PagerState::cache; }
    // Data pages of the session.
    uint32_t page_count() const { return PagerState::page_count; }
    // The last commit's header; sequence 0 when the file holds none.
    const Meta& committed() const { return PagerState::committed; }
    // The identity the session's commit gives the file.
    uint64_t identity() const { return PagerState::identity; }
    // VTL_OK, or the failed write, sync or truncate that ended the session.
    vtl_status failure() const { return PagerState::failure; }
    // The open file's identity: what tells it from every other file.
    vtl_status identify_file(FileIdentity* id);
    // The session ends with `pages` data pages: the cached pages past them
    // go without being written.
    void cut_pages(uint32_t pages) {
        PagerState::cache.discard(pages + 1, PagerState::page_count);
        PagerState::page_count = pages;
    }
    // Lets go of the file (and its lock) and of the log.
    void close_files();

  private:
    // The pager's entry points below, and they alone, reach the state: a
    // Pager converts to its PagerState in them and nowhere else.
    friend vtl_status pager_open(Pager& pager, FileSystem& fs, const std::string& path,
                                 const PagerLimits& limits, uint64_t dictionary_digest,
                                 bool* damaged);
    friend vtl_status pager_get(Pager& pager, uint32_t page, int32_t* frame, int direction);
    friend vtl_status pager_new(Pager& pager, uint32_t page, int32_t* frame);
    friend vtl_status pager_commit(Pager& pager, const Meta& next);
    friend vtl_status pager_close(Pager& pager);
    friend void pager_abandon(Pager& pager);
};

// Opens or creates the file, takes its lock, reads its header and settles
// an interrupted session: a redo log's whole commits rolled forward (and a
// rollback journal of the second format rolled back).  A log whose synced
// frames are damaged is VTL_DAMAGED, file and log left as they are.  A
// file that is not certainly this database is refused and left as it is:
// VTL_NOT_A_DATABASE (no header of this engine), VTL_FIRST_FORMAT (a
// database of the engine's first format),
// VTL_DAMAGED (neither header copy whole, though the file is of this
// format), VTL_OTHER_DICTIONARY (a header of another dictionary).
// `*damaged` is set when the file has a whole header of this dictionary
// but is shorter than that header says; the pager then knows no committed
// state, and nothing in the file has been changed.
vtl_status pager_open(Pager& pager, FileSystem& fs, const std::string& path,
                      const PagerLimits& limits, uint64_t dictionary_digest, bool* damaged);

// Pins page `page` (1..page_count) in the cache, reading it when it is not
// cached.  A page read from disk that fails the pager's checks (checksum,
// stamp) is VTL_DAMAGED and is not cached; the records in it are the
// record layer's to check (PageCache::is_checked).  A `direction` of +1 or
// -1 reads the uncached pages that follow in that direction in the same
// call, for walks.  Release the frame with pager.cache().release.  A full
// cache evicts dirty frames to make room, which writes them (committed
// pages into the log, the others in place): a read, and pager_new too, can
// fail with a write's status (VTL_DISK_FULL, VTL_IO_ERROR), which ends the
// session as any failed write does.
vtl_status pager_get(Pager& pager, uint32_t page, int32_t* frame, int direction = 0);
// Pins a zeroed, dirty, checked frame for page `page` without reading the
// file; a page past the session's count (the next one) joins the session.
vtl_status pager_new(Pager& pager, uint32_t page, int32_t* frame);

// Makes the session durable with `next` as its header.  A session that
// changed no committed page (and whose log is empty) writes its pages in
// place, syncs, writes the new header into one copy and syncs (the commit
// point), then into the other copy and syncs.  Any other appends the
// changed committed pages and a commit record carrying `next` to the redo
// log (pages past every committed state go in place, synced first), and
// the log's sync is the commit point; a log grown past its bound (32 MiB,
// or twice the file when that is more, at most 1 TiB) is then
// checkpointed.  The pager stays usable for the next commit.  A failure
// before the commit point leaves the last committed state.
vtl_status pager_commit(Pager& pager, const Meta& next);

// Ends a session whose commits all succeeded: checkpoints the log's
// commits into the file and removes the log, so that the file alone holds
// the database, then lets go of the files.  A failure is returned; the
// commits are durable in the log and the next open checkpoints them.
vtl_status pager_close(Pager& pager);

// Ends a session without committing: settles the file at its last
// committed state as far as it can (the log's commits checkpointed, what
// follows them ignored); what it cannot, the next open does.
// After a failure once the header write had begun it changes nothing: the
// next open finds the old state or the new one.
void pager_abandon(Pager& pager);

}  // namespace vtl
