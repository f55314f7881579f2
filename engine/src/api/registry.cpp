/*
 * Hands out handles for the one TFS and its tasks, and opens and closes each task's database. The
 * state changes here run under the registry's mutex through `locked`; calls on a task go through
 * `on_task_locked`, which first turns the handle into its slot. The order is tfs_init, task_open,
 * database_open, but the closes may be skipped: task_close closes the task's database and tfs_term
 * the tasks that remain. An open database stands both in its slot and in the registry's open
 * files, and the two must change together.
 */
#include "registry.h"

#include <cstring>

#include "names.h"
#include "testing_hooks.h"

namespace vtl {
namespace {

// Closes the slot's database, if any, and forgets its file.  Caller holds
// the mutex.
vtl_status close_database_locked(Registry& r, TaskSlot& t) {
    if (!t.db) return VTL_OK;
    const vtl_status status = db_close(*t.db);
    // Must come before the reset, since the entry is found by the database's address. The slot is
    // emptied even when db_close fails, so the returned status is the one report of that failure.
    std::erase_if(r.open_files, [&](const auto& entry) { return entry.second == t.db.get(); });
    t.db.reset();
    t.walk = Walk{};
    t.insert = InsertPoint{};
    return status;
}

vtl_status close_task_locked(Registry& r, TaskSlot& t) {
    const vtl_status status = close_database_locked(r, t);
    // The token goes last, once the slot holds no database. From here the old handle no longer
    // matches and task_open may reuse the slot, whatever the close returned.
    t.token.store(0, std::memory_order_release);
    return status;
}

// `operation(registry)` under the registry's mutex.
template <class Operation>
auto locked(Operation&& operation) {
    Registry& r = registry();
    std::lock_guard lock(r.mutex);
    return operation(r);
}

// `operation(registry, slot)` on a live task's slot under the mutex;
// VTL_BAD_HANDLE for a null, closed or foreign handle.
template <class Operation>
vtl_status on_task_locked(vtl_task task, Operation&& operation) {
    return locked([&](Registry& r) {
        // Looked up with the mutex held, so that no other thread can close the task between the
        // check and the operation.
        TaskSlot* t = task_slot(task);
        return t != nullptr ? operation(r, *t) : VTL_BAD_HANDLE;
    });
}

vtl_status open_database_locked(Registry& r, TaskSlot& t, const char* name, const char* mode,
                                const void* dictionary, int32_t dictionary_length) {
    if (t.db) return VTL_DB_ALREADY_OPEN;
    if (name == nullptr || mode == nullptr || dictionary == nullptr) return VTL_BAD_ARGUMENT;
    // A name that is too long comes out as MAX_NAME_LENGTH + 1 bytes, which is enough to refuse it
    // below without reading the rest.
    const std::string database_name(name, strnlen(name, MAX_NAME_LENGTH + 1));
    if (database_name.size() > MAX_NAME_LENGTH || !is_plain_name(database_name)) {
        return VTL_BAD_NAME;
    }
    if (std::strcmp(mode, "x") != 0) return VTL_BAD_MODE;

    Dictionary parsed;
    vtl_status status = parse_dictionary(dictionary, dictionary_length, &parsed);
    if (status != VTL_OK) return status;
    if (parsed.file_name != file_name_of(database_name)) return VTL_BAD_DICTIONARY;

    // The session's folder is the working directory now, whatever it
    // becomes later.
    FileSystem& fs = r.file_system != nullptr ? *r.file_system : os_file_system();
    std::unique_ptr<FileSystem> folder;
    status = fs.bind_folder(&folder);
    if (status != VTL_OK) return status;
    // Another task of this process has the file, by this name or another:
    // refuse before touching it.
    FileIdentity id;
    bool found = false;
    status = folder->identify(parsed.file_name, &id, &found);
    if (status != VTL_OK) return status;
    if (found && r.open_files.count(id) != 0) return VTL_LOCKED;
    auto db = std::make_unique<Database>(t.walk, t.insert, std::move(parsed));
    PagerLimits limits;
    if (r.cache_budget != 0) limits.cache_budget = r.cache_budget;
    if (r.checkpoint_bytes != 0) limits.checkpoint_bytes = r.checkpoint_bytes;
    if (r.log_frame_limit != 0) limits.log_frame_limit = r.log_frame_limit;
    status = db_open(*db, *folder, limits);
    // Asked again after the open, because a file that was not found above got no identity there.
    if (status == VTL_OK) status = db_identify_file(*db, &id);
    if (status != VTL_OK) return status;
    // Entered while `db` still owns the database, as the move below leaves it null. The returns
    // above leave the slot without a database, so the task can try again.
    r.open_files.emplace(id, db.get());
    t.db = std::move(db);
    return VTL_OK;
}

}  // namespace

Registry the_registry;

void use_file_system(FileSystem* fs) {
    locked([&](Registry& r) { r.file_system = fs; });
}

void set_page_cache_budget(size_t bytes) {
    locked([&](Registry& r) { r.cache_budget = bytes; });
}

void set_log_checkpoint_bytes(uint64_t bytes) {
    locked([&](Registry& r) { r.checkpoint_bytes = bytes; });
}

void set_log_frame_limit(uint64_t frames) {
    locked([&](Registry& r) { r.log_frame_limit = frames; });
}

vtl_status tfs_init(const char* location, const char* options, vtl_tfs* tfs,
                    int32_t configuration) {
    if (tfs == nullptr || location != nullptr || options != nullptr) return VTL_BAD_ARGUMENT;
    if (configuration != VTL_TFS_STANDALONE) return VTL_BAD_CONFIG;
    return locked([&](Registry& r) {
        if (r.tfs_token != 0) return VTL_TFS_RUNNING;
        // The first generation is 1, which gives the token 1 << 12 | 0 | 1 = 4097. The kind bits
        // keep the token from being 0, the mark of a stopped TFS, even when the generation wraps
        // to 0.
        r.tfs_generation = (r.tfs_generation + 1) & GENERATION_MASK;
        r.tfs_token = make_token(KIND_TFS, 0, r.tfs_generation);
        *tfs = reinterpret_cast<vtl_tfs>(static_cast<uintptr_t>(r.tfs_token));
        return VTL_OK;
    });
}

vtl_status tfs_term(vtl_tfs tfs) {
    return locked([&](Registry& r) {
        if (r.tfs_token == 0 || reinterpret_cast<uintptr_t>(tfs) != r.tfs_token) {
            return VTL_BAD_HANDLE;
        }
        // Tasks still open go with the TFS, their databases committed.
        vtl_status first_failure = VTL_OK;
        for (TaskSlot& t : r.tasks) {
            if (t.token.load(std::memory_order_relaxed) == 0) continue;
            const vtl_status status = close_task_locked(r, t);
            if (first_failure == VTL_OK) first_failure = status;
        }
        r.tfs_token = 0;
        // The page cache memory kept for a next session goes with the TFS.
        release_spare_cache_memory();
        return first_failure;
    });
}

vtl_status task_open(vtl_task* task) {
    if (task == nullptr) return VTL_BAD_ARGUMENT;
    return locked([&](Registry& r) {
        if (r.tfs_token == 0) return VTL_NO_TFS;
        for (uint32_t slot = 0; slot < MAX_TASKS; ++slot) {
            TaskSlot& t = r.tasks[slot];
            // Relaxed is enough here: tokens change under the mutex, which is held.
            if (t.token.load(std::memory_order_relaxed) != 0) continue;
            t.generation = (t.generation + 1) & GENERATION_MASK;
            const uint32_t token = make_token(KIND_TASK, slot, t.generation);
            // For slot 3 at generation 1 the handle is 4096 + 12 + 2 = 4110 and the slot keeps
            // 4102, the same value with its slot field set to 1. The release store pairs with the
            // acquire load in task_slot.
            t.token.store(static_cast<uint32_t>(slot_check(token)), std::memory_order_release);
            *task = reinterpret_cast<vtl_task>(static_cast<uintptr_t>(token));
            return VTL_OK;
        }
        return VTL_TOO_MANY_TASKS;
    });
}

vtl_status task_close(vtl_task task) {
    return on_task_locked(task, close_task_locked);
}

vtl_status database_open(const char* name, const char* mode, const void* dictionary,
                         int32_t dictionary_length, vtl_task task) {
    return on_task_locked(task, [&](Registry& r, TaskSlot& t) {
        return open_database_locked(r, t, name, mode, dictionary, dictionary_length);
    });
}

vtl_status database_close(vtl_task task) {
    return on_task_locked(task, close_database_locked);
}

}  // namespace vtl
