// An in-memory file system that can lose power.
//
// Every file keeps two images: the durable one, as of its last sync, and the
// current one, with the writes and truncations made since (kept in order).
// Creations and removals of files become durable when their folder is
// synced (sync_dir); until then a crash may undo them.  crash() turns the
// current state into what a machine that lost power would leave, in one of
// four ways:
//   drop      every unsynced write, truncation, creation and removal is lost;
//   keep      all of them reached the disk;
//   names_kept every unsynced write and truncation is lost, every creation
//             and removal reached the disk (a file system that logs its
//             names on their own, ahead of the data);
//   scramble  chosen by a seeded generator, one by one: an unsynced write is
//             dropped, kept, or torn sector by sector (each 512-byte sector
//             of it kept, dropped or filled with garbage); each unsynced
//             truncation, creation and removal is kept or lost.
// Damage never reaches bytes that were durable and not written since: a
// sector is garbled only when an unsynced write covered it.
//
// After a crash the file system is down: every call fails with VTL_IO_ERROR
// and every file opened before it stays dead, until restart() brings the
// machine back over the survivors.  A crash can also be set to strike just
// before the k-th operation of chosen kinds; that operation then fails.
//
// kill() is the death of the process, not of the machine: nothing becomes
// durable and nothing is lost.  Every write, truncation and name change it
// made stays visible to the next process and stays pending, so that a
// later crash resolves the unsynced changes of both processes together, in
// order, in any of the four ways.  The killed process's files are dead and
// its locks gone; until restart() every call fails, as the dead process
// makes no more of them.
#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "file.h"
#include "fs_ops.h"

namespace vtl_test {

enum class CrashMode { drop, keep, scramble, names_kept };

constexpr size_t SECTOR_SIZE = 512;

struct CrashNode;

class CrashFileSystem : public vtl::FileSystem {
  public:
    explicit CrashFileSystem(uint32_t seed = 1) : rng_(seed) {}

    // Crash just before the k-th operation of the given kinds (k = 0 disarms).
    void crash_at(FsOpMask kinds, uint64_t k, CrashMode mode);
    void crash(CrashMode mode);
    // Kill the process just before the k-th operation of the given kinds
    // (k = 0 disarms), or now.
    void kill_at(FsOpMask kinds, uint64_t k);
    void kill();
    bool down() const { return down_; }
    void restart() { down_ = false; }
    uint64_t crashes() const { return crashes_; }
    uint64_t kills() const { return kills_; }
    // Whether anything written, cut or named is not durable yet.
    bool has_pending() const;

    uint64_t seen(FsOp op) const { return seen_[static_cast<unsigned>(op)]; }
    uint64_t seen(FsOpMask kinds) const;
    void reset_counts() { seen_.fill(0); }

    // Direct access for tests: a file's current image, or a file made whole
    // and durable at once.
    bool image(const std::string& path, std::vector<uint8_t>* bytes) const;
    void set_image(const std::string& path, const std::vector<uint8_t>& bytes);
    std::vector<std::string> paths() const;

    vtl_status open(const std::string& path, bool create,
                    std::unique_ptr<vtl::File>* file) override;
    // A new node under the name; the old one's removal, like any other,
    // is durable only with a folder sync.
    vtl_status recreate(const std::string& path, std::unique_ptr<vtl::File>* file) override;
    // Counted as an open.
    vtl_status create_new(const std::string& path, std::unique_ptr<vtl::File>* file,
                          bool* taken) override;
    // Counted as a removal; like any other change of names, durable only
    // with a folder sync, and a crash keeps or loses each name on its own.
    vtl_status move_new(const std::string& from, const std::string& to, bool* taken) override;
    vtl_status exists(const std::string& path, bool* exists) override;
    // A file's identity is its node.
    vtl_status identify(const std::string& path, vtl::FileIdentity* id, bool* found) override;
    vtl_status remove(const std::string& path) override;
    vtl_status sync_dir(const std::string& path) override;

    // For the files: fails the call when the machine is down or the crash
    // strikes at it.
    vtl_status pass(FsOp op, uint64_t generation);
    uint64_t generation() const { return generation_; }
    bool is_linked(const std::string& path, const CrashNode* node) const;

  private:
    using Names = std::map<std::string, std::shared_ptr<CrashNode>>;

    std::vector<uint8_t> survivor(const CrashNode& node, CrashMode mode);

    Names names_;          // what a directory listing shows now
    Names durable_names_;  // what it shows after a crash that drops everything
    std::mt19937 rng_;
    OpTrigger trigger_;
    CrashMode trigger_mode_ = CrashMode::drop;
    OpTrigger kill_trigger_;
    bool down_ = false;
    uint64_t generation_ = 0;  // bumps at every crash, killing older files
    uint64_t crashes_ = 0;
    uint64_t kills_ = 0;
    std::array<uint64_t, FS_OP_COUNT> seen_{};
};

}  // namespace vtl_test
