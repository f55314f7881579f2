// Opening, committing and abandoning a session of the pager.
#include "pager.h"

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

// Picks the header from the two copies in page 0.  A commit writes only the
// older copy, so a torn header write leaves the newer one whole.  The first
// commit writes copy 1, so both copies zero means no commit ever finished.
enum class Header { VALID, FRESH, FOREIGN };
Header choose_header(const uint8_t* page0, Meta* meta, uint64_t* highest_sequence) {
    Meta copy[2];
    const MetaKind kind[2] = {decode_meta(page0, &copy[0]),
                              decode_meta(page0 + META_COPY_SIZE, &copy[1])};
    const bool valid[2] = {kind[0] == MetaKind::VALID, kind[1] == MetaKind::VALID};
    *highest_sequence = 0;
    for (int i = 0; i < 2; ++i) {
        if (valid[i] && copy[i].sequence > *highest_sequence) {
            *highest_sequence = copy[i].sequence;
            *meta = copy[i];
        }
    }
    if (valid[0] || valid[1]) return Header::VALID;
    // A copy that is neither whole nor zero is damage, not a fresh file:
    // taking it for one would hand back an empty database for a full one.
    return kind[0] == MetaKind::ZERO && kind[1] == MetaKind::ZERO ? Header::FRESH : Header::FOREIGN;
}

}  // namespace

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
    Meta meta;
    uint64_t highest = 0;
    Header header = choose_header(page0, &meta, &highest);
    if (header == Header::FOREIGN && highest == 0) {
        // No header copy is whole.  It may be the first commit's, torn by a
        // power loss: if that commit carried no data pages the file holds
        // nothing but page 0, and if it did, its journal is still here.
        // Then nothing was ever committed, and the file starts afresh; it is
        // cut to nothing, durably, before the journal can go.
        uint64_t size = 0;
        status = pager.file->size(&size);
        if (status != VTL_OK) return status;
        Meta first_copy;
        bool torn_first = size <= PAGE_SIZE && decode_meta(page0, &first_copy) == MetaKind::ZERO;
        if (!torn_first) {
            status = journal_of_first_commit(pager, &torn_first);
            if (status != VTL_OK) return status;
        }
        if (torn_first) {
            status = pager.file->truncate(0);
            if (status == VTL_OK) status = pager.file->sync();
            if (status != VTL_OK) return status;
            header = Header::FRESH;
        }
    }
    if (header == Header::FOREIGN ||
        (header == Header::VALID && meta.dictionary_digest != dictionary_digest)) {
        // Nothing here is ours to keep: the session starts from nothing and
        // only vtl_db_initialize makes it usable.
        pager.committed = Meta{};
        pager.committed.sequence = highest;
        pager.committed_known = false;
        *damaged = true;
        return VTL_OK;
    }
    pager.committed = header == Header::VALID ? meta : Meta{};

    status = roll_back(pager);
    if (status != VTL_OK) return status;

    uint64_t size = 0;
    status = pager.file->size(&size);
    if (status != VTL_OK) return status;
    const uint64_t expected =
        pager.committed.sequence == 0 ? 0 : page_offset(pager.committed.page_count + 1);
    if (size < expected) {
        const uint64_t sequence = pager.committed.sequence;
        pager.committed = Meta{};
        pager.committed.sequence = sequence;
        pager.committed_known = false;
        *damaged = true;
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
    pager.journalled.resize(pager.committed.page_count + 1);
    return VTL_OK;
}

vtl_status pager_commit(Pager& pager, const Meta& next) {
    if (pager.failure != VTL_OK) return pager.failure;
    vtl_status status = pager.file->check_linked();
    if (status != VTL_OK) return fail(pager, status);
    status = write_dirty(pager, true);
    if (status != VTL_OK) return status;

    // Committed pages that the cut removes must be journalled first.
    if (next.page_count < pager.committed.page_count) {
        std::vector<uint32_t> cut;
        for (uint32_t page = next.page_count + 1; page <= pager.committed.page_count; ++page) {
            if (!pager.journalled.test(page)) cut.push_back(page);
        }
        status = journal_originals(pager, cut);
        if (status != VTL_OK) return fail(pager, status);
    }
    status = journal_sync(pager);
    if (status != VTL_OK) return fail(pager, status);

    uint64_t size = 0;
    status = pager.file->size(&size);
    if (status != VTL_OK) return fail(pager, status);
    const uint64_t want = page_offset(next.page_count + 1);
    // A first commit without data pages needs no extension: its header
    // copy, the second half of page 0, makes the file one page long, and
    // the header's own sync makes that durable.
    const bool header_extends = size < want && want == PAGE_SIZE && next.sequence % 2 == 1;
    if (size != want && !header_extends) {
        status = pager.file->truncate(want);
        if (status != VTL_OK) return fail(pager, status);
        pager.data_unsynced = true;
    }
    if (pager.data_unsynced) {
        status = pager.file->sync();
        if (status != VTL_OK) return fail(pager, status);
        pager.data_unsynced = false;
    }

    if (pager.committed.sequence == 0 && next.page_count > 0) {
        status = journal_mark_first_commit(pager);
        if (status != VTL_OK) return fail(pager, status);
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
    status = pager.file->write_at((next.sequence % 2) * META_COPY_SIZE, copy, META_COPY_SIZE);
    if (status == VTL_OK) status = pager.file->sync();
    if (status != VTL_OK) return fail(pager, status);
    // After a first commit, or one over a damaged header, the other copy
    // is not a valid older header: make it this one, so that damage to
    // either copy later leaves a whole header.  Losing this write only
    // leaves the state just committed, so it needs no sync of its own.
    if (pager.committed.sequence == 0 || !pager.committed_known) {
        pager.file->write_at(((next.sequence + 1) % 2) * META_COPY_SIZE, copy, META_COPY_SIZE);
    }
    pager.committed = next;
    pager.committed_known = true;
    pager.file_pages = next.page_count;
    pager.journalled.clear_all();
    pager.journalled.resize(next.page_count + 1);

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
            const uint64_t expected =
                pager.committed.sequence == 0 ? 0 : page_offset(pager.committed.page_count + 1);
            uint64_t size = 0;
            if (pager.file->size(&size) == VTL_OK && size > expected)
                pager.file->truncate(expected);
        }
    }
    pager.file.reset();
}

}  // namespace vtl
