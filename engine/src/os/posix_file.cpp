// The file seam on POSIX systems.
//
// Names resolve in a folder descriptor (openat, fstatat, unlinkat), so a
// session bound to its folder keeps it whatever the working directory
// becomes.  O_NOFOLLOW keeps every open off symbolic links; a link at the
// name is refused, never followed.
#include <errno.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <climits>
#include <cstdio>

#include "file.h"

// Offsets past 2 GiB must not wrap on 32-bit systems: the build asks for
// 64-bit file offsets (_FILE_OFFSET_BITS=64).
static_assert(sizeof(off_t) >= 8, "the POSIX file layer needs 64-bit file offsets");

namespace vtl {
namespace {

vtl_status status_of_errno(int error) {
    switch (error) {
        case ENOSPC:
#ifdef EDQUOT
        case EDQUOT:
#endif
            return VTL_DISK_FULL;
        case EACCES:
        case EPERM:
        case EISDIR:
            return VTL_ACCESS_DENIED;
        case EROFS:
            return VTL_READ_ONLY;
        case ENOENT:
        case ESTALE:
            return VTL_FILE_GONE;
        case ENOMEM:
            return VTL_NO_MEMORY;
        case EMFILE:
        case ENFILE:
            return VTL_TOO_MANY_FILES;
        // What an O_NOFOLLOW open of a symbolic link fails with: ELOOP on
        // most systems, EMLINK on FreeBSD.  Names never carry a folder part
        // in the engine, so no other link is in their way.
        case ELOOP:
        case EMLINK:
#ifdef EFTYPE
        case EFTYPE:
#endif
            return VTL_LINKED;
        default:
            return VTL_IO_ERROR;
    }
}

int sync_fd(int fd) {
#if defined(__APPLE__)
    return fcntl(fd, F_FULLFSYNC) == 0 ? 0 : fsync(fd);
#elif defined(_POSIX_SYNCHRONIZED_IO) && _POSIX_SYNCHRONIZED_IO > 0
    // fdatasync also brings the file's size to disk, all that reading needs.
    return fdatasync(fd);
#else
    return fsync(fd);
#endif
}

// The folder names resolve in: the working directory at each call
// (AT_FDCWD), or a folder held open.  Shared by a bound file system and the
// files opened through it, so that each may outlive the other.
struct FolderHandle {
    int fd = AT_FDCWD;
    // Opened for search only (O_PATH): it cannot be synced.
    bool search_only = false;
    FolderHandle() = default;
    FolderHandle(int descriptor, bool search) : fd(descriptor), search_only(search) {}
    ~FolderHandle() {
        if (fd >= 0) ::close(fd);
    }
    FolderHandle(const FolderHandle&) = delete;
    FolderHandle& operator=(const FolderHandle&) = delete;
};
using Folder = std::shared_ptr<const FolderHandle>;

// A name that could not be created: when its folder has been removed,
// that is the reason, not the file.
vtl_status status_of_creation(const FolderHandle& folder, int error) {
    if (error != ENOENT) return status_of_errno(error);
    struct stat st;
    const int r = folder.fd == AT_FDCWD ? ::stat(".", &st) : ::fstat(folder.fd, &st);
    if (r != 0 || st.st_nlink == 0) return VTL_FOLDER_GONE;
    return VTL_FILE_GONE;
}

// Only a regular file with a single name is a database or journal file: a
// second hard link would let writes reach a file that belongs elsewhere.
vtl_status check_opened(int fd) {
    struct stat st;
    if (::fstat(fd, &st) != 0) return status_of_errno(errno);
    if (!S_ISREG(st.st_mode)) return VTL_ACCESS_DENIED;
    if (st.st_nlink == 0) return VTL_FILE_GONE;
    if (st.st_nlink > 1) return VTL_LINKED;
    return VTL_OK;
}

FileIdentity identity_of(const struct stat& st) {
    return {static_cast<uint64_t>(st.st_dev), static_cast<uint64_t>(st.st_ino)};
}

// Chunks stay below what one read or write call takes on every system.
constexpr size_t MAX_CHUNK = size_t{1} << 30;

class PosixFile final : public File {
  public:
    PosixFile(int fd, Folder folder, std::string name)
        : fd_(fd), folder_(std::move(folder)), name_(std::move(name)) {}
    ~PosixFile() override { ::close(fd_); }
    PosixFile(const PosixFile&) = delete;
    PosixFile& operator=(const PosixFile&) = delete;

    vtl_status read_at(uint64_t offset, void* buffer, size_t n, size_t* got) override {
        size_t done = 0;
        while (done < n) {
            const size_t chunk = n - done < MAX_CHUNK ? n - done : MAX_CHUNK;
            const ssize_t r = ::pread(fd_, static_cast<char*>(buffer) + done, chunk,
                                      static_cast<off_t>(offset + done));
            if (r < 0) {
                if (errno == EINTR) continue;
                *got = done;
                return status_of_errno(errno);
            }
            if (r == 0) break;
            done += static_cast<size_t>(r);
        }
        *got = done;
        return VTL_OK;
    }

    vtl_status write_at(uint64_t offset, const void* buffer, size_t n) override {
        size_t done = 0;
        while (done < n) {
            const size_t chunk = n - done < MAX_CHUNK ? n - done : MAX_CHUNK;
            const ssize_t r = ::pwrite(fd_, static_cast<const char*>(buffer) + done, chunk,
                                       static_cast<off_t>(offset + done));
            if (r < 0) {
                if (errno == EINTR) continue;
                return status_of_errno(errno);
            }
            if (r == 0) return VTL_DISK_FULL;
            done += static_cast<size_t>(r);
        }
        return VTL_OK;
    }

    vtl_status sync() override {
        while (sync_fd(fd_) != 0) {
            if (errno != EINTR) return status_of_errno(errno);
        }
        return VTL_OK;
    }

    vtl_status truncate(uint64_t size) override {
        while (::ftruncate(fd_, static_cast<off_t>(size)) != 0) {
            if (errno != EINTR) return status_of_errno(errno);
        }
        return VTL_OK;
    }

    vtl_status size(uint64_t* size) override {
        struct stat st;
        if (::fstat(fd_, &st) != 0) return status_of_errno(errno);
        *size = static_cast<uint64_t>(st.st_size);
        return VTL_OK;
    }

    vtl_status lock_exclusive() override {
        // flock locks belong to the open file description: a second open of
        // the file, in this process or another, is refused, and the lock
        // goes with the descriptor or the process.
        while (::flock(fd_, LOCK_EX | LOCK_NB) != 0) {
            if (errno == EINTR) continue;
            if (errno == EWOULDBLOCK) return VTL_LOCKED;
            return status_of_errno(errno);
        }
        return VTL_OK;
    }

    vtl_status check_linked() override {
        struct stat mine;
        struct stat named;
        if (::fstat(fd_, &mine) != 0) return status_of_errno(errno);
        if (mine.st_nlink == 0) return VTL_FILE_GONE;
        if (::fstatat(folder_->fd, name_.c_str(), &named, AT_SYMLINK_NOFOLLOW) != 0) {
            return errno == ENOENT ? VTL_FILE_GONE : status_of_errno(errno);
        }
        if (named.st_dev != mine.st_dev || named.st_ino != mine.st_ino) return VTL_FILE_GONE;
        if (mine.st_nlink > 1) return VTL_LINKED;
        return VTL_OK;
    }

    vtl_status identify(FileIdentity* id) override {
        struct stat st;
        if (::fstat(fd_, &st) != 0) return status_of_errno(errno);
        *id = identity_of(st);
        return VTL_OK;
    }

    vtl_status next_data(uint64_t offset, uint64_t* data, uint64_t* hole) override {
#if defined(SEEK_DATA) && defined(SEEK_HOLE)
        uint64_t end = 0;
        vtl_status status = size(&end);
        if (status != VTL_OK) return status;
        if (offset >= end) {
            *data = *hole = end;
            return VTL_OK;
        }
        // The seeks move the file offset, which no read or write here uses.
        const off_t found = ::lseek(fd_, static_cast<off_t>(offset), SEEK_DATA);
        if (found < 0 && errno == ENXIO) {
            *data = *hole = end;
            return VTL_OK;
        }
        if (found >= 0) {
            const off_t gap = ::lseek(fd_, found, SEEK_HOLE);
            if (gap >= 0) {
                *data = static_cast<uint64_t>(found);
                *hole = std::min(static_cast<uint64_t>(gap), end);
                if (*data > end) *data = end;
                return VTL_OK;
            }
        }
        // A file system that does not tell holes apart: all of it is data.
        if (errno != EINVAL && errno != ENOTSUP && errno != EOPNOTSUPP)
            return status_of_errno(errno);
#endif
        return File::next_data(offset, data, hole);
    }

  private:
    int fd_;
    Folder folder_;
    std::string name_;
};

class PosixFileSystem final : public FileSystem {
  public:
    explicit PosixFileSystem(Folder folder) : folder_(std::move(folder)) {}

    vtl_status open(const std::string& name, bool create, std::unique_ptr<File>* file) override {
        return open_with(name, O_RDWR, create ? O_CREAT : 0, file);
    }

    // O_NONBLOCK: opening a FIFO for reading must not wait for a writer (it
    // is refused once open, as every file that is not regular is).
    vtl_status open_read_only(const std::string& name, std::unique_ptr<File>* file) {
        return open_with(name, O_RDONLY | O_NONBLOCK, 0, file);
    }

    vtl_status recreate(const std::string& name, std::unique_ptr<File>* file) override {
        // Whoever puts a name back between the removal and the exclusive
        // creation is racing the engine; a few rounds settle an accident.
        for (int round = 0; round < 3; ++round) {
            const vtl_status removed = remove(name);
            if (removed != VTL_OK) return removed;
            const vtl_status created = open_with(name, O_RDWR, O_CREAT | O_EXCL, file);
            if (created != VTL_EXISTS_AGAIN) return created;
        }
        return VTL_ACCESS_DENIED;
    }

    vtl_status create_new(const std::string& name, std::unique_ptr<File>* file,
                          bool* taken) override {
        const vtl_status status = open_with(name, O_RDWR, O_CREAT | O_EXCL, file);
        *taken = status == VTL_EXISTS_AGAIN;
        return *taken ? VTL_OK : status;
    }

    vtl_status move_new(const std::string& from, const std::string& to, bool* taken) override {
        *taken = false;
        const int dir = folder_->fd;
#ifdef RENAME_NOREPLACE
        if (::renameat2(dir, from.c_str(), dir, to.c_str(), RENAME_NOREPLACE) == 0) return VTL_OK;
        if (errno == EEXIST) {
            *taken = true;
            return VTL_OK;
        }
        // Refused by the system or by this file system: a link, then the
        // removal of the old name, does the same in two steps.
        if (errno != EINVAL && errno != ENOSYS && errno != ENOTSUP && errno != EOPNOTSUPP)
            return status_of_errno(errno);
#endif
        if (::linkat(dir, from.c_str(), dir, to.c_str(), 0) != 0) {
            if (errno != EEXIST) return status_of_errno(errno);
            *taken = true;
            return VTL_OK;
        }
        if (::unlinkat(dir, from.c_str(), 0) == 0) return VTL_OK;
        // Two names for one file: the new one, which this call made, goes.
        const vtl_status failure = status_of_errno(errno);
        ::unlinkat(dir, to.c_str(), 0);
        return failure;
    }

    vtl_status exists(const std::string& name, bool* exists) override {
        FileIdentity unused;
        return identify(name, &unused, exists);
    }

    vtl_status identify(const std::string& name, FileIdentity* id, bool* found) override {
        struct stat st;
        if (::fstatat(folder_->fd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0) {
            *id = identity_of(st);
            *found = true;
            return VTL_OK;
        }
        if (errno == ENOENT) {
            *found = false;
            return VTL_OK;
        }
        return status_of_errno(errno);
    }

    vtl_status remove(const std::string& name) override {
        // unlinkat removes a link itself; a folder at the name stays
        // (EISDIR or EPERM), as the engine never removes folders.
        if (::unlinkat(folder_->fd, name.c_str(), 0) == 0 || errno == ENOENT) return VTL_OK;
        return status_of_errno(errno);
    }

    vtl_status sync_dir(const std::string& name) override {
        const size_t slash = name.rfind('/');
        vtl_status status = VTL_OK;
        if (slash == std::string::npos && folder_->fd != AT_FDCWD) {
            // A folder held for search only (O_PATH) cannot be synced.
            status = folder_->search_only ? VTL_NOT_SYNCABLE : sync_folder(folder_->fd);
        } else {
            const std::string dir = slash == std::string::npos ? "." : name.substr(0, slash + 1);
            int fd;
            do {
                fd = ::openat(folder_->fd, dir.c_str(), O_RDONLY | O_CLOEXEC | O_DIRECTORY);
            } while (fd < 0 && errno == EINTR);
            if (fd < 0 && errno != EACCES) return status_of_errno(errno);
            status = fd < 0 ? VTL_NOT_SYNCABLE : sync_folder(fd);
            if (fd >= 0) ::close(fd);
        }
        return status == VTL_NOT_SYNCABLE ? sync_file_system_of(name) : status;
    }

    vtl_status bind_folder(std::unique_ptr<FileSystem>* folder) override {
        if (folder_->fd != AT_FDCWD) {
            *folder = std::make_unique<PosixFileSystem>(folder_);
            return VTL_OK;
        }
        int fd;
        bool search_only = false;
        do {
            fd = ::open(".", O_RDONLY | O_CLOEXEC | O_DIRECTORY);
        } while (fd < 0 && errno == EINTR);
#ifdef O_PATH
        // A folder that may be searched but not listed is still one the
        // engine can work in; such a handle cannot be synced.
        if (fd < 0 && errno == EACCES) {
            fd = ::open(".", O_PATH | O_CLOEXEC | O_DIRECTORY);
            search_only = fd >= 0;
        }
#endif
        if (fd < 0) return errno == ENOENT ? VTL_FOLDER_GONE : status_of_errno(errno);
        *folder =
            std::make_unique<PosixFileSystem>(std::make_shared<FolderHandle>(fd, search_only));
        return VTL_OK;
    }

  private:
    // Not a status of the engine: the exclusive creation found the name
    // taken again.
    static constexpr vtl_status VTL_EXISTS_AGAIN = -1;

    vtl_status open_with(const std::string& name, int access, int creation,
                         std::unique_ptr<File>* file) {
        const int flags = access | O_CLOEXEC | O_NOCTTY | O_NOFOLLOW | creation;
        int fd;
        do {
            fd = ::openat(folder_->fd, name.c_str(), flags, 0644);
        } while (fd < 0 && errno == EINTR);
        if (fd < 0) {
            if ((creation & O_EXCL) != 0 && errno == EEXIST) return VTL_EXISTS_AGAIN;
            // A socket, or a device with nothing behind it: not a regular
            // file, refused as every other one is once open.
            if (errno == ENXIO) return VTL_ACCESS_DENIED;
            return (creation & O_CREAT) != 0 ? status_of_creation(*folder_, errno)
                                             : status_of_errno(errno);
        }
        const vtl_status status = check_opened(fd);
        if (status != VTL_OK) {
            ::close(fd);
            return status;
        }
        *file = std::make_unique<PosixFile>(fd, folder_, name);
        return VTL_OK;
    }

    // Not a status of the engine: the folder cannot be synced here (a
    // handle for search only, or a file system that does not sync folders).
    static constexpr vtl_status VTL_NOT_SYNCABLE = -2;

    static vtl_status sync_folder(int fd) {
        while (::fsync(fd) != 0) {
            if (errno == EINTR) continue;
            if (errno == EINVAL || errno == EBADF) return VTL_NOT_SYNCABLE;
            return status_of_errno(errno);
        }
        return VTL_OK;
    }

    // The names of a folder that cannot be synced become durable with the
    // whole file system that holds them, reached through the file `name`.
    vtl_status sync_file_system_of(const std::string& name) {
#ifdef __linux__
        const int flags = O_CLOEXEC | O_NOCTTY | O_NOFOLLOW | O_NONBLOCK;
        int fd;
        do {
            fd = ::openat(folder_->fd, name.c_str(), O_RDONLY | flags);
        } while (fd < 0 && errno == EINTR);
        if (fd < 0 && errno == EACCES) fd = ::openat(folder_->fd, name.c_str(), O_WRONLY | flags);
        if (fd < 0) return errno == EACCES ? VTL_ACCESS_DENIED : status_of_errno(errno);
        int r;
        do {
            r = ::syncfs(fd);
        } while (r != 0 && errno == EINTR);
        const int error = errno;
        ::close(fd);
        if (r == 0) return VTL_OK;
        if (error == EINVAL || error == EBADF || error == ENOSYS) return VTL_ACCESS_DENIED;
        return status_of_errno(error);
#else
        (void)name;
        return VTL_ACCESS_DENIED;
#endif
    }

    Folder folder_;
};

PosixFileSystem& the_os_file_system() {
    static PosixFileSystem system(std::make_shared<const FolderHandle>());
    return system;
}

}  // namespace

FileSystem& os_file_system() {
    return the_os_file_system();
}

vtl_status open_read_only(const std::string& path, std::unique_ptr<File>* file) {
    return the_os_file_system().open_read_only(path, file);
}

}  // namespace vtl
