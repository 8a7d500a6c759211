#ifndef VARNELO_IO_STOPPINGSIGNALS_H
#define VARNELO_IO_STOPPINGSIGNALS_H

#include <string>

// The signals that stop the program from outside (SIGINT, SIGTERM, SIGHUP,
// SIGQUIT, and SIGXFSZ, which a write beyond the file-size limit raises) and
// the files that must not outlive a stopped run: temporary result files and
// the lock of the output directory.
//
// Once a file is listed, a stopping signal whose action was the default
// removes every listed file and then ends the process as it would have (the
// signal is raised again with its default action).  A signal that the user
// ignores (nohup) or that the program handles itself keeps its meaning.  Only
// a process killed outright (SIGKILL, a crash, a power cut) leaves its files.
//
// While a StoppingSignalsHeld lives, such a signal is held off: it is
// remembered, whichever thread receives it, and takes effect as above when
// the hold ends, so that a few renames happen all or none.

// Lists path; returns the slot to unlist it by, or -1 when the list is full
// (the file is then left to its owner).
int listFileToRemoveOnStop(const std::string& path);
// Unlists the file of slot; -1 is no slot.
void unlistFileToRemoveOnStop(int slot);

class StoppingSignalsHeld {
public:
    StoppingSignalsHeld();
    // A signal that arrived meanwhile ends the process here.
    ~StoppingSignalsHeld();
    StoppingSignalsHeld(const StoppingSignalsHeld&) = delete;
    StoppingSignalsHeld& operator=(const StoppingSignalsHeld&) = delete;
};

#endif
