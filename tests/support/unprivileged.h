// unprivileged.h - runs a piece of a test as an ordinary user, so that
// permission checks (a read-only file, a folder that may not be written)
// hold even when the tests run as root, as they do in CI.
#ifndef TEST_SUPPORT_UNPRIVILEGED_H
#define TEST_SUPPORT_UNPRIVILEGED_H

#if !defined(_WIN32)
#include <functional>
#include <string>
#include <vector>

// The user and group that a root run drops to ('nobody' on most systems).
constexpr unsigned UNPRIVILEGED_ID = 65534;

// Runs `body` in a forked child and returns its result (0..255), which the
// child passes back as its exit status.  Run as root, the child first gives
// the paths in `owned` to UNPRIVILEGED_ID, then becomes that user and group
// for good (a coverage build, VTL_COVERAGE, keeps root as the saved user,
// so that the child can write its counters into the build folder).  -1
// when no such child can be had here: no fork, or the change of user
// refused; 255 when the child ended otherwise.  The child ends with _exit,
// so nothing of the test framework runs in it after the body.
int run_unprivileged(const std::vector<std::string>& owned, const std::function<int()>& body);
#endif

#endif  // TEST_SUPPORT_UNPRIVILEGED_H
