// Opening, committing and abandoning a session of the pager.
#include "pager.h"

#include <algorithm>
#include <bit>
#include <cstring>
#include <new>

#include "format.h"
#include "names.h"
#include "pager_internal.h"

namespace vtl {
namespace {

void allocate_cache(PagerState& pager, size_t budget) {
    pager.cache.allocate(budget);
    pager.staging.reset(new uint8_t[STAGING_PAGES * PAGE_SIZE]);
    pager.log_buffer.reset(new uint8_t[LOG_BATCH_FRAMES * LOG_FRAME_SIZE]);
}

// Where header copy 0 or 1 starts in page 0.
uint64_t copy_offset(int copy) {
    return static_cast<uint64_t>(copy) * META_COPY_SIZE;
}

// The session knows no committed state: nothing in the file is touched, and
// only vtl_db_initialize makes the session usable.
void treat_as_damaged(PagerState& pager, uint64_t sequence, bool* damaged) {
    pager.committed = Meta{};
    pager.committed.sequence = sequence;
    pager.committed_known = false;
    pager.base = pager.committed;
    pager.identity = fresh_identity();
    *damaged = true;
}

}  // namespace

vtl_status make_header_durable(PagerState& pager) {
    if (pager.header_durable) return VTL_OK;
    const vtl_status status = pager.file->sync();
    if (status != VTL_OK) return status;
    pager.header_durable = true;
    pager.data_unsynced = false;
    return VTL_OK;
}

vtl_status cut_past_header(PagerState& pager, uint64_t size) {
    // The header read at open may still be a write in the system's cache
    // (a commit point whose sync never came): a power loss could then keep
    // the cut and bring back the older copy, whose pages are gone.
    const vtl_status status = make_header_durable(pager);
    return status != VTL_OK ? status : pager.file->truncate(size);
}

vtl_status write_empty_state(PagerState& pager) {
    uint8_t copy[META_COPY_SIZE];
    encode_meta(pager.committed, copy);
    vtl_status status = pager.file->write_at(META_COPY_SIZE, copy, META_COPY_SIZE);
    if (status == VTL_OK) status = pager.file->sync();
    if (status != VTL_OK) return remember_failure(pager, status);
    pager.header_copy = 1;
    // Synced: the empty state is the durable header, and the file holds
    // nothing unsynced.
    pager.header_durable = true;
    pager.data_unsynced = false;
    return VTL_OK;
}

namespace {

// Open, step 1: the file in the session's folder, created when missing,
// and its lock.  A file created here gets a durable name at once, where it
// is created, so that its first commit has no folder to sync.
vtl_status open_and_lock(PagerState& pager, FileSystem& fs, const std::string& path) {
    vtl_status status = fs.bind_folder(&pager.folder);
    if (status != VTL_OK) return status;
    pager.fs = pager.folder.get();
    pager.path = path;
    pager.journal_path = journal_name_of(path);
    bool existed = true;
    status = pager.fs->exists(path, &existed);
    if (status != VTL_OK) return status;
    status = pager.fs->open(path, true, &pager.file);
    if (status != VTL_OK) return status;
    status = pager.file->lock_exclusive();
    if (status != VTL_OK) return status;
    if (!existed) {
        status = pager.fs->sync_dir(path);
        if (status != VTL_OK) return status;
        pager.name_durable = true;
    }
    return VTL_OK;
}

// Why a file without a whole header copy is not opened: it is not this
// engine's to write.
vtl_status refusal_of(Headerless headerless) {
    switch (headerless) {
        case Headerless::FIRST_FORMAT:
            return VTL_FIRST_FORMAT;
        case Headerless::DAMAGED:
            return VTL_DAMAGED;
        case Headerless::FOREIGN:
        case Headerless::NEVER_COMMITTED:  // opened as a new database, never refused
            break;
    }
    return VTL_NOT_A_DATABASE;
}

// Open, step 2: the header, the newer whole copy.  A commit writes only the
// copy that does not hold the header it replaces, so a torn header write
// leaves the other one whole.  Without a whole copy, the file is one that
// no commit has finished in, or it is refused, as is a database of another
// dictionary: the open fails and nothing in the file is changed, since
// only what is certainly this database may be written over.
vtl_status choose_header(PagerState& pager, uint64_t dictionary_digest, bool* damaged) {
    uint8_t page0[PAGE_SIZE] = {};
    size_t got = 0;
    vtl_status status = pager.file->read_at(0, page0, PAGE_SIZE, &got);
    if (status != VTL_OK) return status;
    uint64_t size = 0;
    status = pager.file->size(&size);
    if (status != VTL_OK) return status;

    Meta copy[2];
    MetaKind kind[2];
    const int chosen = decode_header_page(page0, copy, kind);
    pager.header_copy = chosen;
    if (chosen < 0) {
        const Headerless headerless = classify_headerless(kind, size);
        if (headerless != Headerless::NEVER_COMMITTED) return refusal_of(headerless);
        pager.committed = Meta{};
        pager.committed.dictionary_digest = dictionary_digest;
        pager.committed.identity = fresh_identity();
    } else if (copy[chosen].dictionary_digest != dictionary_digest) {
        return VTL_OTHER_DICTIONARY;
    } else {
        pager.committed = copy[chosen];
    }
    pager.committed_known = true;
    pager.base = pager.committed;
    pager.identity = pager.committed.identity;
    // No session cuts a file below its committed size before its commit
    // point, so a shorter file is damaged, and a journal or log beside it must not
    // write pages the file does not have (a forged page count would send
    // them anywhere up to the format's largest offset).
    if (pager.committed.page_count > 0 && size < committed_size(pager)) {
        treat_as_damaged(pager, pager.committed.sequence, damaged);
    }
    return VTL_OK;
}

// Open, step 3 (after the journal is settled): the pages past the committed
// end, appended by a session that never committed, cut.
vtl_status settle_size(PagerState& pager) {
    uint64_t size = 0;
    vtl_status status = pager.file->size(&size);
    if (status != VTL_OK) return status;
    // A file holding no copy has nothing to cut; a state without data pages
    // needs no more of page 0 than its copy.  A file shorter than its
    // committed state was found damaged by choose_header, and the rollback
    // only writes pages inside that state.
    uint64_t expected = committed_size(pager);
    if (pager.header_copy < 0) expected = size;
    if (pager.committed.page_count == 0) expected = std::min(size, expected);
    if (size > expected) {
        status = cut_past_header(pager, expected);
        if (status != VTL_OK) return status;
    }
    pager.file_pages = pager.committed.page_count;
    pager.page_count = pager.committed.page_count;
    return VTL_OK;
}

}  // namespace

vtl_status pager_open(Pager& p, FileSystem& fs, const std::string& path, const PagerLimits& limits,
                      uint64_t dictionary_digest, bool* damaged) {
    PagerState& pager = p;
    *damaged = false;
    vtl_status status = open_and_lock(pager, fs, path);
    if (status != VTL_OK) return status;
    allocate_cache(pager, limits.cache_budget);
    pager.checkpoint_bytes = limits.checkpoint_bytes;
    pager.log_frame_limit = std::min(limits.log_frame_limit, MAX_LOG_FRAMES);
    status = choose_header(pager, dictionary_digest, damaged);
    // A damaged file is left exactly as it is: no journal, no cut.
    if (status != VTL_OK || *damaged) return status;
    status = recover(pager);
    if (status != VTL_OK) return status;
    return settle_size(pager);
}

namespace {

// Commit, step 1: every dirty page out, committed ones into the log, the
// others in place.
vtl_status write_pages(PagerState& pager) {
    const vtl_status status = pager.file->check_linked();
    if (status != VTL_OK) return remember_failure(pager, status);
    return write_dirty(pager, true);
}

// Commit, step 2: pages past both the new end and the committed end belong
// to no state that is or will be committed (the session appended them and
// then emptied them), so they go before the sync, which then writes nothing
// of theirs: a session that deletes what it added does not pay to make it
// durable.  Losing this cut to a crash is harmless; the next open cuts them
// again.  Pages of the committed state stay until after the commit point.
vtl_status drop_uncommitted_tail(PagerState& pager, const Meta& next, uint64_t* size) {
    if (!pager.committed_known) return VTL_OK;
    const uint64_t keep = std::max(page_offset(next.page_count + 1), committed_size(pager));
    if (*size <= keep) return VTL_OK;
    const vtl_status status = pager.file->truncate(keep);
    if (status != VTL_OK) return remember_failure(pager, status);
    *size = keep;
    return VTL_OK;
}

// Commit, step 3: the new state's pages durable.  The file already holds
// every one of them: step 1 wrote each page the session made (they are
// dirty from their first use), and a first commit without data pages gets
// its length from its header copy, the second half of page 0, made durable
// by the header's own sync.  Pages past the new end stay until after the
// commit point: until then they belong to the committed state.
vtl_status make_pages_durable(PagerState& pager) {
    vtl_status status = VTL_OK;
    if (pager.data_unsynced) {
        status = pager.file->sync();
        if (status != VTL_OK) return remember_failure(pager, status);
        pager.data_unsynced = false;
        pager.header_durable = true;
    }
    // A file that no commit has finished in may have just been created: its
    // name must be durable before the commit is, or a power loss takes the
    // whole file.
    if (pager.committed.sequence == 0 && !pager.name_durable) {
        status = pager.fs->sync_dir(pager.path);
        if (status != VTL_OK) return remember_failure(pager, status);
    }
    return VTL_OK;
}

}  // namespace

// Commit, step 4, the commit point: the new header in copy `target`,
// durable.  Then the same header goes into the other copy, which held the
// state just replaced, and is synced too, so that both copies hold the
// commit when it returns and damage to either one later reverts nothing:
// the open cannot tell a rotted newest copy from a torn one, and a torn one
// must bring the older state back.  The first write never goes to the only
// copy that holds the committed state durably (the target is the copy the
// last commit wrote second, or the one the open did not choose), so a write
// torn by a crash always leaves that copy whole.
//
// The second copy's sync is spared where losing its write cannot matter:
// the state it held and the new one both have no data page, so neither
// holds a record (the benchmark's run from an empty file to an empty file
// pays one sync).  A failure of the second copy does not undo the commit,
// which is durable in `target`: the pager's header_copy names `target`, so
// the next commit writes the other copy first, and an open chooses the copy
// whose commit is newest.
vtl_status write_header(PagerState& pager, const Meta& next, int target, bool strict) {
    uint8_t copy[META_COPY_SIZE];
    encode_meta(next, copy);
    pager.commit_point_begun = true;
    vtl_status status = pager.file->write_at(copy_offset(target), copy, META_COPY_SIZE);
    if (status == VTL_OK) status = pager.file->sync();
    if (status != VTL_OK) return remember_failure(pager, status);
    pager.commit_point_begun = false;
    pager.header_durable = true;
    const bool nothing_to_lose =
        pager.committed_known && pager.base.page_count == 0 && next.page_count == 0;
    status = pager.file->write_at(copy_offset(1 - target), copy, META_COPY_SIZE);
    if (status == VTL_OK && !nothing_to_lose) status = pager.file->sync();
    return strict ? status : VTL_OK;
}

namespace {

// Commit, step 5, through the header: the new state is the committed one
// and the header's.  Pages past its end are cut without a sync of their
// own (the next open cuts them again).
void adopt(PagerState& pager, const Meta& next, int target, uint64_t size) {
    const uint64_t want = page_offset(next.page_count + 1);
    if (size > want) pager.file->truncate(want);
    pager.committed = next;
    pager.base = next;
    pager.committed_known = true;
    pager.header_copy = target;
    pager.file_pages = next.page_count;
}

// A commit through the log, after its pages are out and those written in
// place durable: the commit record, synced, is the commit point.  The file
// keeps the pages of the header's state (a checkpoint cut short must find
// them) and of the new one; a log grown past its bound is checkpointed,
// which a failure leaves for the close or the next open to repeat.
vtl_status commit_to_log(PagerState& pager, const Meta& next, uint64_t size) {
    pager.commit_point_begun = true;
    const vtl_status status = log_commit(pager, next);
    if (status != VTL_OK) return remember_failure(pager, status);
    pager.commit_point_begun = false;
    pager.committed = next;
    pager.committed_known = true;
    const uint64_t want = committed_size(pager);
    if (size > want) pager.file->truncate(want);
    pager.file_pages = std::min(pager.file_pages, log_floor(pager));
    // The commit is durable now, and the checkpoint no part of it: one
    // that finds no memory for its list of frames (before it writes
    // anything) is left to a later commit or the close, and the commit
    // returns its success.
    if (log_checkpoint_due(pager)) {
        try {
            log_checkpoint(pager);
        } catch (const std::bad_alloc&) {
        }
    }
    return VTL_OK;
}

}  // namespace

vtl_status pager_commit(Pager& p, const Meta& next) {
    PagerState& pager = p;
    if (pager.failure != VTL_OK) return pager.failure;
    // A journal held at its name could come to match a later sequence and
    // page count and be applied then: nothing commits while one is held.
    if (pager.journal_held) return remember_failure(pager, VTL_ACCESS_DENIED);
    // A session's counts start from the committed header's; over a file whose
    // pages disagree with it (a forged record count), they can end where no
    // header may be (more records than slots, a count run below zero).  Such
    // a header would make every later open refuse the file: nothing of it is
    // written, and the session ends as damaged.
    if (!meta_possible(next)) return remember_failure(pager, VTL_DAMAGED);
    vtl_status status = write_pages(pager);
    if (status != VTL_OK) return status;
    // The copy that does not hold the committed header; with none, copy 1,
    // so that copy 0 stays zero until a commit has finished.
    const int target = pager.header_copy == 1 ? 0 : 1;
    uint64_t size = 0;
    status = pager.file->size(&size);
    if (status != VTL_OK) return remember_failure(pager, status);
    status = drop_uncommitted_tail(pager, next, &size);
    if (status == VTL_OK) status = make_pages_durable(pager);
    if (status != VTL_OK) return status;
    // A session whose log holds frames commits through it; one that only
    // wrote pages past every committed state, through the header.
    if (pager.log_frames > 0 && !pager.log_needs_reset) return commit_to_log(pager, next, size);
    status = write_header(pager, next, target);
    if (status != VTL_OK) return status;
    adopt(pager, next, target, size);
    return VTL_OK;
}

vtl_status pager_close(Pager& p) {
    PagerState& pager = p;
    vtl_status status = pager.failure;
    if (status == VTL_OK) status = log_checkpoint(pager);
    // The log restores nothing now: its commits are in the file.  A copy
    // that outlives a failed removal names an older state and is removed
    // by the next open.
    if (status == VTL_OK && pager.log_file) {
        remove_journal(pager, *pager.log_file);
    }
    pager.log_file.reset();
    pager.file.reset();
    return status;
}

void pager_abandon(Pager& p) {
    PagerState& pager = p;
    pager.log_file.reset();
    // Once the header write (or the commit record's) has begun, page 0 or
    // the log may hold the new commit, and the pages it counts are synced:
    // rolling them back would leave it over the old pages.  The file and
    // the log stay as they are; the next open finds the new commit whole
    // or torn (and the older state whole), and either state is complete.
    // Otherwise the file is settled as an open settles it: the log, read
    // against the header's state, has its whole commits rolled forward.
    if (pager.file && pager.committed_known && !pager.commit_point_begun) {
        pager.committed = pager.base;
        pager.log_index.clear();
        // Best effort: whatever fails here, the next open rolls back again.
        if (recover(pager) == VTL_OK) {
            const uint64_t expected = committed_size(pager);
            uint64_t size = 0;
            if (pager.file->size(&size) == VTL_OK && size > expected)
                cut_past_header(pager, expected);
        }
    }
    pager.file.reset();
}

}  // namespace vtl
