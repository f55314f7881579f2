#include "load_signals.h"

#ifdef _WIN32

SignalHold::SignalHold() {}
SignalHold::~SignalHold() {}
void remove_on_signal(const std::string&, const std::string&, const std::string&) {}
void note_created_file() {}
void keep_on_signal() {}

#else

#include <sys/stat.h>
#include <unistd.h>

#include <climits>
#include <csignal>
#include <cstring>
#include <filesystem>

namespace {

const int SIGNALS[] = {SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGPIPE};

// What the handler reads: fixed buffers of absolute paths, set while the
// signals are held.  The handler makes only calls that are safe there.
struct Removal {
    char folder[PATH_MAX];
    char file[PATH_MAX];
    char journal[PATH_MAX];
    volatile sig_atomic_t armed;
    volatile sig_atomic_t file_known;
    dev_t device;
    ino_t inode;
};
Removal removal;

sigset_t signal_set() {
    sigset_t set;
    sigemptyset(&set);
    for (int s : SIGNALS) sigaddset(&set, s);
    return set;
}

extern "C" void remove_and_end(int signal) {
    if (removal.armed) {
        struct stat now;
        if (removal.file_known && ::lstat(removal.file, &now) == 0 &&
            now.st_dev == removal.device && now.st_ino == removal.inode)
            ::unlink(removal.file);
        ::unlink(removal.journal);  // in the load's own folder
        ::rmdir(removal.folder);    // only when that leaves it empty
    }
    // End as the signal ends a process, its status telling the caller why.
    ::signal(signal, SIG_DFL);
    ::raise(signal);
}

bool copy_path(char (&to)[PATH_MAX], const std::string& path) {
    std::error_code error;
    const std::string absolute = std::filesystem::absolute(path, error).string();
    if (error || absolute.size() >= PATH_MAX) return false;
    std::memcpy(to, absolute.c_str(), absolute.size() + 1);
    return true;
}

}  // namespace

SignalHold::SignalHold() {
    const sigset_t set = signal_set();
    ::sigprocmask(SIG_BLOCK, &set, nullptr);
}

SignalHold::~SignalHold() {
    const sigset_t set = signal_set();
    ::sigprocmask(SIG_UNBLOCK, &set, nullptr);
}

void remove_on_signal(const std::string& folder, const std::string& file,
                      const std::string& journal) {
    removal.armed = 0;
    removal.file_known = 0;
    if (!copy_path(removal.folder, folder) || !copy_path(removal.file, file) ||
        !copy_path(removal.journal, journal))
        return;
    for (int s : SIGNALS) {
        struct sigaction action;
        std::memset(&action, 0, sizeof action);
        action.sa_handler = remove_and_end;
        sigemptyset(&action.sa_mask);
        struct sigaction before;
        // A signal the caller has the load ignore stays ignored.
        if (::sigaction(s, &action, &before) == 0 && before.sa_handler == SIG_IGN)
            ::sigaction(s, &before, nullptr);
    }
    removal.armed = 1;
}

void note_created_file() {
    struct stat now;
    if (::lstat(removal.file, &now) != 0) return;
    removal.device = now.st_dev;
    removal.inode = now.st_ino;
    removal.file_known = 1;
}

void keep_on_signal() {
    removal.armed = 0;
}

#endif
