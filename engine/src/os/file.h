// The file seam: the engine reaches the disk only through these two
// interfaces.  The system's own implementation lives in posix_file.cpp or
// win32_file.cpp; tests put a fault-injecting or crash-simulating layer in
// its place.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "vtl.h"

namespace vtl {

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
    // VTL_FILE_GONE when the path it was opened by no longer names it.
    virtual vtl_status check_linked() = 0;
};

class FileSystem {
  public:
    virtual ~FileSystem() = default;

    // Opens the file for reading and writing, creating it when `create` is
    // set and it does not exist.  A missing file without `create` is
    // VTL_FILE_GONE.
    virtual vtl_status open(const std::string& path, bool create, std::unique_ptr<File>* file) = 0;
    virtual vtl_status exists(const std::string& path, bool* exists) = 0;
    // Removing a file that does not exist succeeds.
    virtual vtl_status remove(const std::string& path) = 0;
    // Makes the creation or removal of files in the folder of `path`
    // durable (a no-op where the system needs none).
    virtual vtl_status sync_dir(const std::string& path) = 0;
};

// The operating system's own file system.
FileSystem& os_file_system();

// Opens an existing regular file of the operating system for reading only,
// never through a symbolic link or other reparse point: the way in for
// tools that look at a database and must not change it.  Writes, syncs and
// truncates through the file fail; the exclusive lock can still be taken.
vtl_status open_read_only(const std::string& path, std::unique_ptr<File>* file);

}  // namespace vtl
