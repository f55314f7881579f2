// The file seam on POSIX systems.
#include <errno.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <climits>

#include "os/file.h"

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

// Chunks stay below what one read or write call takes on every system.
constexpr size_t MAX_CHUNK = size_t{1} << 30;

class PosixFile final : public File {
  public:
    PosixFile(int fd, std::string path) : fd_(fd), path_(std::move(path)) {}
    ~PosixFile() override { ::close(fd_); }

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
        if (::stat(path_.c_str(), &named) != 0) {
            return errno == ENOENT ? VTL_FILE_GONE : status_of_errno(errno);
        }
        if (named.st_dev != mine.st_dev || named.st_ino != mine.st_ino) return VTL_FILE_GONE;
        return VTL_OK;
    }

  private:
    int fd_;
    std::string path_;
};

class PosixFileSystem final : public FileSystem {
  public:
    vtl_status open(const std::string& path, bool create, std::unique_ptr<File>* file) override {
        const int flags = O_RDWR | O_CLOEXEC | (create ? O_CREAT : 0);
        int fd;
        do {
            fd = ::open(path.c_str(), flags, 0644);
        } while (fd < 0 && errno == EINTR);
        if (fd < 0) return status_of_errno(errno);
        struct stat st;
        if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
            ::close(fd);
            return VTL_ACCESS_DENIED;
        }
        *file = std::make_unique<PosixFile>(fd, path);
        return VTL_OK;
    }

    vtl_status exists(const std::string& path, bool* exists) override {
        struct stat st;
        if (::stat(path.c_str(), &st) == 0) {
            *exists = true;
            return VTL_OK;
        }
        if (errno == ENOENT) {
            *exists = false;
            return VTL_OK;
        }
        return status_of_errno(errno);
    }

    vtl_status remove(const std::string& path) override {
        if (::unlink(path.c_str()) == 0 || errno == ENOENT) return VTL_OK;
        return status_of_errno(errno);
    }

    vtl_status sync_dir(const std::string& path) override {
        const size_t slash = path.rfind('/');
        const std::string dir = slash == std::string::npos ? "." : path.substr(0, slash + 1);
        int fd;
        do {
            fd = ::open(dir.c_str(), O_RDONLY | O_CLOEXEC | O_DIRECTORY);
        } while (fd < 0 && errno == EINTR);
        if (fd < 0) return status_of_errno(errno);
        vtl_status status = VTL_OK;
        while (::fsync(fd) != 0) {
            if (errno == EINTR) continue;
            // Some file systems cannot sync a folder; nothing more can be done.
            if (errno != EINVAL && errno != EBADF) status = status_of_errno(errno);
            break;
        }
        ::close(fd);
        return status;
    }
};

}  // namespace

FileSystem& os_file_system() {
    static PosixFileSystem system;
    return system;
}

vtl_status open_read_only(const std::string& path, std::unique_ptr<File>* file) {
    // O_NONBLOCK: opening a FIFO must not wait for a writer.
    int fd;
    do {
        fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0) return errno == ELOOP ? VTL_ACCESS_DENIED : status_of_errno(errno);
    struct stat st;
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        return VTL_ACCESS_DENIED;
    }
    *file = std::make_unique<PosixFile>(fd, path);
    return VTL_OK;
}

}  // namespace vtl
