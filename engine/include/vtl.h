/*
 * vtl.h - the C interface of the VTL embedded database engine.
 *
 * Two shared libraries stand behind this header: the core (vtl: TFS,
 * tasks, databases, records, status texts) and the platform-support
 * library (vtl_platform: the nanosecond clock).  Every operation of the
 * core returns a vtl_status; 0 is success.  A null, closed or foreign
 * handle is a status, never a crash.  No C++ type or exception crosses
 * this interface.
 *
 * A walk is a task's position among the records of one type; the calls
 * that take no record type act on the task's current record.
 *
 * Everything a session changes (creates, writes, deletes, an initialise)
 * is in memory and the file's pages until the next commit, which
 * vtl_db_commit or vtl_db_close makes: a crash before it leaves the file
 * as the last commit left it, a crash after it leaves the new state.
 */
#ifndef VTL_H
#define VTL_H

#include <stdint.h>

#if defined(_WIN32)
#if defined(VTL_BUILDING_CORE)
#define VTL_API __declspec(dllexport)
#else
#define VTL_API __declspec(dllimport)
#endif
#if defined(VTL_BUILDING_PLATFORM)
#define VTL_PLATFORM_API __declspec(dllexport)
#else
#define VTL_PLATFORM_API __declspec(dllimport)
#endif
#elif defined(__GNUC__)
/* A caller reaches the entry points through its global offset table, as
 * dllimport does on Windows, rather than through a PLT stub's extra jump:
 * a walk makes one call per record. */
#if defined(__has_attribute)
#if __has_attribute(noplt)
#define VTL_CALL_ATTRIBUTES __attribute__((visibility("default"), noplt))
#endif
#endif
#ifndef VTL_CALL_ATTRIBUTES
#define VTL_CALL_ATTRIBUTES __attribute__((visibility("default")))
#endif
#define VTL_API VTL_CALL_ATTRIBUTES
#define VTL_PLATFORM_API VTL_CALL_ATTRIBUTES
#else
#define VTL_API
#define VTL_PLATFORM_API
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* Opaque handles.  Their values are tokens that the engine checks on every
 * call; they are never dereferenced by the caller. */
typedef struct vtl_tfs_token* vtl_tfs;
typedef struct vtl_task_token* vtl_task;

/* An engine status: 0 is success, every other value a failure, except
 * VTL_END from the four walk operations. */
typedef int32_t vtl_status;

/* The TFS configuration that runs the engine inside the calling process. */
#define VTL_TFS_STANDALONE 2

/* The database selector: the database that the task has open. */
#define VTL_OPEN_DB (-1)

/* Record type number of the record type `simple`. */
#define SIMPLE_RECORD 10000

/* Statuses.  vtl_status_label() gives each one's name as written here,
 * vtl_status_detail() a sentence. */
#define VTL_OK 0
#define VTL_END 2                /* a walk has no (more) records of the type */
#define VTL_NO_TFS 3             /* the TFS is not running */
#define VTL_TFS_RUNNING 4        /* the TFS is already running */
#define VTL_BAD_CONFIG 5         /* a TFS configuration other than standalone */
#define VTL_BAD_HANDLE 6         /* a handle that is null, closed or of another kind */
#define VTL_BAD_ARGUMENT 7       /* a null pointer or a value out of range */
#define VTL_BAD_NAME 8           /* a database name that is not a plain file name */
#define VTL_BAD_MODE 9           /* an open mode other than "x" */
#define VTL_BAD_DICTIONARY 10    /* a malformed dictionary image */
#define VTL_DICTIONARY_LENGTH 11 /* a length that differs from the image's own */
#define VTL_DB_ALREADY_OPEN 12   /* the task has a database open already */
#define VTL_NO_DB 13             /* the task has no database open */
#define VTL_BAD_SELECTOR 14      /* a database selector other than VTL_OPEN_DB */
#define VTL_BAD_RECORD_TYPE 15   /* a record type the dictionary does not have */
#define VTL_NO_CURRENT 16        /* no current record: none yet, or just deleted */
#define VTL_LOCKED 17            /* opened exclusively by another task or process */
#define VTL_TOO_MANY_TASKS 18    /* the task table is full */
#define VTL_NO_MEMORY 19         /* memory is exhausted */
#define VTL_IO_ERROR 20          /* the device failed a read, write or sync */
#define VTL_DISK_FULL 21         /* no space left on the device */
#define VTL_ACCESS_DENIED 22     /* the file or its folder may not be opened */
#define VTL_READ_ONLY 23         /* the file system is read-only */
#define VTL_FILE_GONE 24         /* the database file was removed or replaced */
#define VTL_DAMAGED 25           /* the database file is damaged or not a VTL file */
#define VTL_DB_FULL 26           /* the database has reached its largest size */
#define VTL_INTERNAL 27          /* an engine fault that should not happen */
#define VTL_LINKED 28            /* the file or its journal is a link or has several names */
#define VTL_TOO_MANY_FILES 29    /* the process or the system has no file handle left */
#define VTL_FOLDER_GONE 30       /* the database folder no longer exists */
#define VTL_NOT_A_DATABASE 31    /* the file is not a database of this engine; left as it is */
#define VTL_OTHER_DICTIONARY 32  /* the database was made from another dictionary; left as is */
#define VTL_FIRST_FORMAT 33      /* the database is in format 1, the first; left as is */

/* TFS.  `location` and `options` are reserved and must be null.
 * vtl_tfs_term closes every task still open, and with it the task's open
 * database: that close commits the database's session, as vtl_db_close
 * does.  It returns the first failing close's status, and stops the TFS
 * all the same.  A null or stale handle is VTL_BAD_HANDLE and stops
 * nothing. */
VTL_API vtl_status vtl_tfs_init(const char* location, const char* options, vtl_tfs* tfs,
                                int32_t configuration);
VTL_API vtl_status vtl_tfs_term(vtl_tfs tfs);

/* Tasks find the running TFS themselves.  vtl_task_close closes the task's
 * open database first, as vtl_db_close does (so it commits), and returns
 * that close's status; the handle is closed either way. */
VTL_API vtl_status vtl_task_open(vtl_task* task);
VTL_API vtl_status vtl_task_close(vtl_task task);

/* Databases.  `name` is a plain file name; the file that the dictionary
 * names is kept in the current working directory as it is at vtl_db_open.
 * The session stays in that folder: a later change of the working
 * directory does not move it.  A file or journal that is a symbolic link
 * (a reparse point on Windows) or has more than one hard link is refused
 * (VTL_LINKED) and left as it is.  `mode` "x" opens the database
 * exclusively: a file that another task or process has open, by whatever
 * name, is VTL_LOCKED.  A file that is not certainly this database is
 * refused and left byte for byte: VTL_NOT_A_DATABASE, VTL_OTHER_DICTIONARY,
 * VTL_FIRST_FORMAT, or VTL_DAMAGED when neither header copy is whole.
 *
 * The open keeps what the file holds: an existing database opens with its
 * last committed records.  A missing or empty file is a new, empty
 * database (the file is made at the open, its first header at the first
 * commit).  The dictionary holds the database's name, and the file keeps
 * the dictionary's digest: a database opens only under the name it was
 * made with.  A copy opens under that same name, from another folder; a
 * file copied or renamed to another name is VTL_OTHER_DICTIONARY.
 *
 * vtl_db_initialize empties the open database: every record goes, the
 * walk has no current record, and the next commit (vtl_db_commit or
 * vtl_db_close) makes the empty state durable; until then a crash keeps
 * the old records.  A new database needs no initialise, and a program
 * that keeps its records between runs must not call it.  A database whose
 * header is whole but which is damaged elsewhere (VTL_DAMAGED from the
 * operations that meet the damage) can be started afresh with it.
 *
 * vtl_db_close commits the session (when it changed anything), moves the
 * redo log's pages into the file, removes the log and closes the file,
 * and returns that commit's status: 0 when every change is durable.  On a
 * failure the file keeps its last commit and the database is closed all
 * the same; a session that an earlier failure ended returns that failure.
 * A damaged database that was not initialised closes with 0 and is left as
 * it is.  A task with no database open returns 0. */
VTL_API vtl_status vtl_db_open(const char* name, const char* mode, const void* dictionary,
                               int32_t dictionary_length, vtl_task task);
VTL_API vtl_status vtl_db_initialize(vtl_task task, int32_t db);
VTL_API vtl_status vtl_db_close(vtl_task task);

/* Records.  `buffer` holds the record's fields, each at its stored offset
 * less the offset of the record's first field.
 *
 * vtl_rec_create adds a record of the type in a free slot of a page that
 * has one (a new page at the end when it finds none).  It does not move the
 * walk: the current record stays the one it was (none after an open), and
 * the new record is never current; a walk under way meets it only when it
 * lands on a page the walk has not reached yet.  vtl_rec_read copies the
 * current record's fields into `buffer`, vtl_rec_write replaces them with
 * `buffer`'s, and vtl_rec_delete removes the current record: the walk then
 * has no current record until its next step, which goes on from the
 * deleted record's place.  With no current record (no walk yet, the walk
 * at its end, or the record just deleted) these three return
 * VTL_NO_CURRENT and change nothing. */
VTL_API vtl_status vtl_rec_create(int32_t record_type, const void* buffer, vtl_task task,
                                  int32_t db);
VTL_API vtl_status vtl_rec_read(void* buffer, vtl_task task, int32_t db);
VTL_API vtl_status vtl_rec_write(const void* buffer, vtl_task task, int32_t db);
VTL_API vtl_status vtl_rec_delete(vtl_task task, int32_t db);

/* The record buffer of `simple`, the one record type that a dictionary
 * made by vtl_dictionary_image holds: 8 bytes, int_col (a signed 32-bit
 * integer in the machine's own byte order) at offset 0, sysnulls_ (one
 * byte) at offset 4, then 3 bytes of filler.  The engine reads (create,
 * write) or writes (read) bytes 0 to 4 alone; the filler is the caller's
 * and is never stored.  In the stored record, the fields follow the
 * engine's 10-byte leading part: int_col at 10, sysnulls_ at 14. */
#define VTL_SIMPLE_BUFFER_SIZE 8
#define VTL_SIMPLE_INT_COL_AT 0
#define VTL_SIMPLE_SYSNULLS_AT 4
typedef struct vtl_simple_record {
    int32_t int_col;
    uint8_t sysnulls_;
    uint8_t filler_[3];
} vtl_simple_record;

/* The dictionary image that vtl_db_open takes, for a database that holds
 * the record type `simple` alone (record type number SIMPLE_RECORD),
 * stored in the file "<name>.d0": vtl_dictionary_image writes its
 * VTL_DICTIONARY_IMAGE_LENGTH bytes into `image`, which has room for
 * `capacity` bytes, and returns 0.  VTL_BAD_NAME for a name that
 * vtl_db_open refuses (up to 64 letters, digits, '_', '-' and '.', not
 * starting with '.', no "..", no device name); VTL_BAD_ARGUMENT for a null
 * pointer or a capacity below VTL_DICTIONARY_IMAGE_LENGTH, and then
 * nothing is written.  DICTIONARY.md beside the engine gives the layout.
 *
 *     uint8_t dictionary[VTL_DICTIONARY_IMAGE_LENGTH];
 *     vtl_dictionary_image("mydb", dictionary, sizeof dictionary);
 *     vtl_db_open("mydb", "x", dictionary, sizeof dictionary, task);
 */
#define VTL_DICTIONARY_IMAGE_LENGTH 424
VTL_API vtl_status vtl_dictionary_image(const char* name, void* image, int32_t capacity);

/* Walks.  vtl_rec_first/vtl_rec_next and vtl_rec_begin/vtl_rec_advance
 * each meet every record of the type exactly once, making each in turn
 * the current record; VTL_END when none is left.  first/next go in file
 * order, from the first page's first slot up; begin/advance in the
 * reverse order, from the last page's last slot down, so that a walk that
 * deletes every record it meets empties the file from its end and the
 * emptied pages are cut, never written.  A task has one walk: first and
 * begin each start it afresh, and next (advance) steps only a walk that
 * first (begin) started, VTL_NO_CURRENT otherwise.  A walk reads; only
 * vtl_rec_write and vtl_rec_delete change what it meets. */
VTL_API vtl_status vtl_rec_first(int32_t record_type, vtl_task task, int32_t db);
VTL_API vtl_status vtl_rec_next(vtl_task task, int32_t db);
VTL_API vtl_status vtl_rec_begin(int32_t record_type, vtl_task task, int32_t db);
VTL_API vtl_status vtl_rec_advance(vtl_task task, int32_t db);

/* Integrity check: reads every page of the task's open database and checks
 * page checksums, slot states, record counts and the header; 0 when the
 * file is whole, VTL_DAMAGED otherwise.  It changes nothing: the session's
 * changes not yet committed are checked as they stand. */
VTL_API vtl_status vtl_db_check(vtl_task task, int32_t db);

/* Status texts: static, NUL-terminated, never to be freed; unknown
 * statuses have texts too. */
VTL_API const char* vtl_status_label(vtl_status status);
VTL_API const char* vtl_status_detail(vtl_status status);

/* Commit without closing: makes every change since vtl_db_open (or the
 * last vtl_db_commit) durable and atomic, as vtl_db_close would, and the
 * session goes on.  The walk keeps its position (the next vtl_rec_next or
 * vtl_rec_advance continues from the current record) and creates go on
 * filling the same pages.  0 when the changes are durable, also when
 * there were none.  A failure ends the session, as any I/O failure does
 * (every later operation but close returns it), and leaves the file at the
 * last commit; one that strikes this commit's own header write or its sync
 * may leave this commit instead: the next open finds one of the two,
 * whole.  A damaged database that was not initialised is VTL_DAMAGED.  The
 * close commits what follows the last commit. */
VTL_API vtl_status vtl_db_commit(vtl_task task, int32_t db);

/* Platform support: nanoseconds from a monotonic clock; needs no TFS. */
VTL_PLATFORM_API uint64_t vtl_clock_ns(void);

#ifdef __cplusplus
}
#endif

#endif /* VTL_H */
