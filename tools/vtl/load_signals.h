// A load ended by a signal (Ctrl-C, kill, a reader of its output that
// went away) removes what it made, as a load that fails does: the file
// while its name still holds the node the load created, the engine's
// journal in the load's own folder, then that folder when empty.  FILE's
// own name is never touched.  POSIX only; elsewhere these do nothing.
#pragma once

#include <string>

// Holds the signals off while alive, so that what is made meanwhile is
// on record before a signal's removal can run.
struct SignalHold {
    SignalHold();
    ~SignalHold();
    SignalHold(const SignalHold&) = delete;
    SignalHold& operator=(const SignalHold&) = delete;
};

// From now on a signal removes the load's folder and what it made there.
void remove_on_signal(const std::string& folder, const std::string& file,
                      const std::string& journal);
// The file has been created: a signal removes it while its name still holds
// the same node.
void note_created_file();
// Nothing to remove any more: the database is in place, or removed.
void keep_on_signal();
