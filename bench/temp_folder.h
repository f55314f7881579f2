// A private folder for one run's store, and the size of what is in it.
#ifndef BENCH_TEMP_FOLDER_H
#define BENCH_TEMP_FOLDER_H

#include <cstddef>
#include <cstdint>

// Creates a new, empty folder under `root` and writes its path to `path`.
bool make_temp_folder(const char* root, char* path, size_t path_size);

// Removes the folder and everything in it; false when something stayed.
bool remove_temp_folder(const char* path);

// Sum of the sizes of the regular files directly in the folder, each file's
// size or the bytes it holds on disk, whichever is less.
uint64_t folder_file_bytes(const char* path);

// Writes `bytes` bytes to a new file `name` in the folder, in 64 KiB writes,
// syncs it once, closes and removes it; the nanoseconds that took, or 0 on
// failure.
uint64_t time_write_and_sync(const char* folder, const char* name, uint64_t bytes);

#endif  // BENCH_TEMP_FOLDER_H
