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
// be a reparse point standing for another name, or to have more than one
// hard link, is refused.  A folder bound to a session is its full path,
// taken when the session opens.  What other programs do to a file for a
// moment (a share mode that refuses the engine) is waited out a little; a
// removal is one act that no end of the process leaves half done.  The
// section "On Windows" of FORMAT.md says what each rests on.
#include <windows.h>
#include <winioctl.h>

#include <algorithm>
#include <atomic>
#include <climits>
#include <cstdint>
#include <memory>
#include <new>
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

// Names of newer systems that the headers give only to programs that
// require those systems; a system without them refuses them as unknown.
constexpr DWORD ERROR_QUOTA_EXCEEDED = 1295;  // ERROR_DISK_QUOTA_EXCEEDED
constexpr auto FILE_DISPOSITION_INFO_EX_CLASS =
    static_cast<FILE_INFO_BY_HANDLE_CLASS>(21);  // FileDispositionInfoEx, Windows 10 1709

// Every handle shares everything (see above).
constexpr DWORD SHARE_ALL = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;

// Largest transfer per ReadFile/WriteFile call; longer ones loop.
constexpr size_t MAX_CHUNK = size_t{1} << 30;

// A gap at least this long, left before a write or at the end by a
// truncate that grows the file, makes the file sparse, so that the gap is
// a hole that costs nothing (as on POSIX) rather than zeros written out.
// NTFS frees space in units of 16 clusters, 64 KiB on 4 KiB clusters.
constexpr uint64_t SPARSE_GAP = uint64_t{64} << 10;

// Another program (a virus scanner, an indexer, a backup) may hold a file
// for a moment with a share mode that refuses the engine's use of it.  A
// sharing violation is tried again a few times, each wait longer than the
// last (25, 50, 75, 100 and 125 ms, 375 ms in all), then reported.
constexpr int SHARING_RETRIES = 5;
constexpr DWORD SHARING_RETRY_STEP_MS = 25;

vtl_status status_from_error(DWORD error) {
    switch (error) {
        case ERROR_DISK_FULL:
        case ERROR_HANDLE_DISK_FULL:
        case ERROR_QUOTA_EXCEEDED:
            return VTL_DISK_FULL;
        case ERROR_ACCESS_DENIED:
            return VTL_ACCESS_DENIED;
        // Another program holds the file with a share mode that refuses
        // this use: the file is in use, as a lock would say.
        case ERROR_SHARING_VIOLATION:
            return VTL_LOCKED;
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

// A handle closed when it goes, however that happens (a failed allocation
// after an open included).
class OwnedHandle {
  public:
    OwnedHandle() = default;
    ~OwnedHandle() { reset(); }
    OwnedHandle(const OwnedHandle&) = delete;
    OwnedHandle& operator=(const OwnedHandle&) = delete;

    HANDLE get() const { return handle_; }
    bool valid() const { return handle_ != INVALID_HANDLE_VALUE; }
    void reset(HANDLE handle = INVALID_HANDLE_VALUE) {
        if (valid()) CloseHandle(handle_);
        handle_ = handle;
    }
    HANDLE release() {
        const HANDLE handle = handle_;
        handle_ = INVALID_HANDLE_VALUE;
        return handle;
    }

  private:
    HANDLE handle_ = INVALID_HANDLE_VALUE;
};

// Runs `attempt` (true on success, GetLastError() telling why not) until
// it succeeds, fails for another reason or has run out of retries.
template <typename Attempt>
bool retrying_sharing(Attempt attempt) {
    for (int retry = 1;; ++retry) {
        if (attempt()) return true;
        if (GetLastError() != ERROR_SHARING_VIOLATION || retry > SHARING_RETRIES) return false;
        Sleep(SHARING_RETRY_STEP_MS * static_cast<DWORD>(retry));
        SetLastError(ERROR_SHARING_VIOLATION);
    }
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
// writes reach a file that belongs elsewhere.  A reparse point that stands
// for another name (a symbolic link, a junction, a mount point: a name
// surrogate) is a link; any other (a cloud file's placeholder, a
// deduplicated file) is the file itself, which must be opened again without
// FILE_FLAG_OPEN_REPARSE_POINT so that its file system filter serves its
// data: *reopen is set.
vtl_status check_opened(HANDLE handle, bool* reopen) {
    *reopen = false;
    if (GetFileType(handle) != FILE_TYPE_DISK) return VTL_ACCESS_DENIED;
    BY_HANDLE_FILE_INFORMATION info;
    if (!GetFileInformationByHandle(handle, &info)) return last_status();
    if (info.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) {
        FILE_ATTRIBUTE_TAG_INFO tag;
        if (!GetFileInformationByHandleEx(handle, FileAttributeTagInfo, &tag, sizeof tag))
            return last_status();
        if (IsReparseTagNameSurrogate(tag.ReparseTag)) return VTL_LINKED;
        *reopen = true;
    }
    if (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) return VTL_ACCESS_DENIED;
    if (info.nNumberOfLinks > 1) return VTL_LINKED;
    return VTL_OK;
}

// Opens the name itself for its attributes only: no access rights are
// asked for, so no share mode refuses it, and a link is not followed.
HANDLE open_attributes(const std::wstring& path) {
    return CreateFileW(path.c_str(), 0, SHARE_ALL, nullptr, OPEN_EXISTING,
                       FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
}

class Win32File final : public File {
  public:
    Win32File(HANDLE handle, std::wstring path) : handle_(handle), path_(std::move(path)) {
        FILE_BASIC_INFO basic;
        sparse_ = GetFileInformationByHandleEx(handle_, FileBasicInfo, &basic, sizeof basic) &&
                  (basic.FileAttributes & FILE_ATTRIBUTE_SPARSE_FILE);
        LARGE_INTEGER s;
        if (GetFileSizeEx(handle_, &s)) end_hint_ = static_cast<uint64_t>(s.QuadPart);
    }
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
        keep_hole_before(offset);
        const auto* in = static_cast<const unsigned char*>(buffer);
        size_t done = 0;
        while (done < n) {
            const DWORD want = static_cast<DWORD>(n - done < MAX_CHUNK ? n - done : MAX_CHUNK);
            OVERLAPPED o = at_offset(offset + done);
            DWORD written = 0;
            if (!WriteFile(handle_, in + done, want, &written, &o)) return last_status();
            // A write that makes no progress would loop for ever; the device
            // took nothing, which is what a full one does.
            if (written == 0) return VTL_DISK_FULL;
            done += written;
        }
        end_hint_ = std::max(end_hint_, offset + n);
        return VTL_OK;
    }

    vtl_status sync() override { return FlushFileBuffers(handle_) ? VTL_OK : last_status(); }

    vtl_status truncate(uint64_t size) override {
        // One call that leaves the file pointer alone, unlike
        // SetFilePointerEx followed by SetEndOfFile.
        if (size > static_cast<uint64_t>(INT64_MAX)) return VTL_BAD_ARGUMENT;
        keep_hole_before(size);
        FILE_END_OF_FILE_INFO info{};
        info.EndOfFile.QuadPart = static_cast<LONGLONG>(size);
        if (!SetFileInformationByHandle(handle_, FileEndOfFileInfo, &info, sizeof info))
            return last_status();
        end_hint_ = size;
        return VTL_OK;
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

    vtl_status next_data(uint64_t offset, uint64_t* data, uint64_t* hole) override {
        uint64_t end = 0;
        const vtl_status status = size(&end);
        if (status != VTL_OK) return status;
        if (offset >= end) {
            *data = *hole = end;
            return VTL_OK;
        }
        // The first allocated range at or after `offset`; a file that is not
        // sparse is one range, all of it.  ERROR_MORE_DATA says that more
        // ranges follow the one returned.
        FILE_ALLOCATED_RANGE_BUFFER query{};
        query.FileOffset.QuadPart = static_cast<LONGLONG>(offset);
        query.Length.QuadPart = static_cast<LONGLONG>(end - offset);
        FILE_ALLOCATED_RANGE_BUFFER range{};
        DWORD got = 0;
        if (DeviceIoControl(handle_, FSCTL_QUERY_ALLOCATED_RANGES, &query, sizeof query, &range,
                            sizeof range, &got, nullptr) ||
            GetLastError() == ERROR_MORE_DATA) {
            if (got < sizeof range) {
                *data = *hole = end;
                return VTL_OK;
            }
            const uint64_t start = static_cast<uint64_t>(range.FileOffset.QuadPart);
            const uint64_t stop = start + static_cast<uint64_t>(range.Length.QuadPart);
            if (stop > offset && start < end) {
                *data = std::max(start, offset);
                *hole = std::min(stop, end);
                return VTL_OK;
            }
            return File::next_data(offset, data, hole);  // an answer that makes no sense
        }
        // A system or volume that cannot tell holes from data (wine, FAT):
        // all of it is data.
        const DWORD error = GetLastError();
        if (error == ERROR_INVALID_FUNCTION || error == ERROR_NOT_SUPPORTED ||
            error == ERROR_INVALID_PARAMETER) {
            return File::next_data(offset, data, hole);
        }
        return status_from_error(error);
    }

  private:
    // Makes the file sparse, once, before a write or a growth leaves a gap
    // of SPARSE_GAP or more past its end.  `end_hint_` is the end as this
    // handle last made or saw it; only a gap past it asks for the real size.
    // A volume without sparse files (FAT32, exFAT) refuses, and the gap is
    // then filled as before.
    void keep_hole_before(uint64_t offset) {
        if (sparse_ || offset < end_hint_ || offset - end_hint_ < SPARSE_GAP) return;
        LARGE_INTEGER s;
        if (!GetFileSizeEx(handle_, &s)) return;
        end_hint_ = static_cast<uint64_t>(s.QuadPart);
        if (offset < end_hint_ || offset - end_hint_ < SPARSE_GAP) return;
        sparse_ = true;
        DWORD unused = 0;
        DeviceIoControl(handle_, FSCTL_SET_SPARSE, nullptr, 0, nullptr, 0, &unused, nullptr);
    }

    HANDLE handle_;
    std::wstring path_;
    bool sparse_ = false;
    uint64_t end_hint_ = 0;
};

// What a file being removed is named while the system has no POSIX
// deletion: the name, this mark, then the process, a counter and the clock,
// which tell removals apart.
constexpr wchar_t REMOVED_MARK[] = L".removed-";

std::wstring doomed_name(const std::wstring& name) {
    static std::atomic<uint32_t> counter{0};
    return name + REMOVED_MARK + std::to_wstring(GetCurrentProcessId()) + L"-" +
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
        // holds the new name.  (MOVEFILE_WRITE_THROUGH is documented for a
        // move done as a copy and a deletion, across volumes; within one it
        // asks for nothing more, and FORMAT.md says what NTFS promises.)
        if (retrying_sharing([&] {
                return MoveFileExW(old_path.c_str(), new_path.c_str(), MOVEFILE_WRITE_THROUGH) != 0;
            })) {
            return VTL_OK;
        }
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
        const vtl_status status = remove_name(wide);
        if (status == VTL_OK) finish_removals(wide);
        return status;
    }

    // Windows documents no call that makes a name durable.  The folder's
    // own handle is flushed (FlushFileBuffers, which NTFS carries out on a
    // folder by committing its log, where every creation, move and removal
    // of a name is recorded in order); a folder or file system that refuses
    // (no write access to the folder, FAT32, exFAT) leaves the names to the
    // file system's own schedule, as FORMAT.md says.  Only an I/O error, or
    // a folder that is gone, is a failure.
    vtl_status sync_dir(const std::string& name) override {
        std::wstring path;
        if (!full_path(name, &path)) return VTL_BAD_ARGUMENT;
        const std::wstring leaf = leaf_of(path);
        std::wstring folder = path.substr(0, path.size() - leaf.size());
        // The folder without its last separator, but a root keeps it: "C:"
        // alone names the working folder of drive C:, "\\?\C:" the volume.
        if (folder.size() > 1 && (folder.back() == L'\\' || folder.back() == L'/') &&
            folder[folder.size() - 2] != L':') {
            folder.pop_back();
        }
        if (folder.empty()) folder = L".";
        OwnedHandle handle;
        retrying_sharing([&] {
            handle.reset(CreateFileW(folder.c_str(), GENERIC_READ | GENERIC_WRITE, SHARE_ALL,
                                     nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr));
            return handle.valid();
        });
        if (!handle.valid()) return unflushable(GetLastError());
        return FlushFileBuffers(handle.get()) ? VTL_OK : unflushable(GetLastError());
    }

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
        OwnedHandle handle;
        retrying_sharing([&] {
            handle.reset(CreateFileW(path.c_str(), access, SHARE_ALL, nullptr, disposition,
                                     FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT,
                                     nullptr));
            return handle.valid();
        });
        if (!handle.valid()) {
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
        bool reopen = false;
        vtl_status status = check_opened(handle.get(), &reopen);
        if (status == VTL_OK && reopen) status = reopen_served(path, access, &handle);
        if (status != VTL_OK) return status;
        auto opened = std::make_unique<Win32File>(handle.get(), std::move(path));
        handle.release();
        *file = std::move(opened);
        return VTL_OK;
    }

    // Opens a file that is a reparse point of no other name again, through
    // its filter, and keeps that handle only while it reaches the file that
    // was opened first: a link put in the name between the two opens is
    // refused, not followed.
    static vtl_status reopen_served(const std::wstring& path, DWORD access, OwnedHandle* handle) {
        OwnedHandle served;
        retrying_sharing([&] {
            served.reset(CreateFileW(path.c_str(), access, SHARE_ALL, nullptr, OPEN_EXISTING,
                                     FILE_ATTRIBUTE_NORMAL, nullptr));
            return served.valid();
        });
        if (!served.valid()) return last_status();
        FileIdentity first;
        FileIdentity second;
        if (!identify_handle(handle->get(), &first) || !identify_handle(served.get(), &second))
            return last_status();
        if (first != second) return VTL_LINKED;
        bool again = false;
        const vtl_status status = check_opened(served.get(), &again);
        if (status != VTL_OK) return status;
        handle->reset(served.release());
        return VTL_OK;
    }

    // Removes the name (a link itself, never its target).  The file is
    // opened for deletion when its handle closes, so that no end of this
    // process (a kill included) leaves the removal half done: the system
    // closes the handle and deletes the file whatever happens.  The name
    // itself must go at once, not when some other program's handle closes
    // (it would meanwhile refuse or reach the doomed file): POSIX semantics
    // free it where the system has them (NTFS since Windows 10 1709);
    // elsewhere the file first moves to a name of its own beside it.
    static vtl_status remove_name(const std::wstring& path) {
        const DWORD attributes = GetFileAttributesW(path.c_str());
        if (attributes == INVALID_FILE_ATTRIBUTES) return gone_or_status(GetLastError());
        if ((attributes & FILE_ATTRIBUTE_DIRECTORY) &&
            !(attributes & FILE_ATTRIBUTE_REPARSE_POINT)) {
            // A folder is not the engine's to remove; the system says why.
            return DeleteFileW(path.c_str()) ? VTL_OK : gone_or_status(GetLastError());
        }
        // What the rename below needs is made first: nothing fails between
        // the open and the close but the system's calls.
        const std::wstring doomed = doomed_name(leaf_of(path));
        const size_t bytes = doomed.size() * sizeof(wchar_t);
        const DWORD rename_size = static_cast<DWORD>(sizeof(FILE_RENAME_INFO) + bytes);
        std::unique_ptr<unsigned char[]> buffer(new unsigned char[rename_size]());
        auto* rename = reinterpret_cast<FILE_RENAME_INFO*>(buffer.get());
        rename->ReplaceIfExists = FALSE;
        rename->RootDirectory = nullptr;
        rename->FileNameLength = static_cast<DWORD>(bytes);
        std::copy(doomed.begin(), doomed.end(), rename->FileName);

        OwnedHandle handle;
        retrying_sharing([&] {
            handle.reset(CreateFileW(path.c_str(), DELETE, SHARE_ALL, nullptr, OPEN_EXISTING,
                                     FILE_FLAG_DELETE_ON_CLOSE | FILE_FLAG_OPEN_REPARSE_POINT |
                                         FILE_FLAG_BACKUP_SEMANTICS,
                                     nullptr));
            return handle.valid();
        });
        if (!handle.valid()) return gone_or_status(GetLastError());
        FILE_DISPOSITION_INFO_EX posix{};
        posix.Flags = FILE_DISPOSITION_FLAG_DELETE | FILE_DISPOSITION_FLAG_POSIX_SEMANTICS;
        if (!SetFileInformationByHandle(handle.get(), FILE_DISPOSITION_INFO_EX_CLASS, &posix,
                                        sizeof posix)) {
            // A plain name and no root folder rename the file within its own
            // folder.  Should that fail, the deletion still happens, the name
            // lingering while another program holds the file.
            retrying_sharing([&] {
                return SetFileInformationByHandle(handle.get(), FileRenameInfo, rename,
                                                  rename_size) != 0;
            });
        }
        return VTL_OK;
    }

    // Deletes what an earlier removal of `path` may have left under a name of
    // its own (a power loss after its move, or a version of the engine that
    // moved and deleted in two steps).  Only names of that exact form go.
    static void finish_removals(const std::wstring& path) {
        try {
            finish_removals_of(path);
        } catch (const std::bad_alloc&) {
            // What is left waits for the next removal of the name.
        }
    }

    static void finish_removals_of(const std::wstring& path) {
        WIN32_FIND_DATAW found;
        const std::wstring pattern = path + REMOVED_MARK + L"*";
        const std::wstring folder = path.substr(0, path.size() - leaf_of(path).size());
        const std::wstring prefix = leaf_of(path) + REMOVED_MARK;
        struct Search {
            HANDLE handle;
            ~Search() {
                if (handle != INVALID_HANDLE_VALUE) FindClose(handle);
            }
        } search{FindFirstFileExW(pattern.c_str(), FindExInfoBasic, &found, FindExSearchNameMatch,
                                  nullptr, 0)};
        if (search.handle == INVALID_HANDLE_VALUE) return;
        do {
            const std::wstring leaf = found.cFileName;
            if (!(found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) &&
                leaf.compare(0, prefix.size(), prefix) == 0 &&
                is_removal_tag(leaf, prefix.size())) {
                DeleteFileW((folder + leaf).c_str());
            }
        } while (FindNextFileW(search.handle, &found));
    }

    // Whether `leaf` past `from` is the tail doomed_name gives: three runs
    // of digits joined by dashes.
    static bool is_removal_tag(const std::wstring& leaf, size_t from) {
        int runs = 0;
        size_t digits = 0;
        for (size_t i = from; i < leaf.size(); ++i) {
            if (leaf[i] >= L'0' && leaf[i] <= L'9') {
                ++digits;
            } else if (leaf[i] == L'-' && digits > 0 && runs < 2) {
                ++runs;
                digits = 0;
            } else {
                return false;
            }
        }
        return runs == 2 && digits > 0;
    }

    static std::wstring leaf_of(const std::wstring& path) {
        const size_t cut = path.find_last_of(L"\\/:");
        return cut == std::wstring::npos ? path : path.substr(cut + 1);
    }

    // What a folder that could not be flushed means: gone, failing, or
    // nothing (it cannot be flushed here).
    static vtl_status unflushable(DWORD error) {
        switch (error) {
            case ERROR_FILE_NOT_FOUND:
            case ERROR_PATH_NOT_FOUND:
                return VTL_FOLDER_GONE;
            case ERROR_ACCESS_DENIED:
            case ERROR_SHARING_VIOLATION:
            case ERROR_INVALID_FUNCTION:
            case ERROR_INVALID_PARAMETER:
            case ERROR_NOT_SUPPORTED:
            case ERROR_WRITE_PROTECT:
                return VTL_OK;
            default:
                return status_from_error(error);
        }
    }

    static vtl_status gone_or_status(DWORD error) {
        return error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND
                   ? VTL_OK
                   : status_from_error(error);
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
