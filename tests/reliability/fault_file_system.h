// A file system that passes every call to another one and fails chosen
// calls: the k-th open, read, write, sync, truncate or remove (counted per
// kind or across several kinds), once or from then on, with a chosen status.
// It counts every operation it sees, so that a test can first measure a
// workload and then fail each of its operations in turn.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <string>

#include "file.h"
#include "fs_ops.h"

namespace vtl_test {

struct Fault {
    FsOpMask kinds = 0;       // the operations that count toward k
    uint64_t k = 0;           // the k-th counted operation fails; 0 disarms
    bool persistent = false;  // every counted operation from the k-th on fails
    vtl_status status = VTL_IO_ERROR;
    // A failing write first writes the front half of its bytes, as a device
    // that runs out of space part-way does.
    bool torn_write = false;
    // Only the header's operations count toward k: writes into page 0 of a
    // database file, and the syncs of that file that follow such a write.
    bool header_only = false;
};

// Files opened through it refer back to it: it must outlive them.
class FaultFileSystem : public vtl::FileSystem {
  public:
    explicit FaultFileSystem(vtl::FileSystem& base) : base_(base) {}

    // Arms a fault; its count starts from the next operation.
    void arm(const Fault& fault);
    void disarm() { arm(Fault{}); }

    uint64_t seen(FsOp op) const { return seen_[static_cast<unsigned>(op)]; }
    uint64_t seen(FsOpMask kinds) const;
    // The header's writes and syncs seen (see Fault::header_only).
    uint64_t header_ops_seen(FsOpMask kinds) const;
    uint64_t injected() const { return injected_; }
    void reset_counts();

    vtl_status open(const std::string& path, bool create,
                    std::unique_ptr<vtl::File>* file) override;
    // Counted as an open.
    vtl_status recreate(const std::string& path, std::unique_ptr<vtl::File>* file) override;
    // Counted as an open.
    vtl_status create_new(const std::string& path, std::unique_ptr<vtl::File>* file,
                          bool* taken) override;
    // Counted as a removal (of the old name).
    vtl_status move_new(const std::string& from, const std::string& to, bool* taken) override;
    vtl_status exists(const std::string& path, bool* exists) override;
    vtl_status identify(const std::string& path, vtl::FileIdentity* id, bool* found) override;
    vtl_status remove(const std::string& path) override;
    vtl_status sync_dir(const std::string& path) override;

    // Counts the operation; the status to fail it with, or VTL_OK.
    // `header` tells a write into page 0 of a database file, or the sync
    // that follows one, from the others.
    vtl_status pass(FsOp op, bool header = false);
    bool torn_write() const { return fault_.torn_write; }

  private:
    vtl::FileSystem& base_;
    Fault fault_;
    OpTrigger trigger_;
    std::array<uint64_t, FS_OP_COUNT> seen_{};
    std::array<uint64_t, FS_OP_COUNT> header_seen_{};
    uint64_t injected_ = 0;
};

}  // namespace vtl_test
