#include "IO/StoppingSignals.h"

#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <climits>
#include <cstddef>
#include <cstring>
#include <mutex>
#include <vector>

namespace {

// The files that a stopping signal removes.  A slot is claimed (kFilling)
// before its path is copied and published (kReady) after, so that the
// handler only reads whole paths.  Everything the handler touches is an
// atomic or a call that is safe inside a handler.
enum : int { kFree, kFilling, kReady };
struct ListedFile {
    std::atomic<int> state{kFree};
    char path[PATH_MAX];
    // Removed only while the name is this file, when known.
    bool identified = false;
    dev_t device = 0;
    ino_t inode = 0;
};
ListedFile gListedFiles[32];

// The directories that a stopping signal removes after the files, each by its
// name in the descriptor of its parent, so that no link on the way to it is
// followed; the newest first, by the order of their listing.
struct ListedDirectory {
    std::atomic<int> state{kFree};
    int parent = -1;
    char name[NAME_MAX + 1];
    dev_t device = 0;
    ino_t inode = 0;
    unsigned long order = 0;
};
ListedDirectory gListedDirectories[16];
std::atomic<unsigned long> gDirectoriesListed{0};

// The signals whose default action ends the process, less those that a fault
// of the process itself raises (a crash leaves its files, as SIGKILL does).
std::vector<int> stoppingSignals() {
    std::vector<int> signals = {SIGINT,  SIGTERM,   SIGHUP,  SIGQUIT,  SIGPIPE, SIGXCPU,   SIGXFSZ,
                                SIGALRM, SIGVTALRM, SIGPROF, SIGUSR1,  SIGUSR2, SIGPOLL,   SIGPWR};
#ifdef SIGSTKFLT
    signals.push_back(SIGSTKFLT);
#endif
    for (int realTime = SIGRTMIN; realTime <= SIGRTMAX; ++realTime) signals.push_back(realTime);
    return signals;
}

// One word that the handlers and the holds agree through, so that a handler
// that has begun to stop the run and a hold that begins cannot both go on:
// the number of holds alive (the low bits), the first signal that one of them
// held off, and whether a signal is ending the process.
using State = unsigned int;
constexpr State kHoldMask = 0xffffu;
constexpr int kSignalShift = 16;
constexpr State kSignalMask = 0xffu << kSignalShift;
constexpr State kStopping = 1u << 31;
std::atomic<State> gState{0};
static_assert(std::atomic<State>::is_always_lock_free, "the signal handler needs a lock-free state");

State holds(State state) { return state & kHoldMask; }
int heldSignal(State state) { return static_cast<int>((state & kSignalMask) >> kSignalShift); }

void removeListedFiles() {
    for (ListedFile& file : gListedFiles) {
        if (file.state.load() != kReady) continue;
        if (file.identified) {
            struct stat named;
            if (lstat(file.path, &named) != 0 || named.st_dev != file.device || named.st_ino != file.inode) continue;
        }
        unlink(file.path);
    }
}

void removeListedDirectories() {
    unsigned long before = ULONG_MAX;
    for (;;) {
        ListedDirectory* newest = nullptr;
        for (ListedDirectory& directory : gListedDirectories)
            if (directory.state.load() == kReady && directory.order < before &&
                (newest == nullptr || directory.order > newest->order))
                newest = &directory;
        if (newest == nullptr) return;
        before = newest->order;
        removeDirectoryWhileItIs(newest->parent, newest->name, newest->device, newest->inode);
    }
}

// Removes the listed files and directories and ends the process by the
// signal's default action, from a handler or from the end of a hold, in
// whatever thread.  Called only by the one that set kStopping.
void stopBySignal(int signalNumber) {
    removeListedFiles();
    // The files first: the lock file and the temporary files lie in the
    // directories.
    removeListedDirectories();
    struct sigaction byDefault {};
    byDefault.sa_handler = SIG_DFL;
    sigemptyset(&byDefault.sa_mask);
    sigaction(signalNumber, &byDefault, nullptr);
    // Inside the handler the signal is blocked, and the thread that ends a
    // hold may block it too: it must reach the default action now.
    sigset_t only;
    sigemptyset(&only);
    sigaddset(&only, signalNumber);
    pthread_sigmask(SIG_UNBLOCK, &only, nullptr);
    raise(signalNumber);
    // Still here: a debugger swallowed the signal.  Going on would leave
    // every later hold waiting for an end that never comes; the status is
    // the one a shell gives a process that the signal ended.
    _exit(128 + signalNumber);
}

extern "C" void onStoppingSignal(int signalNumber) {
    const int savedErrno = errno;
    State state = gState.load();
    for (;;) {
        // Another thread ends the process already.
        if ((state & kStopping) != 0) {
            errno = savedErrno;
            return;
        }
        if (holds(state) > 0) {
            if (heldSignal(state) != 0) break;  // the first one held decides
            const State held = state | (static_cast<State>(signalNumber) << kSignalShift);
            if (gState.compare_exchange_weak(state, held)) break;
            continue;
        }
        if (gState.compare_exchange_weak(state, state | kStopping)) {
            stopBySignal(signalNumber);
            break;
        }
    }
    errno = savedErrno;
}

// Only signals left at their default action get the handler: one that the
// user ignores (nohup) or that the program handles itself keeps its meaning.
void installStoppingHandler() {
    static std::once_flag once;
    std::call_once(once, [] {
        const std::vector<int> signals = stoppingSignals();
        struct sigaction action {};
        action.sa_handler = onStoppingSignal;
        // The handler returns when it holds a signal off: the blocking calls
        // of other threads go on instead of failing with EINTR.
        action.sa_flags = SA_RESTART;
        sigemptyset(&action.sa_mask);
        for (int other : signals) sigaddset(&action.sa_mask, other);
        for (int signalNumber : signals) {
            struct sigaction current {};
            if (sigaction(signalNumber, nullptr, &current) != 0) continue;
            if ((current.sa_flags & SA_SIGINFO) != 0 || current.sa_handler != SIG_DFL) continue;
            sigaction(signalNumber, &action, nullptr);
        }
    });
}

// Claims a free slot of list, fills it and publishes it; its index, or -1
// when the list is full.
template <class tEntry, std::size_t N, class tFill>
int listIn(tEntry (&list)[N], tFill fill) {
    installStoppingHandler();
    for (int i = 0; i < static_cast<int>(N); ++i) {
        int expected = kFree;
        if (!list[i].state.compare_exchange_strong(expected, kFilling)) continue;
        fill(list[i]);
        list[i].state.store(kReady);
        return i;
    }
    return -1;
}

int listFile(const std::string& path, bool identified, dev_t device, ino_t inode) {
    if (path.size() >= PATH_MAX) return -1;
    return listIn(gListedFiles, [&](ListedFile& file) {
        std::memcpy(file.path, path.c_str(), path.size() + 1);
        file.identified = identified;
        file.device = device;
        file.inode = inode;
    });
}

}  // namespace

int listFileToRemoveOnStop(const std::string& path) { return listFile(path, false, 0, 0); }

int listFileToRemoveOnStop(const std::string& path, dev_t device, ino_t inode) {
    return listFile(path, true, device, inode);
}

void unlistFileToRemoveOnStop(int slot) {
    if (slot >= 0) gListedFiles[slot].state.store(kFree);
}

int listDirectoryToRemoveOnStop(int parent, const std::string& name, dev_t device, ino_t inode) {
    if (name.size() > NAME_MAX) return -1;
    return listIn(gListedDirectories, [&](ListedDirectory& directory) {
        directory.parent = parent;
        std::memcpy(directory.name, name.c_str(), name.size() + 1);
        directory.device = device;
        directory.inode = inode;
        directory.order = ++gDirectoriesListed;
    });
}

void unlistDirectoryToRemoveOnStop(int slot) {
    if (slot >= 0) gListedDirectories[slot].state.store(kFree);
}

void removeDirectoryWhileItIs(int parent, const char* name, dev_t device, ino_t inode) {
    struct stat named;
    if (fstatat(parent, name, &named, AT_SYMLINK_NOFOLLOW) == 0 && named.st_dev == device && named.st_ino == inode)
        unlinkat(parent, name, AT_REMOVEDIR);
}

StoppingSignalsHeld::StoppingSignalsHeld() {
    installStoppingHandler();
    State state = gState.load();
    for (;;) {
        // A signal is ending the process in another thread: what this hold
        // would guard must not begin.
        while ((state & kStopping) != 0) {
            pause();
            state = gState.load();
        }
        if (gState.compare_exchange_weak(state, state + 1)) return;
    }
}

StoppingSignalsHeld::~StoppingSignalsHeld() {
    State state = gState.load();
    for (;;) {
        State next = state - 1;
        const int held = holds(next) == 0 ? heldSignal(next) : 0;
        if (held != 0) next = kStopping;
        if (gState.compare_exchange_weak(state, next)) {
            if (held != 0) stopBySignal(held);
            return;
        }
    }
}

void stoppingSignalsForTests::setStopping(bool stopping) {
    if (stopping)
        gState.fetch_or(kStopping);
    else
        gState.fetch_and(~kStopping);
}
