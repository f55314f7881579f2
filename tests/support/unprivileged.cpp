#include "unprivileged.h"

#if !defined(_WIN32)
#include <errno.h>
#include <grp.h>
#include <sys/wait.h>
#include <unistd.h>

#include "child_exit.h"

namespace {

// What the child exits with when it could not become the ordinary user.
constexpr int NO_USER_CHANGE = 254;

bool become_unprivileged(const std::vector<std::string>& owned) {
    if (geteuid() != 0) return true;
    for (const std::string& path : owned) {
        if (chown(path.c_str(), UNPRIVILEGED_ID, UNPRIVILEGED_ID) != 0) return false;
    }
    if (setgroups(0, nullptr) != 0 || setgid(UNPRIVILEGED_ID) != 0) return false;
#if defined(VTL_COVERAGE)
    // Root stays the saved user, only so that the child can take it back to
    // write its counters into the build folder, which root owns.
    if (setresuid(UNPRIVILEGED_ID, UNPRIVILEGED_ID, 0) != 0) return false;
#else
    if (setuid(UNPRIVILEGED_ID) != 0) return false;
#endif
    return geteuid() != 0;
}

[[noreturn]] void end_child(int status) {
#if defined(VTL_COVERAGE)
    // Root again, where it was root that ran the test (otherwise this fails
    // and the counters' files are the user's own anyway).
    [[maybe_unused]] const int regained = seteuid(0);
#endif
    exit_child(status);
}

}  // namespace

int run_unprivileged(const std::vector<std::string>& owned, const std::function<int()>& body) {
    const pid_t child = fork();
    if (child < 0) return -1;
    if (child == 0) {
        if (!become_unprivileged(owned)) end_child(NO_USER_CHANGE);
        const int result = body();
        end_child(result >= 0 && result < NO_USER_CHANGE ? result : 255);
    }
    int status = 0;
    while (waitpid(child, &status, 0) < 0) {
        if (errno != EINTR) return -1;
    }
    if (!WIFEXITED(status)) return 255;
    const int code = WEXITSTATUS(status);
    return code == NO_USER_CHANGE ? -1 : code;
}
#endif
