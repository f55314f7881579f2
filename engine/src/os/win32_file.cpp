// The file seam over the Win32 API.
//
// Every handle is opened for reading and writing with all three share modes,
// so that other opens and the removal of the name behave as on POSIX; the
// exclusive lock, not the share mode, keeps a second user out.  Reads and
// writes name their offset in an OVERLAPPED, so none depends on the file
// pointer, and offsets are 64-bit throughout.
//
// Every open asks for the name itself (FILE_FLAG_OPEN_REPARSE_POINT), so a
// symbolic link or junction is never followed, and a file that turns out to
// be a reparse point, or to have more than one hard link, is refused.  A
// folder bound to a session is its full path, taken when the session opens.
#include <windows.h>

#include <atomic>
#include <climits>
#include <cstdint>
#include <memory>
#include <string>

#include "file.h"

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
        case ERROR_TOO_MANY_OPEN_FILES:
            return VTL_TOO_MANY_FILES;
        case ERROR_CANT_RESOLVE_FILENAME:
        case ERROR_CANT_ACCESS_FILE:
            return VTL_LINKED;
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

FileIdentity identity_of(const BY_HANDLE_FILE_INFORMATION& info) {
    return {info.dwVolumeSerialNumber,
            static_cast<uint64_t>(info.nFileIndexHigh) << 32 | info.nFileIndexLow};
}

bool identify_handle(HANDLE handle, FileIdentity* id, DWORD* links = nullptr) {
    BY_HANDLE_FILE_INFORMATION info;
    if (!GetFileInformationByHandle(handle, &info)) return false;
    *id = identity_of(info);
    if (links != nullptr) *links = info.nNumberOfLinks;
    return true;
}

// Only a regular file on a disk with a single name is a database or journal
// file.  A device name (NUL, CON, COM1) opens a device that would take or
// give any bytes without complaint; a link or a second hard link would let
// writes reach a file that belongs elsewhere.
vtl_status check_opened(HANDLE handle) {
    if (GetFileType(handle) != FILE_TYPE_DISK) return VTL_ACCESS_DENIED;
    BY_HANDLE_FILE_INFORMATION info;
    if (!GetFileInformationByHandle(handle, &info)) return last_status();
    if (info.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) return VTL_LINKED;
    if (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) return VTL_ACCESS_DENIED;
    if (info.nNumberOfLinks > 1) return VTL_LINKED;
    return VTL_OK;
}

// Opens the name itself for its attributes only: no access rights are
// asked for, so no share mode refuses it, and a link is not followed.
HANDLE open_attributes(const std::wstring& path) {
    return CreateFileW(path.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                       nullptr, OPEN_EXISTING,
                       FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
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
        DWORD links = 0;
        if (!identify_handle(handle_, &mine, &links)) return last_status();
        HANDLE other = open_attributes(path_);
        if (other == INVALID_HANDLE_VALUE) return last_status();
        FileIdentity theirs;
        const bool known = identify_handle(other, &theirs);
        const vtl_status failure = known ? VTL_OK : last_status();
        CloseHandle(other);
        if (!known) return failure;
        if (mine != theirs) return VTL_FILE_GONE;
        return links > 1 ? VTL_LINKED : VTL_OK;
    }

    vtl_status identify(FileIdentity* id) override {
        return identify_handle(handle_, id) ? VTL_OK : last_status();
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
    // `folder` is empty (names resolve against the working directory at
    // each call) or a full path ending in a separator.
    explicit Win32FileSystem(std::wstring folder) : folder_(std::move(folder)) {}

    vtl_status open(const std::string& name, bool create, std::unique_ptr<File>* file) override {
        return open_with(name, GENERIC_READ | GENERIC_WRITE, create ? OPEN_ALWAYS : OPEN_EXISTING,
                         file);
    }

    vtl_status open_read_only(const std::string& name, std::unique_ptr<File>* file) {
        return open_with(name, GENERIC_READ, OPEN_EXISTING, file);
    }

    vtl_status recreate(const std::string& name, std::unique_ptr<File>* file) override {
        // Whoever puts a name back between the removal and the exclusive
        // creation is racing the engine; a few rounds settle an accident.
        for (int round = 0; round < 3; ++round) {
            const vtl_status removed = remove(name);
            if (removed != VTL_OK) return removed;
            const vtl_status created =
                open_with(name, GENERIC_READ | GENERIC_WRITE, CREATE_NEW, file);
            if (created != EXISTS_AGAIN) return created;
        }
        return VTL_ACCESS_DENIED;
    }

    vtl_status create_new(const std::string& name, std::unique_ptr<File>* file,
                          bool* taken) override {
        const vtl_status status = open_with(name, GENERIC_READ | GENERIC_WRITE, CREATE_NEW, file);
        *taken = status == EXISTS_AGAIN;
        return *taken ? VTL_OK : status;
    }

    vtl_status move_new(const std::string& from, const std::string& to, bool* taken) override {
        *taken = false;
        std::wstring old_path, new_path;
        if (!full_path(from, &old_path) || !full_path(to, &new_path)) return VTL_BAD_ARGUMENT;
        // Without MOVEFILE_REPLACE_EXISTING the move fails when anything
        // holds the new name; write-through makes it durable on return.
        if (MoveFileExW(old_path.c_str(), new_path.c_str(), MOVEFILE_WRITE_THROUGH)) return VTL_OK;
        const DWORD error = GetLastError();
        if (error != ERROR_ALREADY_EXISTS && error != ERROR_FILE_EXISTS)
            return status_from_error(error);
        *taken = true;
        return VTL_OK;
    }

    vtl_status exists(const std::string& name, bool* exists) override {
        std::wstring path;
        if (!full_path(name, &path)) return VTL_BAD_ARGUMENT;
        // The attributes of a link are its own; it is not followed.
        if (GetFileAttributesW(path.c_str()) != INVALID_FILE_ATTRIBUTES) {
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

    vtl_status identify(const std::string& name, FileIdentity* id, bool* found) override {
        std::wstring path;
        if (!full_path(name, &path)) return VTL_BAD_ARGUMENT;
        HANDLE handle = open_attributes(path);
        if (handle == INVALID_HANDLE_VALUE) {
            const DWORD error = GetLastError();
            if (error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND) {
                *found = false;
                return VTL_OK;
            }
            return status_from_error(error);
        }
        const bool known = identify_handle(handle, id);
        const vtl_status status = known ? VTL_OK : last_status();
        CloseHandle(handle);
        *found = known;
        return status;
    }

    vtl_status remove(const std::string& name) override {
        std::wstring wide;
        if (!full_path(name, &wide)) return VTL_BAD_ARGUMENT;
        // A file that is still open somewhere keeps its name until the last
        // handle closes, and an open of that name meanwhile reaches the
        // doomed file (or is refused).  Moving it to a name of its own first
        // frees the name at once, as on POSIX; the deletion follows.  Both
        // act on a link itself, never on its target.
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

    vtl_status bind_folder(std::unique_ptr<FileSystem>* folder) override {
        if (!folder_.empty()) {
            *folder = std::make_unique<Win32FileSystem>(folder_);
            return VTL_OK;
        }
        const DWORD n = GetCurrentDirectoryW(0, nullptr);
        if (n == 0) return folder_status(GetLastError());
        std::wstring current(n, L'\0');
        const DWORD got = GetCurrentDirectoryW(n, current.data());
        if (got == 0 || got >= n) return got == 0 ? folder_status(GetLastError()) : VTL_IO_ERROR;
        current.resize(got);
        *folder = std::make_unique<Win32FileSystem>(extended_path(current));
        return VTL_OK;
    }

  private:
    // Not a status of the engine: the exclusive creation found the name
    // taken again.
    static constexpr vtl_status EXISTS_AGAIN = -1;

    static vtl_status folder_status(DWORD error) {
        return error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND
                   ? VTL_FOLDER_GONE
                   : status_from_error(error);
    }

    // A full path in the form that takes any length ("\\?\C:\dir\" or
    // "\\?\UNC\server\share\dir\"), ending in a separator.
    static std::wstring extended_path(const std::wstring& path) {
        std::wstring out;
        if (path.rfind(L"\\\\?\\", 0) == 0) {
            out = path;
        } else if (path.rfind(L"\\\\", 0) == 0) {
            out = L"\\\\?\\UNC\\" + path.substr(2);
        } else {
            out = L"\\\\?\\" + path;
        }
        if (out.back() != L'\\') out += L'\\';
        return out;
    }

    bool full_path(const std::string& name, std::wstring* path) const {
        std::wstring wide;
        if (!widen(name, &wide)) return false;
        *path = folder_ + wide;
        return true;
    }

    vtl_status open_with(const std::string& name, DWORD access, DWORD disposition,
                         std::unique_ptr<File>* file) {
        std::wstring path;
        if (!full_path(name, &path)) return VTL_BAD_ARGUMENT;
        HANDLE handle = CreateFileW(
            path.c_str(), access, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
            disposition, FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
        if (handle == INVALID_HANDLE_VALUE) {
            const DWORD error = GetLastError();
            if (disposition == CREATE_NEW &&
                (error == ERROR_FILE_EXISTS || error == ERROR_ALREADY_EXISTS)) {
                return EXISTS_AGAIN;
            }
            if (disposition != OPEN_EXISTING && error == ERROR_PATH_NOT_FOUND && folder_gone()) {
                return VTL_FOLDER_GONE;
            }
            return status_from_error(error);
        }
        const vtl_status status = check_opened(handle);
        if (status != VTL_OK) {
            CloseHandle(handle);
            return status;
        }
        *file = std::make_unique<Win32File>(handle, std::move(path));
        return VTL_OK;
    }

    bool folder_gone() const {
        const std::wstring folder = folder_.empty() ? std::wstring(L".") : folder_;
        return GetFileAttributesW(folder.c_str()) == INVALID_FILE_ATTRIBUTES;
    }

    std::wstring folder_;
};

Win32FileSystem& the_os_file_system() {
    static Win32FileSystem system{std::wstring()};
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
