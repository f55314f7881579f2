/*
 * Asks the operating system for a file's allocated size, through a handle on Windows and stat
 * elsewhere.
 */
#include "allocated_bytes.h"

#if defined(_WIN32)
#include <windows.h>
#else
#include <sys/stat.h>
#endif

long long allocated_bytes(const std::string& path) {
#if defined(_WIN32)
    // Full sharing lets the file be measured while others have it open for reading, writing or
    // deletion.
    const HANDLE file = CreateFileA(path.c_str(), FILE_READ_ATTRIBUTES,
                                    FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                    OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (file == INVALID_HANDLE_VALUE) return -1;
    FILE_STANDARD_INFO info;
    const bool known = GetFileInformationByHandleEx(file, FileStandardInfo, &info, sizeof info);
    CloseHandle(file);
    return known ? static_cast<long long>(info.AllocationSize.QuadPart) : -1;
#else
    struct stat st;
    if (::stat(path.c_str(), &st) != 0) return -1;
    // On Linux st_blocks counts 512-byte units: 8 give 4096.
    return static_cast<long long>(st.st_blocks) * 512;
#endif
}
