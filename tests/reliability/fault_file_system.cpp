/*
 * Wraps another file system so that a single gate, pass(), sees an operation before the base does,
 * and either lets it through or returns the armed status instead. Opened files are wrapped too and
 * call back into the same gate, so the operations of all files and of the file system itself
 * advance one shared count toward k. A refused call does not reach the base, except for the front
 * half of a torn write.
 */
#include "fault_file_system.h"

#include <utility>

namespace vtl_test {

const char* fs_op_name(FsOp op) {
    switch (op) {
        case FsOp::open:
            return "open";
        case FsOp::read:
            return "read";
        case FsOp::write:
            return "write";
        case FsOp::sync:
            return "sync";
        case FsOp::truncate:
            return "truncate";
        case FsOp::remove:
            return "remove";
    }
    return "?";
}

namespace {

// Page 0 of a database file holds its header copies.
constexpr uint64_t HEADER_PAGE_SIZE = 1024;

// The suffix must end the name and have something before it: "a.d0" matches, while ".d0" and
// "a.d0-journal" do not.
bool is_database_file(const std::string& path) {
    return path.size() > 3 && path.compare(path.size() - 3, 3, ".d0") == 0;
}

// Counts and fails the calls that change or read the file; the rest pass.
class FaultFile : public vtl::ForwardingFile {
  public:
    FaultFile(FaultFileSystem& fs, std::unique_ptr<vtl::File> base, bool database)
        : ForwardingFile(std::move(base)), fs_(fs), database_(database) {}

    vtl_status read_at(uint64_t offset, void* buffer, size_t n, size_t* got) override {
        // A refused read reports zero bytes and leaves the buffer as it was.
        if (vtl_status s = fs_.pass(FsOp::read)) {
            *got = 0;
            return s;
        }
        return ForwardingFile::read_at(offset, buffer, n, got);
    }
    vtl_status write_at(uint64_t offset, const void* buffer, size_t n) override {
        // Only the start offset decides: a write at 1023 is a header write even if it runs past
        // the page, one at 1024 is not.
        const bool header = database_ && offset < HEADER_PAGE_SIZE;
        // Set before the outcome is known, since even a refused write may have put its front half
        // into the header.
        header_unsynced_ = header_unsynced_ || header;
        if (vtl_status s = fs_.pass(FsOp::write, header)) {
            // The result of the half write is dropped; the caller gets the fault's status either
            // way. A one-byte write has no front half and leaves nothing.
            if (fs_.torn_write() && n > 1) ForwardingFile::write_at(offset, buffer, n / 2);
            return s;
        }
        return ForwardingFile::write_at(offset, buffer, n);
    }
    vtl_status sync() override {
        const bool header = header_unsynced_;
        // Cleared even when this sync fails, so a repeated sync counts as a header sync only after
        // another header write.
        header_unsynced_ = false;
        if (vtl_status s = fs_.pass(FsOp::sync, header)) return s;
        return ForwardingFile::sync();
    }
    vtl_status truncate(uint64_t size) override {
        if (vtl_status s = fs_.pass(FsOp::truncate)) return s;
        return ForwardingFile::truncate(size);
    }

  private:
    FaultFileSystem& fs_;
    const bool database_;
    bool header_unsynced_ = false;  // a header write since the last sync
};

}  // namespace

// Starts the count toward k afresh but leaves seen_ and injected_ alone, so a test can disarm and
// still read how many faults struck.
void FaultFileSystem::arm(const Fault& fault) {
    fault_ = fault;
    trigger_ = OpTrigger{fault.kinds, fault.k, fault.persistent, 0};
}

uint64_t FaultFileSystem::seen(FsOpMask kinds) const {
    uint64_t total = 0;
    for (unsigned i = 0; i < FS_OP_COUNT; ++i)
        if (kinds & (1u << i)) total += seen_[i];
    return total;
}

// Only file writes and syncs are ever passed as header operations, so other kinds add zero.
uint64_t FaultFileSystem::header_ops_seen(FsOpMask kinds) const {
    uint64_t total = 0;
    for (unsigned i = 0; i < FS_OP_COUNT; ++i)
        if (kinds & (1u << i)) total += header_seen_[i];
    return total;
}

// The armed fault keeps its own progress toward k.
void FaultFileSystem::reset_counts() {
    seen_.fill(0);
    header_seen_.fill(0);
    injected_ = 0;
}

vtl_status FaultFileSystem::pass(FsOp op, bool header) {
    ++seen_[static_cast<unsigned>(op)];
    if (header) ++header_seen_[static_cast<unsigned>(op)];
    // This must come before the trigger, or other operations would use up k. With header_only,
    // writes and syncs as kinds and k = 2, a write at 4096 is skipped, a write at 0 is the first
    // hit candidate, and the sync after it fails.
    if (fault_.header_only && !header) return VTL_OK;
    if (!trigger_.hit(op)) return VTL_OK;
    ++injected_;
    return fault_.status;
}

vtl_status FaultFileSystem::open(const std::string& path, bool create,
                                 std::unique_ptr<vtl::File>* file) {
    if (vtl_status s = pass(FsOp::open)) return s;
    std::unique_ptr<vtl::File> base;
    if (vtl_status s = base_.open(path, create, &base)) return s;
    *file = std::make_unique<FaultFile>(*this, std::move(base), is_database_file(path));
    return VTL_OK;
}

vtl_status FaultFileSystem::recreate(const std::string& path, std::unique_ptr<vtl::File>* file) {
    // Refused before the base is asked, so a file already at the path keeps its contents.
    if (vtl_status s = pass(FsOp::open)) return s;
    std::unique_ptr<vtl::File> base;
    if (vtl_status s = base_.recreate(path, &base)) return s;
    *file = std::make_unique<FaultFile>(*this, std::move(base), is_database_file(path));
    return VTL_OK;
}

vtl_status FaultFileSystem::create_new(const std::string& path, std::unique_ptr<vtl::File>* file,
                                       bool* taken) {
    *taken = false;
    if (vtl_status s = pass(FsOp::open)) return s;
    std::unique_ptr<vtl::File> base;
    if (vtl_status s = base_.create_new(path, &base, taken)) return s;
    // When the name is taken there is no file to wrap, and *file stays untouched although the
    // status is VTL_OK.
    if (!*taken)
        *file = std::make_unique<FaultFile>(*this, std::move(base), is_database_file(path));
    return VTL_OK;
}

vtl_status FaultFileSystem::move_new(const std::string& from, const std::string& to, bool* taken) {
    *taken = false;
    if (vtl_status s = pass(FsOp::remove)) return s;
    return base_.move_new(from, to, taken);
}

// Goes around pass(), as identify() does: neither is counted, shifts k or can be made to fail.
vtl_status FaultFileSystem::exists(const std::string& path, bool* exists) {
    return base_.exists(path, exists);
}

vtl_status FaultFileSystem::identify(const std::string& path, vtl::FileIdentity* id, bool* found) {
    return base_.identify(path, id, found);
}

vtl_status FaultFileSystem::remove(const std::string& path) {
    if (vtl_status s = pass(FsOp::remove)) return s;
    return base_.remove(path);
}

// A directory sync is a sync: it fails with the same plans.
vtl_status FaultFileSystem::sync_dir(const std::string& path) {
    // Passed without the header flag, so a header_only fault skips it.
    if (vtl_status s = pass(FsOp::sync)) return s;
    return base_.sync_dir(path);
}

}  // namespace vtl_test
