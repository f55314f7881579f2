// Opening, committing and abandoning a session of the pager.
#include "pager.h"

#include <algorithm>
#include <bit>
#include <cstring>

#include "format.h"
#include "names.h"
#include "pager_internal.h"

namespace vtl {
namespace {

void allocate_cache(Pager& pager, size_t budget) {
    uint32_t n = static_cast<uint32_t>(std::min<size_t>(budget / PAGE_SIZE, MAX_PAGES));
    if (n < MIN_FRAMES) n = MIN_FRAMES;
    pager.frames.assign(n, Frame{});
    pager.base = pager.memory.allocate(static_cast<size_t>(n) * PAGE_SIZE);
    const uint32_t buckets = std::bit_ceil(2 * n);
    pager.buckets.assign(buckets, -1);
    pager.bucket_shift = 32 - static_cast<uint32_t>(std::countr_zero(buckets));
    pager.free_frames.clear();
    for (uint32_t f = n; f-- > 0;) pager.free_frames.push_back(static_cast<int32_t>(f));
    pager.staging.reset(new uint8_t[STAGING_PAGES * PAGE_SIZE]);
    pager.read_ahead.reset(new uint8_t[READ_AHEAD_PAGES * PAGE_SIZE]);
}

// The size of the committed state in the file: page 0 and the committed
// pages, or nothing while no header copy of it is there.
uint64_t committed_size(const Pager& pager) {
    return pager.header_copy >= 0 ? page_offset(pager.committed.page_count + 1) : 0;
}

// The session knows no committed state: nothing in the file is touched, and
// only vtl_db_initialize makes the session usable.
void treat_as_damaged(Pager& pager, uint64_t sequence, bool* damaged) {
    pager.committed = Meta{};
    pager.committed.sequence = sequence;
    pager.committed_known = false;
    pager.identity = fresh_identity();
    *damaged = true;
}

}  // namespace

vtl_status write_empty_state(Pager& pager) {
    uint8_t copy[META_COPY_SIZE];
    encode_meta(pager.committed, copy);
    vtl_status status = pager.file->write_at(META_COPY_SIZE, copy, META_COPY_SIZE);
    if (status == VTL_OK) status = pager.file->sync();
    if (status != VTL_OK) return fail(pager, status);
    pager.header_copy = 1;
    return VTL_OK;
}

vtl_status pager_open(Pager& pager, FileSystem& fs, const std::string& path, size_t cache_budget,
                      uint64_t dictionary_digest, bool* damaged) {
    *damaged = false;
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
    // A file created here gets a durable name at once, where it is created,
    // so that its first commit has no folder to sync.
    if (!existed) {
        status = pager.fs->sync_dir(path);
        if (status != VTL_OK) return status;
        pager.name_durable = true;
    }
    allocate_cache(pager, cache_budget);

    uint8_t page0[PAGE_SIZE] = {};
    size_t got = 0;
    status = pager.file->read_at(0, page0, PAGE_SIZE, &got);
    if (status != VTL_OK) return status;
    uint64_t size = 0;
    status = pager.file->size(&size);
    if (status != VTL_OK) return status;

    // The header is the newer whole copy.  A commit writes only the copy
    // that does not hold the header it replaces, so a torn header write
    // leaves the other one whole.
    Meta copy[2];
    const MetaKind kind[2] = {decode_meta(page0, &copy[0]),
                              decode_meta(page0 + META_COPY_SIZE, &copy[1])};
    // Of two copies of one commit (after a first commit, or one over a
    // damaged header) copy 1 counts as the header, so that commits from the
    // second on write copy sequence mod 2.
    int chosen = -1;
    for (int i = 0; i < 2; ++i) {
        if (kind[i] == MetaKind::VALID && (chosen < 0 || copy[i].sequence >= copy[chosen].sequence))
            chosen = i;
    }
    pager.header_copy = chosen;
    if (chosen < 0) {
        // No whole copy.  A file that no commit has finished in holds no
        // data page and nothing in its first copy: data pages follow only
        // a synced copy of the empty state, and every commit writes copy 0
        // before it returns.  Anything else is damage, and nothing of it is
        // cut or overwritten here.
        if (size > PAGE_SIZE || kind[0] != MetaKind::ZERO) {
            treat_as_damaged(pager, 0, damaged);
            return VTL_OK;
        }
        pager.committed = Meta{};
        pager.committed.dictionary_digest = dictionary_digest;
        pager.committed.identity = fresh_identity();
    } else if (copy[chosen].dictionary_digest != dictionary_digest) {
        treat_as_damaged(pager, copy[chosen].sequence, damaged);
        return VTL_OK;
    } else {
        pager.committed = copy[chosen];
    }
    pager.committed_known = true;
    pager.identity = pager.committed.identity;

    status = roll_back(pager);
    if (status != VTL_OK) return status;
    status = pager.file->size(&size);
    if (status != VTL_OK) return status;
    // The header's page count is checked against the real size before it
    // sizes anything.
    // A file holding no copy has nothing to cut; a state without data pages
    // needs no more of page 0 than its copy.
    uint64_t expected = committed_size(pager);
    if (pager.header_copy < 0) expected = size;
    if (pager.committed.page_count == 0) expected = std::min(size, expected);
    if (size < expected) {
        treat_as_damaged(pager, pager.committed.sequence, damaged);
        return VTL_OK;
    }
    // Pages past the committed end were appended by a session that never
    // committed.
    if (size > expected) {
        status = pager.file->truncate(expected);
        if (status != VTL_OK) return status;
    }
    pager.file_pages = pager.committed.page_count;
    pager.page_count = pager.committed.page_count;
    return VTL_OK;
}

vtl_status pager_commit(Pager& pager, const Meta& next) {
    if (pager.failure != VTL_OK) return pager.failure;
    vtl_status status = pager.file->check_linked();
    if (status != VTL_OK) return fail(pager, status);
    status = write_dirty(pager, true);
    if (status != VTL_OK) return status;

    status = journal_sync(pager);
    if (status != VTL_OK) return fail(pager, status);

    // The copy that does not hold the committed header; with none, copy 1,
    // so that copy 0 stays zero until a commit has finished.
    const int target = pager.header_copy == 1 ? 0 : 1;
    uint64_t size = 0;
    status = pager.file->size(&size);
    if (status != VTL_OK) return fail(pager, status);
    const uint64_t want = page_offset(next.page_count + 1);
    // A first commit without data pages needs no extension: its header
    // copy, the second half of page 0, makes the file one page long, and
    // the header's own sync makes that durable.
    // Pages past the new end are cut only after the commit point: until
    // then they belong to the committed state, and after it to none, so the
    // cut needs no journal (an open cuts what a crash left of them).
    const bool header_extends = size < want && want == PAGE_SIZE && target == 1;
    if (size < want && !header_extends) {
        status = pager.file->truncate(want);
        if (status != VTL_OK) return fail(pager, status);
        pager.data_unsynced = true;
    }
    if (pager.data_unsynced) {
        status = pager.file->sync();
        if (status != VTL_OK) return fail(pager, status);
        pager.data_unsynced = false;
    }

    // A file that no commit has finished in may have just been created: its
    // name must be durable before the commit is, or a power loss takes the
    // whole file.
    if (pager.committed.sequence == 0 && !pager.name_durable) {
        status = pager.fs->sync_dir(pager.path);
        if (status != VTL_OK) return fail(pager, status);
    }

    // The commit point: the new header copy, durable.
    uint8_t copy[META_COPY_SIZE];
    encode_meta(next, copy);
    status =
        pager.file->write_at(static_cast<uint64_t>(target) * META_COPY_SIZE, copy, META_COPY_SIZE);
    if (status == VTL_OK) status = pager.file->sync();
    if (status != VTL_OK) return fail(pager, status);
    // After a first commit, or one over a damaged header, the other copy
    // is not a valid older header: make it this one, so that damage to
    // either copy later leaves a whole header.  Where it held the empty
    // state, that copy must not outlive the commit (damage to the new copy
    // would then empty the file), so the write is synced; otherwise losing
    // it only leaves the state just committed.  The commit stands whatever
    // happens to this write.
    if (pager.committed.sequence == 0 || !pager.committed_known) {
        const bool held_empty_state = pager.committed_known && pager.header_copy >= 0;
        const uint64_t other = static_cast<uint64_t>(1 - target) * META_COPY_SIZE;
        if (pager.file->write_at(other, copy, META_COPY_SIZE) == VTL_OK && held_empty_state)
            pager.file->sync();
    }
    // The cut needs no sync of its own: the next open makes it again.
    if (size > want) pager.file->truncate(want);
    pager.committed = next;
    pager.committed_known = true;
    pager.header_copy = target;
    pager.file_pages = next.page_count;
    pager.journalled.clear_all();

    // The journal now restores nothing; a copy that outlives a failed
    // removal names an older sequence and is ignored.
    if (pager.journal_may_exist) {
        pager.journal.reset();
        if (pager.fs->remove(pager.journal_path) == VTL_OK) pager.journal_may_exist = false;
        pager.journal_dir_synced = false;
    }
    return VTL_OK;
}

void pager_abandon(Pager& pager) {
    pager.journal.reset();
    if (pager.file && pager.committed_known) {
        // Best effort: whatever fails here, the next open rolls back again.
        if (roll_back(pager) == VTL_OK) {
            const uint64_t expected = committed_size(pager);
            uint64_t size = 0;
            if (pager.file->size(&size) == VTL_OK && size > expected)
                pager.file->truncate(expected);
        }
    }
    pager.file.reset();
}

}  // namespace vtl
