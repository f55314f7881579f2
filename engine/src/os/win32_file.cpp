// The file seam over the Win32 API.
//
// Every handle is opened for reading and writing with all three share modes,
// so that other opens and the removal of the name behave as on POSIX; the
// exclusive lock, not the share mode, keeps a second user out.  Reads and
// writes name their offset in an OVERLAPPED, so none depends on the file
// pointer, and offsets are 64-bit throughout.
#include <windows.h>

#include <atomic>
#include <climits>
#include <cstdint>
#include <memory>
#include <string>

#include "os/file.h"

namespace vtl {
namespace {

// The lock covers one byte far beyond any size a database file reaches.
// Windows locks are mandatory (a locked range refuses other handles' reads
// and writes), so the range must not cover data that another process may
// read while this one holds the lock.
constexpr uint64_t LOCK_OFFSET = uint64_t{1} << 62;
constexpr DWORD LOCK_LENGTH = 1;

// Largest transfer per ReadFile/WriteFile call; longer ones loop.
constexpr size_t MAX_CHUNK = size_t{1} << 30;

vtl_status status_from_error(DWORD error) {
    switch (error) {
        case ERROR_DISK_FULL:
        case ERROR_HANDLE_DISK_FULL:
            return VTL_DISK_FULL;
        case ERROR_ACCESS_DENIED:
        case ERROR_SHARING_VIOLATION:
            return VTL_ACCESS_DENIED;
        case ERROR_WRITE_PROTECT:
            return VTL_READ_ONLY;
        case ERROR_FILE_NOT_FOUND:
        case ERROR_PATH_NOT_FOUND:
            return VTL_FILE_GONE;
        case ERROR_LOCK_VIOLATION:
            return VTL_LOCKED;
        case ERROR_NOT_ENOUGH_MEMORY:
        case ERROR_OUTOFMEMORY:
            return VTL_NO_MEMORY;
        default:
            return VTL_IO_ERROR;
    }
}

vtl_status last_status() {
    return status_from_error(GetLastError());
}

OVERLAPPED at_offset(uint64_t offset) {
    OVERLAPPED o{};
    o.Offset = static_cast<DWORD>(offset);
    o.OffsetHigh = static_cast<DWORD>(offset >> 32);
    return o;
}

// The engine's paths are UTF-8; the wide API takes every name Windows can.
bool widen(const std::string& path, std::wstring* wide) {
    if (path.empty()) return false;
    if (path.size() > static_cast<size_t>(INT_MAX)) return false;
    const int n_in = static_cast<int>(path.size());
    const int n_out =
        MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, path.data(), n_in, nullptr, 0);
    if (n_out <= 0) return false;
    wide->assign(static_cast<size_t>(n_out), L'\0');
    return MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, path.data(), n_in, wide->data(),
                               n_out) == n_out;
}

struct FileIdentity {
    DWORD volume = 0;
    DWORD index_high = 0;
    DWORD index_low = 0;
    bool operator==(const FileIdentity&) const = default;
};

bool identify(HANDLE handle, FileIdentity* id) {
    BY_HANDLE_FILE_INFORMATION info;
    if (!GetFileInformationByHandle(handle, &info)) return false;
    *id = {info.dwVolumeSerialNumber, info.nFileIndexHigh, info.nFileIndexLow};
    return true;
}

class Win32File final : public File {
  public:
    Win32File(HANDLE handle, std::wstring path) : handle_(handle), path_(std::move(path)) {}
    ~Win32File() override { CloseHandle(handle_); }
    Win32File(const Win32File&) = delete;
    Win32File& operator=(const Win32File&) = delete;

    vtl_status read_at(uint64_t offset, void* buffer, size_t n, size_t* got) override {
        auto* out = static_cast<unsigned char*>(buffer);
        size_t done = 0;
        while (done < n) {
            const DWORD want = static_cast<DWORD>(n - done < MAX_CHUNK ? n - done : MAX_CHUNK);
            OVERLAPPED o = at_offset(offset + done);
            DWORD read = 0;
            if (!ReadFile(handle_, out + done, want, &read, &o)) {
                // A synchronous read that starts at or past the end says so
                // with this error rather than with zero bytes.
                if (GetLastError() == ERROR_HANDLE_EOF) break;
                *got = done;
                return last_status();
            }
            if (read == 0) break;
            done += read;
        }
        *got = done;
        return VTL_OK;
    }

    vtl_status write_at(uint64_t offset, const void* buffer, size_t n) override {
        const auto* in = static_cast<const unsigned char*>(buffer);
        size_t done = 0;
        while (done < n) {
            const DWORD want = static_cast<DWORD>(n - done < MAX_CHUNK ? n - done : MAX_CHUNK);
            OVERLAPPED o = at_offset(offset + done);
            DWORD written = 0;
            if (!WriteFile(handle_, in + done, want, &written, &o)) return last_status();
            // A write that makes no progress would loop for ever.
            if (written == 0) return VTL_IO_ERROR;
            done += written;
        }
        return VTL_OK;
    }

    vtl_status sync() override { return FlushFileBuffers(handle_) ? VTL_OK : last_status(); }

    vtl_status truncate(uint64_t size) override {
        // One call that leaves the file pointer alone, unlike
        // SetFilePointerEx followed by SetEndOfFile.
        if (size > static_cast<uint64_t>(INT64_MAX)) return VTL_BAD_ARGUMENT;
        FILE_END_OF_FILE_INFO info{};
        info.EndOfFile.QuadPart = static_cast<LONGLONG>(size);
        return SetFileInformationByHandle(handle_, FileEndOfFileInfo, &info, sizeof info)
                   ? VTL_OK
                   : last_status();
    }

    vtl_status size(uint64_t* size) override {
        LARGE_INTEGER s;
        if (!GetFileSizeEx(handle_, &s)) return last_status();
        *size = static_cast<uint64_t>(s.QuadPart);
        return VTL_OK;
    }

    vtl_status lock_exclusive() override {
        OVERLAPPED o = at_offset(LOCK_OFFSET);
        if (LockFileEx(handle_, LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0, LOCK_LENGTH,
                       0, &o)) {
            return VTL_OK;
        }
        // Whoever holds the range, the answer is that the file is taken.
        const DWORD error = GetLastError();
        if (error == ERROR_LOCK_VIOLATION || error == ERROR_SHARING_VIOLATION) return VTL_LOCKED;
        return status_from_error(error);
    }

    vtl_status check_linked() override {
        // A removed file that is still open lingers under its name until
        // the last handle closes; it is gone all the same.
        FILE_STANDARD_INFO standard;
        if (!GetFileInformationByHandleEx(handle_, FileStandardInfo, &standard, sizeof standard)) {
            return last_status();
        }
        if (standard.DeletePending) return VTL_FILE_GONE;

        FileIdentity mine;
        if (!identify(handle_, &mine)) return last_status();
        // No access rights are asked for: this reads attributes only and is
        // not refused by any share mode.
        HANDLE other =
            CreateFileW(path_.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                        nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
        if (other == INVALID_HANDLE_VALUE) return last_status();
        FileIdentity theirs;
        const bool known = identify(other, &theirs);
        const vtl_status failure = known ? VTL_OK : last_status();
        CloseHandle(other);
        if (!known) return failure;
        return mine == theirs ? VTL_OK : VTL_FILE_GONE;
    }

  private:
    HANDLE handle_;
    std::wstring path_;
};

// A name beside `path` that no other removal uses: the process, a counter
// and the clock tell removals apart.
std::wstring doomed_name(const std::wstring& path) {
    static std::atomic<uint32_t> counter{0};
    return path + L".removed-" + std::to_wstring(GetCurrentProcessId()) + L"-" +
           std::to_wstring(counter.fetch_add(1)) + L"-" + std::to_wstring(GetTickCount64());
}

class Win32FileSystem final : public FileSystem {
  public:
    vtl_status open(const std::string& path, bool create, std::unique_ptr<File>* file) override {
        std::wstring wide;
        if (!widen(path, &wide)) return VTL_BAD_ARGUMENT;
        HANDLE handle =
            CreateFileW(wide.c_str(), GENERIC_READ | GENERIC_WRITE,
                        FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                        create ? OPEN_ALWAYS : OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
        if (handle == INVALID_HANDLE_VALUE) return last_status();
        // Only files on a disk: a device name (NUL, CON, COM1) opens a
        // device that would take or give any bytes without complaint.
        if (GetFileType(handle) != FILE_TYPE_DISK) {
            CloseHandle(handle);
            return VTL_ACCESS_DENIED;
        }
        *file = std::make_unique<Win32File>(handle, std::move(wide));
        return VTL_OK;
    }

    vtl_status exists(const std::string& path, bool* exists) override {
        std::wstring wide;
        if (!widen(path, &wide)) return VTL_BAD_ARGUMENT;
        if (GetFileAttributesW(wide.c_str()) != INVALID_FILE_ATTRIBUTES) {
            *exists = true;
            return VTL_OK;
        }
        const DWORD error = GetLastError();
        if (error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND) {
            *exists = false;
            return VTL_OK;
        }
        return status_from_error(error);
    }

    vtl_status remove(const std::string& path) override {
        std::wstring wide;
        if (!widen(path, &wide)) return VTL_BAD_ARGUMENT;
        // A file that is still open somewhere keeps its name until the last
        // handle closes, and an open of that name meanwhile reaches the
        // doomed file (or is refused).  Moving it to a name of its own first
        // frees the name at once, as on POSIX; the deletion follows.
        const DWORD attributes = GetFileAttributesW(wide.c_str());
        if (attributes == INVALID_FILE_ATTRIBUTES) {
            const DWORD error = GetLastError();
            if (error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND) return VTL_OK;
            return status_from_error(error);
        }
        if (!(attributes & FILE_ATTRIBUTE_DIRECTORY)) {
            const std::wstring doomed = doomed_name(wide);
            if (MoveFileExW(wide.c_str(), doomed.c_str(), 0)) {
                if (DeleteFileW(doomed.c_str())) return VTL_OK;
                // Not deletable (read-only, say): give the file its name back.
                const vtl_status failure = last_status();
                MoveFileExW(doomed.c_str(), wide.c_str(), 0);
                return failure;
            }
        }
        if (DeleteFileW(wide.c_str())) return VTL_OK;
        const DWORD error = GetLastError();
        if (error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND) return VTL_OK;
        return status_from_error(error);
    }

    // NTFS makes the creation and removal of names durable with the file's
    // own metadata; there is no folder handle to flush.
    vtl_status sync_dir(const std::string&) override { return VTL_OK; }
};

}  // namespace

FileSystem& os_file_system() {
    static Win32FileSystem system;
    return system;
}

vtl_status open_read_only(const std::string& path, std::unique_ptr<File>* file) {
    std::wstring wide;
    if (!widen(path, &wide)) return VTL_BAD_ARGUMENT;
    // The reparse point itself is opened, not its target, so that a link
    // is seen and refused.
    HANDLE handle = CreateFileW(wide.c_str(), GENERIC_READ,
                                FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                OPEN_EXISTING, FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    if (handle == INVALID_HANDLE_VALUE) return last_status();
    BY_HANDLE_FILE_INFORMATION info;
    if (GetFileType(handle) != FILE_TYPE_DISK || !GetFileInformationByHandle(handle, &info) ||
        (info.dwFileAttributes & (FILE_ATTRIBUTE_REPARSE_POINT | FILE_ATTRIBUTE_DIRECTORY)) != 0) {
        CloseHandle(handle);
        return VTL_ACCESS_DENIED;
    }
    *file = std::make_unique<Win32File>(handle, std::move(wide));
    return VTL_OK;
}

}  // namespace vtl
