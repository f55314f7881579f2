/*
 * Turns a status code into two fixed texts, a short label and a sentence of detail. Both public
 * functions go through `find`, which searches one constant table and falls back to a separate row
 * for codes the table lacks, so callers get a text for any value and need no null check. The
 * tables are constant and have static storage, so the functions need no lock or set-up and their
 * pointers stay valid for the whole run.
 */
#include "status_table.h"

#include <cstddef>

namespace vtl {
namespace {

// Rows are filled by position, and label and detail have the same type, so a row with the two
// swapped would still compile. Keep the order code, label, detail.
struct StatusText {
    vtl_status code;
    const char* label;
    const char* detail;
};

// One row per status of vtl.h; the label is the constant's own name.
constexpr StatusText STATUS_TABLE[] = {
    {VTL_OK, "VTL_OK", "The operation succeeded."},
    {VTL_END, "VTL_END", "The walk has no more records of the type."},
    {VTL_NO_TFS, "VTL_NO_TFS", "The TFS is not running."},
    {VTL_TFS_RUNNING, "VTL_TFS_RUNNING", "The TFS is already running."},
    {VTL_BAD_CONFIG, "VTL_BAD_CONFIG", "Only the standalone TFS configuration is supported."},
    {VTL_BAD_HANDLE, "VTL_BAD_HANDLE", "The handle is null, closed or of another kind."},
    {VTL_BAD_ARGUMENT, "VTL_BAD_ARGUMENT", "An argument is a null pointer or out of range."},
    {VTL_BAD_NAME, "VTL_BAD_NAME",
     "The database name is not a plain file name in the database folder."},
    {VTL_BAD_MODE, "VTL_BAD_MODE", "The open mode is not \"x\" (exclusive)."},
    {VTL_BAD_DICTIONARY, "VTL_BAD_DICTIONARY",
     "The dictionary image is malformed or describes a layout the engine does not hold."},
    {VTL_DICTIONARY_LENGTH, "VTL_DICTIONARY_LENGTH",
     "The dictionary length differs from the image's own length."},
    {VTL_DB_ALREADY_OPEN, "VTL_DB_ALREADY_OPEN", "The task has a database open already."},
    {VTL_NO_DB, "VTL_NO_DB", "The task has no database open."},
    {VTL_BAD_SELECTOR, "VTL_BAD_SELECTOR", "The database selector is not VTL_OPEN_DB."},
    {VTL_BAD_RECORD_TYPE, "VTL_BAD_RECORD_TYPE",
     "The dictionary has no record type of that number."},
    {VTL_NO_CURRENT, "VTL_NO_CURRENT",
     "There is no current record: no walk has begun, it has ended, or the record was deleted."},
    {VTL_LOCKED, "VTL_LOCKED", "The database is opened exclusively by another task or process."},
    {VTL_TOO_MANY_TASKS, "VTL_TOO_MANY_TASKS", "The task table is full."},
    {VTL_NO_MEMORY, "VTL_NO_MEMORY", "Memory is exhausted."},
    {VTL_IO_ERROR, "VTL_IO_ERROR", "The device failed a read, write or sync."},
    {VTL_DISK_FULL, "VTL_DISK_FULL", "There is no space left on the device."},
    {VTL_ACCESS_DENIED, "VTL_ACCESS_DENIED",
     "Access to the database file or its folder is denied."},
    {VTL_READ_ONLY, "VTL_READ_ONLY", "The file system is read-only."},
    {VTL_FILE_GONE, "VTL_FILE_GONE", "The database file was removed or replaced while open."},
    {VTL_DAMAGED, "VTL_DAMAGED", "The database file is damaged or not a VTL database file."},
    {VTL_DB_FULL, "VTL_DB_FULL", "The database has reached its largest size."},
    {VTL_INTERNAL, "VTL_INTERNAL", "An internal engine fault occurred."},
    {VTL_LINKED, "VTL_LINKED",
     "The database file or its journal is a symbolic link or has more than one hard link, and "
     "is not opened through it."},
    {VTL_TOO_MANY_FILES, "VTL_TOO_MANY_FILES",
     "The process or the system has no file handle left to open the database with."},
    {VTL_FOLDER_GONE, "VTL_FOLDER_GONE",
     "The database folder (the working directory) no longer exists."},
    {VTL_NOT_A_DATABASE, "VTL_NOT_A_DATABASE",
     "The file of the database's name is not a VTL database file; it was not opened and is left "
     "as it is."},
    {VTL_OTHER_DICTIONARY, "VTL_OTHER_DICTIONARY",
     "The database file was made from another dictionary; it was not opened and is left as it "
     "is."},
    {VTL_FIRST_FORMAT, "VTL_FIRST_FORMAT",
     "The database file is in format 1, the engine's first, which this version does not read; it "
     "was not opened and is left as it is."},
};

// Kept out of STATUS_TABLE, so its code is not compared with anything; the row is reached by
// falling through the search. A status added to vtl.h without a row in the table gets these texts
// too.
constexpr StatusText UNKNOWN = {-1, "VTL_UNKNOWN_STATUS",
                                "The status code is not one of the engine's."};

// Compares row by row, so the order of the table does not matter and codes may have gaps; were a
// code listed twice, its first row would win. The reference returned is to a static row, not to a
// copy.
const StatusText& find(vtl_status status) {
    for (const StatusText& row : STATUS_TABLE) {
        if (row.code == status) return row;
    }
    return UNKNOWN;
}

}  // namespace

// For VTL_LOCKED this gives the text "VTL_LOCKED"; the caller must not free it.
const char* status_label(vtl_status status) {
    return find(status).label;
}
const char* status_detail(vtl_status status) {
    return find(status).detail;
}

}  // namespace vtl
