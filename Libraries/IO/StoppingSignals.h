#ifndef VARNELO_IO_STOPPINGSIGNALS_H
#define VARNELO_IO_STOPPINGSIGNALS_H

#include <sys/types.h>

#include <string>

// The signals that end the program from outside and what must not outlive a
// run they end: temporary result files, the lock file of the output
// directory and the directories that the run created for its output.  These
// are the signals whose default action ends the process without a fault of
// its own: SIGINT, SIGTERM, SIGHUP, SIGQUIT, a closed pipe (SIGPIPE), the
// limits of CPU time and file size (SIGXCPU, SIGXFSZ), the timers (SIGALRM,
// SIGVTALRM, SIGPROF), SIGUSR1, SIGUSR2, SIGPOLL, SIGPWR, SIGSTKFLT and the
// real-time signals.
//
// Once a file is listed, such a signal whose action was the default removes
// every listed file, then every listed directory that is empty, and ends the
// process as it would have (the signal is raised again with its default
// action).  A signal that the user ignores (nohup) or that the program
// handles itself keeps its meaning.  Only a process killed outright
// (SIGKILL, a crash, a power cut) leaves its files.
//
// While a StoppingSignalsHeld lives, such a signal is held off: it is
// remembered, whichever thread receives it, and takes effect as above when
// the hold ends, so that a few renames happen all or none.  A hold that
// begins while a signal is already ending the process waits for the end
// instead: nothing it guards is begun.

// A file is made and listed in one StoppingSignalsHeld, so that a stop finds
// it both made and listed or neither, whatever thread the signal reaches and
// whenever; listing outside a hold could also change a slot while a stopping
// handler reads its path.  A file that is unlisted before it is removed is
// unlisted and removed in one hold too.
//
// Lists path; returns the slot to unlist it by, or -1 when the list is full
// (the file is then left to its owner).
int listFileToRemoveOnStop(const std::string& path);
// Lists path, to be removed only while the name is still the file of device
// and inode, so that a stop never removes a file that another process put
// under the name meanwhile.
int listFileToRemoveOnStop(const std::string& path, dev_t device, ino_t inode);
// Unlists the file of slot; -1 is no slot.
void unlistFileToRemoveOnStop(int slot);

// Lists the directory name in the directory open as parent (a descriptor,
// which must stay open while listed), made by this process, to be removed
// after the files while it is empty and still the directory of device and
// inode: a directory that another process put under the name, or a link,
// stays.  The directories listed last go first, so that one made inside
// another is removed before it.  Listed and unlisted like a file, in a hold
// together with its making and its removal; the slot is -1 when the list is
// full (the directory is then left).
int listDirectoryToRemoveOnStop(int parent, const std::string& name, dev_t device, ino_t inode);
// Unlists the directory of slot; -1 is no slot.
void unlistDirectoryToRemoveOnStop(int slot);
// Removes the directory name in the directory open as parent while it is
// empty (the system refuses any other) and still the directory of device
// and inode: never a link or a directory that took the name.  Safe in a
// signal handler; a stop removes the listed directories so.
void removeDirectoryWhileItIs(int parent, const char* name, dev_t device, ino_t inode);

class StoppingSignalsHeld {
public:
    StoppingSignalsHeld();
    // A signal that arrived meanwhile ends the process here.
    ~StoppingSignalsHeld();
    StoppingSignalsHeld(const StoppingSignalsHeld&) = delete;
    StoppingSignalsHeld& operator=(const StoppingSignalsHeld&) = delete;
};

// For tests only: puts the process in the state of a signal that is ending
// it (true), in which holds wait, or takes it out of it again (false),
// without any signal.  Only while no hold is alive.
namespace stoppingSignalsForTests {
void setStopping(bool stopping);
}

#endif
