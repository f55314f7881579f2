// scripted_engine.h - control of the scripted engine, a stand-in for the
// VTL core and clock that the program's tests link against.
//
// The scripted engine exports the whole C interface of vtl.h.  Without a
// script it behaves like a small in-memory engine: it checks handles,
// selectors and record types, holds records in memory and walks them
// (vtl_rec_first/next in creation order, vtl_rec_begin/advance in reverse).
//
// A script sets the result of the k-th call (counted from 1) of an
// operation.  A scripted status other than 0 replaces the call: the engine
// does nothing and returns that status (a failed open leaves its handle
// as it was).  For vtl_clock_ns the scripted value is the reading; an
// unscripted reading is the previous one plus 1 ns (1 at first), so that
// readings never repeat and unscripted intervals show 0 milliseconds.
//
// Every call is recorded as one line, "name(arguments) = result", with the
// arguments that matter: handles as tfs/task/null (a handle that is not the
// live one as tfs?/task?), out-pointers as &tfs/&task, buffers as
// {int_col,sysnulls_} (for a read: what the call handed back).
//
// A process built against it takes its script from SCRIPTED_ENGINE_SCRIPT,
// entries such as "vtl_rec_create#50000=20;vtl_clock_ns#2=3000000"
// separated by ';', and writes its call lines to the file named by
// SCRIPTED_ENGINE_LOG.
#ifndef SCRIPTED_ENGINE_H
#define SCRIPTED_ENGINE_H

#include <stdint.h>

#include "vtl.h"

#if defined(_WIN32)
#if defined(VTL_BUILDING_CORE)
#define SCRIPTED_API __declspec(dllexport)
#else
#define SCRIPTED_API __declspec(dllimport)
#endif
#else
#define SCRIPTED_API __attribute__((visibility("default")))
#endif

#ifdef __cplusplus
extern "C" {
#endif

// Forgets script, records, handles, call counts and the recorded calls.
SCRIPTED_API void scripted_reset(void);

// Adds the entries of a script text; 0 on success, -1 for a malformed entry
// (the entries before it are kept).
SCRIPTED_API int scripted_load_script(const char* text);

SCRIPTED_API void scripted_set_result(const char* operation, int32_t call, vtl_status status);
SCRIPTED_API void scripted_set_clock(int32_t call, uint64_t reading);

// After each successful create, the engine writes `int_col` into the
// caller's buffer, as an engine may use the buffer while it works; 0 turns
// this off.
SCRIPTED_API void scripted_alter_created_buffers(int32_t int_col);

// The records of the in-memory database, live ones only, in creation order.
SCRIPTED_API void scripted_add_record(int32_t int_col);
SCRIPTED_API int32_t scripted_record_count(void);
// Copies up to `capacity` int_col values in order; returns how many it copied.
SCRIPTED_API int32_t scripted_record_values(int32_t* values, int32_t capacity);

// The dictionary image and length of the latest vtl_db_open call.
SCRIPTED_API const void* scripted_last_dictionary(void);
SCRIPTED_API int32_t scripted_last_dictionary_length(void);

// The recorded calls, oldest first (none when they go to a log file).
SCRIPTED_API int32_t scripted_call_count(void);
SCRIPTED_API const char* scripted_call(int32_t index);

// The status texts that the scripted engine hands out.
#define SCRIPTED_LABEL_FORMAT "STATUS_%d"
#define SCRIPTED_DETAIL_FORMAT "the scripted text of status %d"

#ifdef __cplusplus
}
#endif

#endif  // SCRIPTED_ENGINE_H
