/*
 * Gives a benchmark run a scratch directory, measures what a store left in it, and times a plain
 * sequential write with one sync for comparison. The functions share no state: the path that
 * make_temp_folder fills in is what the others can be given. Failures show only in the return
 * value.
 */
#include "temp_folder.h"

#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <system_error>
#include <vector>

#include "clock.h"

bool make_temp_folder(const char* root, char* path, size_t path_size) {
    int length = std::snprintf(path, path_size, "%s/lumo71-bench-XXXXXX", root);
    // snprintf returns the length it needed, so a result equal to path_size already means a cut
    // name.
    if (length < 0 || static_cast<size_t>(length) >= path_size) return false;
    return mkdtemp(path) != nullptr;
}

bool remove_temp_folder(const char* path) {
    std::error_code error;
    std::filesystem::remove_all(path, error);
    return !error;
}

uint64_t folder_file_bytes(const char* path) {
    std::error_code error;
    uint64_t total = 0;
    for (std::filesystem::directory_iterator entry(path, error), end; !error && entry != end;
         entry.increment(error)) {
        // Kept apart from error, so an unreadable entry is skipped without ending the walk.
        std::error_code size_error;
        if (!entry->is_regular_file(size_error)) continue;
        uintmax_t size = entry->file_size(size_error);
        if (size_error) continue;
        // A file with holes (a map set to its full size up front, as LMDB's
        // writable map is) counts the bytes it holds.
        struct stat st;
        if (::stat(entry->path().c_str(), &st) == 0) {
            // st_blocks counts 512-byte units: a 1 MiB file with 8 blocks counts as 4,096 bytes.
            uintmax_t held = static_cast<uintmax_t>(st.st_blocks) * 512;
            if (held < size) size = held;
        }
        total += size;
    }
    return total;
}

uint64_t time_write_and_sync(const char* folder, const char* name, uint64_t bytes) {
    char path[4096];
    int length = std::snprintf(path, sizeof path, "%s/%s", folder, name);
    if (length < 0 || static_cast<size_t>(length) >= sizeof path) return 0;
    std::vector<unsigned char> chunk(64 * 1024, 0x5A);
    uint64_t start = now_ns();
    int fd = ::open(path, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0) return 0;
    bool ok = true;
    for (uint64_t done = 0; ok && done < bytes;) {
        size_t n = bytes - done < chunk.size() ? static_cast<size_t>(bytes - done) : chunk.size();
        ssize_t written = ::write(fd, chunk.data(), n);
        ok = written > 0;
        if (ok) done += static_cast<uint64_t>(written);
    }
    ok = ok && ::fdatasync(fd) == 0;
    // close stands left of the && so that it runs after a failed write too.
    ok = ::close(fd) == 0 && ok;
    // Taken before the unlink, so the removal is not timed.
    uint64_t elapsed = now_ns() - start;
    ::unlink(path);
    return ok ? elapsed : 0;
}
