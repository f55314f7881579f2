// Hooks for the engine's own tests and tools: never called by the program.
// Tests link the static core library (target vtl_core) to reach them.
#pragma once

#include <cstddef>
#include <cstdint>

#include "file.h"

namespace vtl {

// Databases opened from now on reach the disk through `fs`; null puts the
// operating system's file system back.  `fs` must outlive those databases.
void use_file_system(FileSystem* fs);

// The page cache budget, in bytes, of databases opened from now on; 0 puts
// the default back.  Small budgets force eviction in tests.
void set_page_cache_budget(size_t bytes);

// The log's length past which a commit checkpoints it, for databases
// opened from now on, in place of 32 MiB (twice the file still counts when
// that is more); 0 puts the default back.  Small ones checkpoint small
// logs in tests.
void set_log_checkpoint_bytes(uint64_t bytes);

// The frames a log may hold, commit records included, for databases opened
// from now on, in place of MAX_LOG_FRAMES (a larger value counts as that);
// 0 puts the default back.  A commit whose frames would pass it is
// VTL_DB_FULL, and an open refuses a log whose frames count up to it and
// whose next frame, the first past it, checks.
void set_log_frame_limit(uint64_t frames);

}  // namespace vtl
