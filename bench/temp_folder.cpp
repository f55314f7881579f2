#include "temp_folder.h"

#include <stdlib.h>

#include <cstdio>
#include <filesystem>
#include <system_error>

bool make_temp_folder(const char* root, char* path, size_t path_size) {
    int length = std::snprintf(path, path_size, "%s/lumo71-bench-XXXXXX", root);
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
        std::error_code size_error;
        if (!entry->is_regular_file(size_error)) continue;
        uintmax_t size = entry->file_size(size_error);
        if (!size_error) total += size;
    }
    return total;
}
