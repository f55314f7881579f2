/*
 * Simulates a disk whose contents can be resolved as after a power loss. Names map to shared
 * nodes, and an open CrashFile holds its node directly, so it outlives a removal or replacement of
 * the name. Reads, writes, syncs, truncations and the calls that open, move or remove names first
 * go through pass(), which counts them and may strike with a kill or a crash; state is touched
 * only once it returns VTL_OK. File contents and names become durable separately, through
 * CrashFile::sync and sync_dir. A strike raises the generation, and files opened under an older
 * one fail even after restart().
 */
#include "crash_file_system.h"

#include <algorithm>
#include <cstring>
#include <set>

namespace vtl_test {

namespace {

struct Change {
    bool truncation = false;
    uint64_t offset = 0;  // or the new size of a truncation
    std::vector<uint8_t> bytes;
};

// Writes past the end grow the image, with zeros in any gap: 4 bytes at offset 10 of a 6-byte
// image make it 14 bytes long, with bytes 6 to 9 zero. The survivor of a crash can get such a gap
// when an earlier write was dropped and a later one kept.
void apply_write(std::vector<uint8_t>& image, uint64_t offset, const uint8_t* bytes, size_t n) {
    if (image.size() < offset + n) image.resize(offset + n, 0);
    std::memcpy(image.data() + offset, bytes, n);
}

// Accepts either separator and leaves it out of the result: "a/b" gives "a", and a bare name gives
// the empty string, which then stands for the folder of bare names.
std::string folder_of(const std::string& path) {
    size_t slash = path.find_last_of("/\\");
    return slash == std::string::npos ? std::string() : path.substr(0, slash);
}

}  // namespace

namespace {

// Built from the node's address, so a file keeps its identity through move_new, while recreate
// gives the name a different one.
vtl::FileIdentity identity_of(const CrashNode* node) {
    return {0, static_cast<uint64_t>(reinterpret_cast<uintptr_t>(node))};
}

}  // namespace

// Replaying changes in order over durable gives current. Whatever alters current must therefore
// append a change or bring durable up to date too, or a crash would resolve to a state that the
// writes never led to.
struct CrashNode {
    std::vector<uint8_t> durable;
    std::vector<uint8_t> current;
    std::vector<Change> changes;  // since the last sync, in order
    const void* lock_owner = nullptr;
    uint64_t lock_generation = 0;  // a lock of an older generation died with its process
};

namespace {

class CrashFile : public vtl::File {
  public:
    CrashFile(CrashFileSystem& fs, std::string path, std::shared_ptr<CrashNode> node)
        : fs_(fs), path_(std::move(path)), node_(std::move(node)), generation_(fs.generation()) {}
    ~CrashFile() override {
        // Only the present owner releases the lock; a dead file destroyed late must not drop a
        // lock that a file of a newer generation has taken over.
        if (node_->lock_owner == this) node_->lock_owner = nullptr;
    }

    vtl_status read_at(uint64_t offset, void* buffer, size_t n, size_t* got) override {
        *got = 0;
        if (vtl_status s = fs_.pass(FsOp::read, generation_)) return s;
        const std::vector<uint8_t>& image = node_->current;
        // Reading at or past the end succeeds with *got at 0, and a read across the end is cut
        // short: 50 bytes asked at offset 90 of a 100-byte file yield 10.
        if (offset >= image.size()) return VTL_OK;
        *got = std::min<uint64_t>(n, image.size() - offset);
        std::memcpy(buffer, image.data() + offset, *got);
        return VTL_OK;
    }
    vtl_status write_at(uint64_t offset, const void* buffer, size_t n) override {
        if (vtl_status s = fs_.pass(FsOp::write, generation_)) return s;
        const auto* bytes = static_cast<const uint8_t*>(buffer);
        apply_write(node_->current, offset, bytes, n);
        // The bytes are copied because the caller's buffer may be gone by the time a crash replays
        // the change.
        node_->changes.push_back(Change{false, offset, std::vector<uint8_t>(bytes, bytes + n)});
        return VTL_OK;
    }
    vtl_status sync() override {
        if (vtl_status s = fs_.pass(FsOp::sync, generation_)) return s;
        node_->durable = node_->current;
        // Once durable includes the changes they must go, or a scrambled crash could replay old
        // writes, torn or out of their full sequence, over synced bytes.
        node_->changes.clear();
        return VTL_OK;
    }
    vtl_status truncate(uint64_t size) override {
        if (vtl_status s = fs_.pass(FsOp::truncate, generation_)) return s;
        node_->current.resize(size, 0);
        node_->changes.push_back(Change{true, size, {}});
        return VTL_OK;
    }
    vtl_status size(uint64_t* size) override {
        // Size, locking, the link check and identity bypass pass(): they fail on a dead file but
        // are not counted and cannot set off a strike.
        if (fs_.down() || generation_ != fs_.generation()) return VTL_IO_ERROR;
        *size = node_->current.size();
        return VTL_OK;
    }
    vtl_status lock_exclusive() override {
        if (fs_.down() || generation_ != fs_.generation()) return VTL_IO_ERROR;
        // After a kill the node lives on with its old owner recorded, so an owner counts only if
        // its generation is the current one. Locking again through the same file succeeds.
        if (node_->lock_owner != nullptr && node_->lock_owner != this &&
            node_->lock_generation == generation_)
            return VTL_LOCKED;
        node_->lock_owner = this;
        node_->lock_generation = generation_;
        return VTL_OK;
    }
    vtl_status check_linked() override {
        if (fs_.down() || generation_ != fs_.generation()) return VTL_IO_ERROR;
        // Compares nodes, not just names: a file whose name was removed, moved or given to a new
        // node is reported gone.
        return fs_.is_linked(path_, node_.get()) ? VTL_OK : VTL_FILE_GONE;
    }
    vtl_status identify(vtl::FileIdentity* id) override {
        if (fs_.down() || generation_ != fs_.generation()) return VTL_IO_ERROR;
        *id = identity_of(node_.get());
        return VTL_OK;
    }

  private:
    CrashFileSystem& fs_;
    std::string path_;
    std::shared_ptr<CrashNode> node_;
    uint64_t generation_;
};

}  // namespace

void CrashFileSystem::crash_at(FsOpMask kinds, uint64_t k, CrashMode mode) {
    trigger_ = OpTrigger{kinds, k, false, 0};
    trigger_mode_ = mode;
}

void CrashFileSystem::kill_at(FsOpMask kinds, uint64_t k) {
    kill_trigger_ = OpTrigger{kinds, k, false, 0};
}

// Names, nodes and their pending changes are left as they are; only the generation cuts off the
// old files.
void CrashFileSystem::kill() {
    down_ = true;
    ++generation_;
    ++kills_;
}

bool CrashFileSystem::has_pending() const {
    // Compares node pointers as well as names, so a recreated file counts as pending. Past this
    // check both maps hold the same nodes, and looking through names_ alone is enough.
    if (names_ != durable_names_) return true;
    for (const auto& [path, node] : names_)
        if (!node->changes.empty()) return true;
    return false;
}

uint64_t CrashFileSystem::seen(FsOpMask kinds) const {
    uint64_t total = 0;
    for (unsigned i = 0; i < FS_OP_COUNT; ++i)
        if (kinds & (1u << i)) total += seen_[i];
    return total;
}

vtl_status CrashFileSystem::pass(FsOp op, uint64_t generation) {
    if (down_ || generation != generation_) return VTL_IO_ERROR;
    // A struck operation is counted although it has no effect; one refused above, on a dead file
    // or a system that is down, is not.
    ++seen_[static_cast<unsigned>(op)];
    if (kill_trigger_.hit(op)) {
        // Disarmed before striking, so that operations after restart() do not set it off again. A
        // kill is tested first, and when it strikes the crash trigger does not see this operation.
        kill_trigger_.k = 0;
        kill();
        return VTL_IO_ERROR;
    }
    if (trigger_.hit(op)) {
        trigger_.k = 0;
        crash(trigger_mode_);
        return VTL_IO_ERROR;
    }
    return VTL_OK;
}

bool CrashFileSystem::is_linked(const std::string& path, const CrashNode* node) const {
    auto it = names_.find(path);
    return it != names_.end() && it->second.get() == node;
}

// Builds the contents a crash leaves. Only scramble draws from the generator here, so the same
// seed and the same sequence of calls give the same damage.
std::vector<uint8_t> CrashFileSystem::survivor(const CrashNode& node, CrashMode mode) {
    if (mode == CrashMode::drop || mode == CrashMode::names_kept) return node.durable;
    if (mode == CrashMode::keep) return node.current;
    std::vector<uint8_t> image = node.durable;
    for (const Change& change : node.changes) {
        unsigned fate = rng_() % 4;  // 0 dropped, 1 or 2 kept, 3 torn
        if (fate == 0) continue;
        // A truncation cannot be torn, so fate 3 keeps it too: it is lost one time in four.
        if (change.truncation) {
            image.resize(change.offset, 0);
            continue;
        }
        if (fate != 3) {
            apply_write(image, change.offset, change.bytes.data(), change.bytes.size());
            continue;
        }
        // Torn: each sector the write touches is kept, lost or garbled.
        uint64_t end = change.offset + change.bytes.size();
        // Pieces end at sector boundaries of the file, not of the write. A write of 600 bytes at
        // offset 500 splits into 12, 512 and 76 bytes, each with its own fate; fate 0 leaves the
        // image as it was there. Garbage fills only the piece, so neighbouring bytes of the same
        // sector survive.
        for (uint64_t at = change.offset; at < end;) {
            uint64_t sector_end = std::min<uint64_t>((at / SECTOR_SIZE + 1) * SECTOR_SIZE, end);
            size_t n = sector_end - at;
            unsigned sector_fate = rng_() % 3;
            if (sector_fate == 1) {
                apply_write(image, at, change.bytes.data() + (at - change.offset), n);
            } else if (sector_fate == 2) {
                std::vector<uint8_t> garbage(n);
                for (uint8_t& b : garbage) b = static_cast<uint8_t>(rng_());
                apply_write(image, at, garbage.data(), n);
            }
            at = sector_end;
        }
    }
    return image;
}

void CrashFileSystem::crash(CrashMode mode) {
    // Names from both maps are needed: one only in names_ is an unsynced creation, one only in
    // durable_names_ an unsynced removal.
    std::set<std::string> all;
    for (const auto& [path, node] : names_) all.insert(path);
    for (const auto& [path, node] : durable_names_) all.insert(path);

    std::map<const CrashNode*, std::shared_ptr<CrashNode>> reborn;
    Names survivors;
    for (const std::string& path : all) {
        auto now = names_.find(path);
        auto durable = durable_names_.find(path);
        std::shared_ptr<CrashNode> pick;
        // Each name is drawn separately. After an unsynced move of a to b, a scramble may leave a,
        // b, both or neither. For an unchanged name both choices give the same node.
        bool keep_change = mode == CrashMode::keep || mode == CrashMode::names_kept ||
                           (mode == CrashMode::scramble && rng_() % 2);
        if (keep_change)
            pick = now == names_.end() ? nullptr : now->second;
        else
            pick = durable == durable_names_.end() ? nullptr : durable->second;
        if (!pick) continue;
        // Keyed by the old node, so two names that survive for one file share one new node and its
        // contents are resolved once. Fresh nodes also start without changes or a lock.
        auto& node = reborn[pick.get()];
        if (!node) {
            node = std::make_shared<CrashNode>();
            node->durable = survivor(*pick, mode);
            node->current = node->durable;
        }
        survivors[path] = node;
    }
    // What survived is by definition durable, so both maps become equal and nothing is pending.
    names_ = survivors;
    durable_names_ = survivors;
    down_ = true;
    ++generation_;
    ++crashes_;
}

bool CrashFileSystem::image(const std::string& path, std::vector<uint8_t>* bytes) const {
    auto it = names_.find(path);
    if (it == names_.end()) return false;
    *bytes = it->second->current;
    return true;
}

void CrashFileSystem::set_image(const std::string& path, const std::vector<uint8_t>& bytes) {
    auto node = std::make_shared<CrashNode>();
    auto it = names_.find(path);
    // Reusing the existing node lets files already open on this path see the new bytes.
    if (it != names_.end()) node = it->second;
    node->durable = bytes;
    node->current = bytes;
    node->changes.clear();
    names_[path] = node;
    durable_names_[path] = node;
}

std::vector<std::string> CrashFileSystem::paths() const {
    std::vector<std::string> out;
    for (const auto& [path, node] : names_) out.push_back(path);
    return out;
}

vtl_status CrashFileSystem::open(const std::string& path, bool create,
                                 std::unique_ptr<vtl::File>* file) {
    if (vtl_status s = pass(FsOp::open, generation_)) return s;
    auto it = names_.find(path);
    std::shared_ptr<CrashNode> node;
    if (it != names_.end()) {
        node = it->second;
    } else {
        if (!create) return VTL_FILE_GONE;
        node = std::make_shared<CrashNode>();
        // Only names_ gains the file. Until sync_dir, a crash that drops changes loses it even if
        // its contents were synced.
        names_[path] = node;
    }
    *file = std::make_unique<CrashFile>(*this, path, node);
    return VTL_OK;
}

vtl_status CrashFileSystem::recreate(const std::string& path, std::unique_ptr<vtl::File>* file) {
    if (vtl_status s = pass(FsOp::open, generation_)) return s;
    auto node = std::make_shared<CrashNode>();
    // durable_names_ may still hold the old node, so a crash before sync_dir can bring the old
    // file back. Files open on the old node keep using it.
    names_[path] = node;
    *file = std::make_unique<CrashFile>(*this, path, node);
    return VTL_OK;
}

vtl_status CrashFileSystem::create_new(const std::string& path, std::unique_ptr<vtl::File>* file,
                                       bool* taken) {
    *taken = false;
    if (vtl_status s = pass(FsOp::open, generation_)) return s;
    if (names_.count(path) != 0) {
        *taken = true;
        return VTL_OK;
    }
    auto node = std::make_shared<CrashNode>();
    names_[path] = node;
    *file = std::make_unique<CrashFile>(*this, path, node);
    return VTL_OK;
}

vtl_status CrashFileSystem::move_new(const std::string& from, const std::string& to, bool* taken) {
    *taken = false;
    if (vtl_status s = pass(FsOp::remove, generation_)) return s;
    auto it = names_.find(from);
    if (it == names_.end()) return VTL_FILE_GONE;
    // A taken target is reported through *taken with VTL_OK, and neither name changes.
    if (names_.count(to) != 0) {
        *taken = true;
        return VTL_OK;
    }
    names_[to] = it->second;
    names_.erase(from);
    return VTL_OK;
}

vtl_status CrashFileSystem::identify(const std::string& path, vtl::FileIdentity* id, bool* found) {
    if (down_) return VTL_IO_ERROR;
    auto it = names_.find(path);
    *found = it != names_.end();
    if (*found) *id = identity_of(it->second.get());
    return VTL_OK;
}

vtl_status CrashFileSystem::exists(const std::string& path, bool* exists) {
    if (down_) return VTL_IO_ERROR;
    *exists = names_.count(path) != 0;
    return VTL_OK;
}

vtl_status CrashFileSystem::remove(const std::string& path) {
    if (vtl_status s = pass(FsOp::remove, generation_)) return s;
    // Removing an absent name also succeeds.
    names_.erase(path);
    return VTL_OK;
}

// Takes the path of a file and syncs the names directly in its folder: "a/b" covers "a/c" but not
// "a/d/e". Contents are not synced, so a new file with only its name synced comes back empty from
// a dropping crash.
vtl_status CrashFileSystem::sync_dir(const std::string& path) {
    if (vtl_status s = pass(FsOp::sync, generation_)) return s;
    std::string folder = folder_of(path);
    // The folder's old durable names are erased first; copying the current ones alone would leave
    // removed files durable.
    for (auto it = durable_names_.begin(); it != durable_names_.end();)
        it = folder_of(it->first) == folder ? durable_names_.erase(it) : std::next(it);
    for (const auto& [name, node] : names_)
        if (folder_of(name) == folder) durable_names_[name] = node;
    return VTL_OK;
}

}  // namespace vtl_test
