// The C interface: checks handles, selectors, record types and pointers,
// and turns every exception into a status so none crosses the boundary.
#include <new>

#include "database.h"
#include "dictionary.h"
#include "registry.h"
#include "status_table.h"
#include "vtl.h"

namespace {

template <class Operation>
vtl_status guarded(Operation&& operation) noexcept {
    try {
        return operation();
    } catch (const std::bad_alloc&) {
        return VTL_NO_MEMORY;
    } catch (...) {
        return VTL_INTERNAL;
    }
}

// The database of a record operation on `type`.
vtl_status typed_database(int32_t type, vtl_task task, int32_t db, vtl::Database** database) {
    const vtl_status status = vtl::open_database(task, db, database);
    if (status != VTL_OK) return status;
    return type == SIMPLE_RECORD ? VTL_OK : VTL_BAD_RECORD_TYPE;
}

// The walk of a live task whose database the selector names, or null: the
// per-record entry points' fast paths start here.  Anything else (a null,
// stale or foreign handle, another selector, no database open) takes the
// full checks, which give each case its status.
vtl::TaskSlot* fast_slot(vtl_task task, int32_t db) {
    vtl::TaskSlot* t = vtl::task_slot(task);
    return t != nullptr && db == VTL_OPEN_DB ? t : nullptr;
}
vtl::Walk* task_walk(vtl_task task, int32_t db) {
    vtl::TaskSlot* t = fast_slot(task, db);
    return t != nullptr ? &t->walk : nullptr;
}

// `operation` on the open database that the task and selector name, after
// the full checks.
template <class Operation>
vtl_status on_database(vtl_task task, int32_t db, Operation&& operation) noexcept {
    return guarded([&] {
        vtl::Database* d = nullptr;
        const vtl_status status = vtl::open_database(task, db, &d);
        return status != VTL_OK ? status : operation(*d);
    });
}

// The same for a record operation on `type`.
template <class Operation>
vtl_status on_typed_database(int32_t type, vtl_task task, int32_t db,
                             Operation&& operation) noexcept {
    return guarded([&] {
        vtl::Database* d = nullptr;
        const vtl_status status = typed_database(type, task, db, &d);
        return status != VTL_OK ? status : operation(*d);
    });
}

// The walk's entry points, one pair per order: a start, and a step that
// stays on the walk's page when it can.
template <vtl::WalkOrder ORDER>
vtl_status start_walk(int32_t type, vtl_task task, int32_t db) noexcept {
    return on_typed_database(type, task, db,
                             [](vtl::Database& d) { return vtl::walk_start(d, ORDER); });
}
template <vtl::WalkOrder ORDER>
vtl_status step_walk(vtl_task task, int32_t db) noexcept {
    vtl::Walk* w = task_walk(task, db);
    if (w != nullptr && vtl::walk_step_on_page(*w, ORDER)) return VTL_OK;
    return on_database(task, db, [](vtl::Database& d) { return vtl::walk_step(d, ORDER); });
}

// Out of line, so that the fast path of vtl_rec_delete saves no registers:
// the first delete on a page may allocate and calls into the pager.
[[gnu::noinline]] vtl_status delete_with_checks(vtl_task task, int32_t db) noexcept {
    return on_database(task, db, [](vtl::Database& d) { return vtl::rec_delete(d); });
}

}  // namespace

extern "C" {

VTL_API vtl_status vtl_tfs_init(const char* location, const char* options, vtl_tfs* tfs,
                                int32_t configuration) {
    return guarded([&] { return vtl::tfs_init(location, options, tfs, configuration); });
}

VTL_API vtl_status vtl_tfs_term(vtl_tfs tfs) {
    return guarded([&] { return vtl::tfs_term(tfs); });
}

VTL_API vtl_status vtl_task_open(vtl_task* task) {
    return guarded([&] { return vtl::task_open(task); });
}

VTL_API vtl_status vtl_task_close(vtl_task task) {
    return guarded([&] { return vtl::task_close(task); });
}

VTL_API vtl_status vtl_db_open(const char* name, const char* mode, const void* dictionary,
                               int32_t dictionary_length, vtl_task task) {
    return guarded(
        [&] { return vtl::database_open(name, mode, dictionary, dictionary_length, task); });
}

VTL_API vtl_status vtl_db_initialize(vtl_task task, int32_t db) {
    return on_database(task, db, [](vtl::Database& d) { return vtl::db_initialize(d); });
}

VTL_API vtl_status vtl_db_close(vtl_task task) {
    return guarded([&] { return vtl::database_close(task); });
}

VTL_API vtl_status vtl_db_check(vtl_task task, int32_t db) {
    return on_database(task, db, [](vtl::Database& d) { return vtl::db_check(d); });
}

VTL_API vtl_status vtl_rec_create(int32_t record_type, const void* buffer, vtl_task task,
                                  int32_t db) {
    // An insert page is pinned only while a database is open.
    vtl::TaskSlot* t = fast_slot(task, db);
    if (t != nullptr && record_type == SIMPLE_RECORD && buffer != nullptr &&
        t->insert.data != nullptr && vtl::create_on_insert_page(t->insert, *t->db, buffer)) {
        return VTL_OK;
    }
    return on_typed_database(record_type, task, db, [&](vtl::Database& d) {
        return buffer != nullptr ? vtl::rec_create_fast(d, buffer) : VTL_BAD_ARGUMENT;
    });
}

VTL_API vtl_status vtl_rec_read(void* buffer, vtl_task task, int32_t db) {
    vtl::Walk* w = task_walk(task, db);
    if (w != nullptr && buffer != nullptr && vtl::read_current(*w, buffer)) return VTL_OK;
    return on_database(task, db, [&](vtl::Database& d) {
        return buffer != nullptr ? vtl::rec_read(d, buffer) : VTL_BAD_ARGUMENT;
    });
}

VTL_API vtl_status vtl_rec_write(const void* buffer, vtl_task task, int32_t db) {
    vtl::Walk* w = task_walk(task, db);
    if (w != nullptr && buffer != nullptr && vtl::write_current_on_dirty_page(*w, buffer)) {
        return VTL_OK;
    }
    return on_database(task, db, [&](vtl::Database& d) {
        return buffer != nullptr ? vtl::rec_write(d, buffer) : VTL_BAD_ARGUMENT;
    });
}

VTL_API vtl_status vtl_rec_delete(vtl_task task, int32_t db) {
    // A current record exists only while a database is open.
    vtl::TaskSlot* t = fast_slot(task, db);
    if (t != nullptr && t->walk.record != nullptr &&
        vtl::delete_current_on_freed_page(t->walk, *t->db)) {
        return VTL_OK;
    }
    return delete_with_checks(task, db);
}

VTL_API vtl_status vtl_rec_first(int32_t record_type, vtl_task task, int32_t db) {
    return start_walk<vtl::WalkOrder::FIRST_NEXT>(record_type, task, db);
}

VTL_API vtl_status vtl_rec_next(vtl_task task, int32_t db) {
    return step_walk<vtl::WalkOrder::FIRST_NEXT>(task, db);
}

VTL_API vtl_status vtl_rec_begin(int32_t record_type, vtl_task task, int32_t db) {
    return start_walk<vtl::WalkOrder::BEGIN_ADVANCE>(record_type, task, db);
}

VTL_API vtl_status vtl_rec_advance(vtl_task task, int32_t db) {
    return step_walk<vtl::WalkOrder::BEGIN_ADVANCE>(task, db);
}

VTL_API const char* vtl_status_label(vtl_status status) {
    return vtl::status_label(status);
}

VTL_API const char* vtl_status_detail(vtl_status status) {
    return vtl::status_detail(status);
}

VTL_API vtl_status vtl_db_commit(vtl_task task, int32_t db) {
    return on_database(task, db, [](vtl::Database& d) { return vtl::db_commit(d); });
}

}  // extern "C"

extern "C" VTL_API vtl_status vtl_dictionary_image(const char* name, void* image,
                                                   int32_t capacity) {
    return guarded([&] { return vtl::build_dictionary_image(name, image, capacity); });
}
