// The file seam: the engine reaches the disk only through these two
// interfaces.  The system's own implementation lives in posix_file.cpp or
// win32_file.cpp; tests put a fault-injecting or crash-simulating layer in
// its place.
#pragma once

#include <compare>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "vtl.h"

namespace vtl {

// What tells files apart: two names reach the same file exactly when their
// identities are equal (device and inode on POSIX, volume serial and file
// index on Windows).
struct FileIdentity {
    uint64_t device = 0;
    uint64_t file = 0;
    auto operator<=>(const FileIdentity&) const = default;
};

// One open file.  Offsets and sizes are 64-bit on every platform.  Every
// failure is an engine status that names its reason (VTL_IO_ERROR,
// VTL_DISK_FULL, VTL_ACCESS_DENIED, VTL_READ_ONLY, VTL_FILE_GONE, ...).
class File {
  public:
    virtual ~File() = default;

    // Reads up to n bytes at offset; *got < n only at the end of the file.
    virtual vtl_status read_at(uint64_t offset, void* buffer, size_t n, size_t* got) = 0;
    // Writes all n bytes at offset, or fails.
    virtual vtl_status write_at(uint64_t offset, const void* buffer, size_t n) = 0;
    // Brings the file's data and size to stable storage.
    virtual vtl_status sync() = 0;
    virtual vtl_status truncate(uint64_t size) = 0;
    virtual vtl_status size(uint64_t* size) = 0;
    // Takes an exclusive lock on the file without waiting: VTL_LOCKED when
    // another process, or another open of the same file, holds it.  The lock
    // goes when the file is closed or the process ends.
    virtual vtl_status lock_exclusive() = 0;
    // VTL_FILE_GONE when the name it was opened by no longer names it (a
    // link in its place does not), VTL_LINKED when the file has gained a
    // second name since.
    virtual vtl_status check_linked() = 0;
    virtual vtl_status identify(FileIdentity* id) = 0;
    // The next run of bytes the file holds at or after `offset`, for files
    // with holes: [*data, *hole) is data (a hole reads as zeros), and
    // *data == *hole == the size when only holes follow.  A system that
    // cannot tell holes from data calls everything data, as this default
    // does; the answer may call a hole data, never data a hole.
    virtual vtl_status next_data(uint64_t offset, uint64_t* data, uint64_t* hole);
};

inline vtl_status File::next_data(uint64_t offset, uint64_t* data, uint64_t* hole) {
    uint64_t end = 0;
    const vtl_status status = size(&end);
    if (status != VTL_OK) return status;
    *data = offset < end ? offset : end;
    *hole = end;
    return VTL_OK;
}

// The files of one folder, by name.  The operating system's own file system
// resolves names against the working directory as it is at each call; a
// folder bound with bind_folder keeps resolving them in the folder that was
// the working directory then.
//
// No operation follows a symbolic link (or a reparse point that stands for
// another name) at the name itself, and only regular files with a single
// name are opened: a link, or a file with more than one hard link, is
// VTL_LINKED.  A folder that is no
// longer there is VTL_FOLDER_GONE.
class FileSystem {
  public:
    virtual ~FileSystem() = default;

    // Opens the file for reading and writing, creating it when `create` is
    // set and the name is free.  A missing file without `create` is
    // VTL_FILE_GONE.
    virtual vtl_status open(const std::string& name, bool create, std::unique_ptr<File>* file) = 0;
    // Creates `name` as a new, empty file: whatever the name held before (a
    // stale file, a link) is removed first, never opened or followed, and
    // the file is then created exclusively.
    virtual vtl_status recreate(const std::string& name, std::unique_ptr<File>* file) = 0;
    // Creates `name` as a new, empty file only while the name is free:
    // *taken is set, and nothing is made or touched, when anything holds it.
    virtual vtl_status create_new(const std::string& name, std::unique_ptr<File>* file,
                                  bool* taken) = 0;
    // Moves the file named `from` to the name `to` in one step, only while
    // `to` is free: *taken is set, and nothing moves, when anything holds
    // it.  Never replaces what holds `to`.  Durable with sync_dir(to).
    virtual vtl_status move_new(const std::string& from, const std::string& to, bool* taken) = 0;
    // Whether the name is taken, by a file or by a link (dangling or not).
    virtual vtl_status exists(const std::string& name, bool* exists) = 0;
    // The identity of what the name holds, not following a link; *found is
    // false when the name is free.
    virtual vtl_status identify(const std::string& name, FileIdentity* id, bool* found) = 0;
    // Removes the name (a link itself, never its target).  Removing a name
    // that does not exist succeeds.
    virtual vtl_status remove(const std::string& name) = 0;
    // Makes the names of the folder of `name` durable (creations, moves and
    // removals there; a no-op where the system needs none), `name` being a
    // file in it.  Where the folder itself cannot be synced, the file
    // system that holds `name` is; where neither can be, VTL_ACCESS_DENIED.
    // (Windows documents no such sync: there the folder's handle is flushed
    // where the file system takes it, and the names are otherwise left to
    // the file system, as FORMAT.md says.)
    virtual vtl_status sync_dir(const std::string& name) = 0;

    // A view of the folder that names resolve in now, which goes on naming
    // that folder whatever the process's working directory becomes, and
    // which does not depend on this object living.  A file system without a
    // working directory of its own hands out a view of itself.
    virtual vtl_status bind_folder(std::unique_ptr<FileSystem>* folder);
};

// The operating system's own file system.
FileSystem& os_file_system();

// Passes every call to the file it owns; a subclass overrides the calls it
// watches or changes.
class ForwardingFile : public File {
  public:
    explicit ForwardingFile(std::unique_ptr<File> base) : base_(std::move(base)) {}
    ForwardingFile(const ForwardingFile&) = delete;
    ForwardingFile& operator=(const ForwardingFile&) = delete;

    vtl_status read_at(uint64_t offset, void* buffer, size_t n, size_t* got) override {
        return base_->read_at(offset, buffer, n, got);
    }
    vtl_status write_at(uint64_t offset, const void* buffer, size_t n) override {
        return base_->write_at(offset, buffer, n);
    }
    vtl_status sync() override { return base_->sync(); }
    vtl_status truncate(uint64_t size) override { return base_->truncate(size); }
    vtl_status size(uint64_t* size) override { return base_->size(size); }
    vtl_status lock_exclusive() override { return base_->lock_exclusive(); }
    vtl_status check_linked() override { return base_->check_linked(); }
    vtl_status identify(FileIdentity* id) override { return base_->identify(id); }
    vtl_status next_data(uint64_t offset, uint64_t* data, uint64_t* hole) override {
        return base_->next_data(offset, data, hole);
    }

  private:
    std::unique_ptr<File> base_;
};

// Passes every call to another file system, which must outlive it.  Not
// copyable: a copy of a subclass's object taken as this class would keep
// the forwarding and silently lose the subclass's own calls.
class ForwardingFileSystem : public FileSystem {
  public:
    explicit ForwardingFileSystem(FileSystem& base) : base_(base) {}
    ForwardingFileSystem(const ForwardingFileSystem&) = delete;
    ForwardingFileSystem& operator=(const ForwardingFileSystem&) = delete;

    vtl_status open(const std::string& name, bool create, std::unique_ptr<File>* file) override {
        return base_.open(name, create, file);
    }
    vtl_status recreate(const std::string& name, std::unique_ptr<File>* file) override {
        return base_.recreate(name, file);
    }
    vtl_status create_new(const std::string& name, std::unique_ptr<File>* file,
                          bool* taken) override {
        return base_.create_new(name, file, taken);
    }
    vtl_status move_new(const std::string& from, const std::string& to, bool* taken) override {
        return base_.move_new(from, to, taken);
    }
    vtl_status exists(const std::string& name, bool* exists) override {
        return base_.exists(name, exists);
    }
    vtl_status identify(const std::string& name, FileIdentity* id, bool* found) override {
        return base_.identify(name, id, found);
    }
    vtl_status remove(const std::string& name) override { return base_.remove(name); }
    vtl_status sync_dir(const std::string& name) override { return base_.sync_dir(name); }
    vtl_status bind_folder(std::unique_ptr<FileSystem>* folder) override {
        return base_.bind_folder(folder);
    }

  private:
    FileSystem& base_;
};

inline vtl_status FileSystem::bind_folder(std::unique_ptr<FileSystem>* folder) {
    *folder = std::make_unique<ForwardingFileSystem>(*this);
    return VTL_OK;
}

// Opens an existing file of the operating system for reading only, under
// the same rules as FileSystem::open (no link followed, a regular file with
// a single name) but never creating it: the way in for tools that look at a
// database and must not change it.  Writes, syncs and truncates through the
// file fail; the exclusive lock can still be taken.
vtl_status open_read_only(const std::string& path, std::unique_ptr<File>* file);

}  // namespace vtl
