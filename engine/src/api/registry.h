// The TFS, the task table and the handle tokens, and the files that
// databases of this process hold open.
//
// Handles are tokens, never addresses: kind (2 bits), slot (10 bits) and
// the slot's generation (20 bits), so a null, closed or foreign handle is
// found by one table lookup and a compare.  The registry's mutex guards
// opening and closing; a task's record operations take no lock, so a task
// is used by one thread at a time and is not closed while in use.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "database.h"
#include "vtl.h"

namespace vtl {

constexpr uint32_t MAX_TASKS = 256;
constexpr uintptr_t KIND_TFS = 1;
constexpr uintptr_t KIND_TASK = 2;
constexpr uint32_t KIND_BITS = 2;
constexpr uint32_t SLOT_BITS = 10;
constexpr uint32_t GENERATION_MASK = (uint32_t{1} << (32 - KIND_BITS - SLOT_BITS)) - 1;
static_assert(MAX_TASKS <= (1u << SLOT_BITS));

// A live slot keeps its handle's token with the slot field set to 1 (the
// slot is where the handle leads): never 0, which marks a free slot.  The
// task's walk and the page its creates fill share the token's cache line,
// so a step or a create checks the handle and goes on in one line; one
// task's slot never shares a line with another's, so tasks on two threads
// do not contend.
struct alignas(128) TaskSlot {
    std::atomic<uint32_t> token{0};  // 0: free, else slot_check(token)
    uint32_t generation = 0;
    std::unique_ptr<Database> db;
    // The open database's walk and insert point (Database::walk, insert);
    // reset when it closes, so that with no database open the walk's order
    // is NONE and there is no insert page.
    Walk walk;
    InsertPoint insert;
};
static_assert(offsetof(TaskSlot, insert) + sizeof(uint8_t*) <= 64,
              "a create reads the token, the database and the insert page in one line");

struct Registry {
    std::mutex mutex;
    uint32_t tfs_token = 0;  // 0: not running
    uint32_t tfs_generation = 0;
    // An entry for every slot number that a handle can carry, so that a
    // lookup needs no range check; task_open hands out the first MAX_TASKS.
    TaskSlot tasks[1u << SLOT_BITS];
    // The files that this process's databases have open, by identity, so
    // that the same file reached by another name or folder is refused and
    // a file of the same name in another folder is not.
    std::map<FileIdentity, const Database*> open_files;
    FileSystem* file_system = nullptr;  // null: the operating system's
    size_t cache_budget = 0;            // 0: the default
    uint64_t checkpoint_bytes = 0;      // 0: the default
    uint64_t log_frame_limit = 0;       // 0: the default
};

// The process's one registry.  Its members need no dynamic set-up before
// first use but the set, and no engine call runs before main.
#if defined(__GNUC__) && !defined(_WIN32)
// Hidden: reached without the global offset table on the per-record path.
extern Registry the_registry __attribute__((visibility("hidden")));
#else
extern Registry the_registry;
#endif
inline Registry& registry() {
    return the_registry;
}

inline uint32_t make_token(uintptr_t kind, uint32_t slot, uint32_t generation) {
    return (generation & GENERATION_MASK) << (KIND_BITS + SLOT_BITS) | slot << KIND_BITS |
           static_cast<uint32_t>(kind);
}

constexpr uintptr_t SLOT_FIELD = ((uintptr_t{1} << SLOT_BITS) - 1) << KIND_BITS;

// What a live slot keeps for a handle or token `value`.
inline uintptr_t slot_check(uintptr_t value) {
    return (value & ~SLOT_FIELD) | uintptr_t{1} << KIND_BITS;
}

// The slot of a live task handle, or null.
inline TaskSlot* task_slot(vtl_task task) {
    const uintptr_t value = reinterpret_cast<uintptr_t>(task);
    // The slot's word holds the live token's kind and generation, so one
    // compare checks them all; a value wider than 32 bits never matches,
    // and the set bit keeps any value (null too) from matching a free 0.
    // The slot field scaled to a byte offset in one step: slot * 128.
    static_assert(sizeof(TaskSlot) == 128);
    TaskSlot& t =
        *reinterpret_cast<TaskSlot*>(reinterpret_cast<char*>(registry().tasks) +
                                     (value & SLOT_FIELD) * (sizeof(TaskSlot) >> KIND_BITS));
    return t.token.load(std::memory_order_acquire) == slot_check(value) ? &t : nullptr;
}

// The database a record operation addresses: the task's open one.
inline vtl_status open_database(vtl_task task, int32_t selector, Database** db) {
    TaskSlot* t = task_slot(task);
    if (t == nullptr) return VTL_BAD_HANDLE;
    if (selector != VTL_OPEN_DB) return VTL_BAD_SELECTOR;
    if (!t->db) return VTL_NO_DB;
    *db = t->db.get();
    return VTL_OK;
}

vtl_status tfs_init(const char* location, const char* options, vtl_tfs* tfs, int32_t configuration);
vtl_status tfs_term(vtl_tfs tfs);
vtl_status task_open(vtl_task* task);
vtl_status task_close(vtl_task task);
vtl_status database_open(const char* name, const char* mode, const void* dictionary,
                         int32_t dictionary_length, vtl_task task);
vtl_status database_close(vtl_task task);

}  // namespace vtl
