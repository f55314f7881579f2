// The pager: the database file, a page cache of fixed size, the rollback
// journal, commit and recovery.  One pager serves one open database, used
// by one thread at a time.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "bitset.h"
#include "format.h"
#include "meta.h"
#include "os/file.h"
#include "page_arena.h"
#include "vtl.h"

namespace vtl {

constexpr size_t DEFAULT_CACHE_BUDGET = size_t{4} << 20;
// A walk and an insert point pin one frame each; a page being loaded needs
// a third.
constexpr uint32_t MIN_FRAMES = 4;
// Pages a walk reads per call when it leaves the cache.
constexpr uint32_t READ_AHEAD_PAGES = 32;

struct Frame {
    uint32_t page = 0;  // 0: the frame is free
    uint16_t pins = 0;
    bool dirty = false;
    bool referenced = false;
    int32_t next = -1;  // the next frame in the same hash bucket
};

struct Pager {
    // The database folder, bound when the session opens: every name below
    // is in it.  Declared first so that the files go before it.
    std::unique_ptr<FileSystem> folder;
    FileSystem* fs = nullptr;
    std::unique_ptr<File> file;
    std::string path;
    std::string journal_path;

    // The last commit's header; sequence 0 when the file holds none.
    Meta committed;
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

    // The journal, opened when the first committed page is about to be
    // overwritten.
    std::unique_ptr<File> journal;
    bool journal_may_exist = false;
    bool journal_unsynced = false;
    bool journal_dir_synced = false;
    uint64_t journal_end = 0;
    Bitset journalled;  // committed pages whose original image the journal holds

    std::vector<Frame> frames;
    PageArena memory;
    uint8_t* base = nullptr;
    std::vector<int32_t> buckets;
    uint32_t bucket_shift = 0;
    std::vector<int32_t> free_frames;
    uint32_t clock_hand = 0;
    std::unique_ptr<uint8_t[]> staging;     // coalesced writes and journal batches
    std::unique_ptr<uint8_t[]> read_ahead;  // pages read together for a walk

    // Set by a failed write, sync or truncate: from then on the session
    // only ends, and its close leaves the last committed state.
    vtl_status failure = VTL_OK;
};

inline uint8_t* frame_data(const Pager& pager, int32_t frame) {
    return pager.base + static_cast<size_t>(frame) * PAGE_SIZE;
}

// Opens or creates the file, takes its lock, reads its header and rolls
// back an interrupted session.  `*damaged` is set when the header is not a
// valid one of this dictionary, when the file has data pages but no whole
// header copy, or when it is shorter than its header says; the pager then
// knows no committed state, and nothing in the file has been changed.
vtl_status pager_open(Pager& pager, FileSystem& fs, const std::string& path, size_t cache_budget,
                      uint64_t dictionary_digest, bool* damaged);

// Pins page `page` (1..page_count), reading and checking it when it is not
// cached.  A page that fails its checks is VTL_DAMAGED and is not cached.
// A `direction` of +1 or -1 reads the uncached pages that follow in that
// direction in the same call, for walks.
vtl_status pager_get(Pager& pager, uint32_t page, int32_t* frame, int direction = 0);
// Pins a zeroed, dirty frame for page `page` without reading the file.
vtl_status pager_new(Pager& pager, uint32_t page, int32_t* frame);
inline void pager_unpin(Pager& pager, int32_t frame) {
    --pager.frames[frame].pins;
}
inline void pager_mark_dirty(Pager& pager, int32_t frame) {
    pager.frames[frame].dirty = true;
}
// The frame that caches `page`, or -1.
int32_t pager_lookup(const Pager& pager, uint32_t page);

// Drops, unwritten, every unpinned cached page numbered `first` or above.
void pager_discard_from(Pager& pager, uint32_t first);

// Makes the session durable with `next` as its header: writes every dirty
// page (journalling committed pages first), cuts the file to
// next.page_count pages, syncs, writes the header copy, syncs, and
// removes the journal.
vtl_status pager_commit(Pager& pager, const Meta& next);

// Ends a session without committing: rolls the file back to its last
// committed state as far as it can; what it cannot, the next open does.
void pager_abandon(Pager& pager);

}  // namespace vtl
