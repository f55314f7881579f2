// Assertions on the engine's invariants: what the code below relies on and
// no input can break, only a fault of the engine's own.  Checked in debug
// and sanitizer builds, compiled out of release ones (NDEBUG); where a
// release build can still meet the state without undefined behaviour, the
// code after the assertion keeps a status for it (VTL_INTERNAL) rather than
// trust it.
#pragma once

#include <cassert>

#define VTL_ASSERT(condition) assert(condition)
