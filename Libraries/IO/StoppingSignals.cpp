#include "IO/StoppingSignals.h"

#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <climits>
#include <cstring>
#include <mutex>

namespace {

// The files that a stopping signal removes.  A slot is claimed (kFilling)
// before its path is copied and published (kReady) after, so that the
// handler only reads whole paths.  Everything the handler touches is an
// atomic or a call that is safe inside a handler.
enum : int { kFree, kFilling, kReady };
struct ListedFile {
    std::atomic<int> state{kFree};
    char path[PATH_MAX];
};
ListedFile gListedFiles[32];

const int kStoppingSignals[] = {SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGXFSZ};

// How many holds are alive, and the last signal that one of them held off.
std::atomic<int> gHolds{0};
std::atomic<int> gHeldSignal{0};

// Removes the listed files and ends the process by the signal's default
// action, from a handler or from the end of a hold, in whatever thread.
void stopBySignal(int signalNumber) {
    for (ListedFile& file : gListedFiles)
        if (file.state.load() == kReady) unlink(file.path);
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
}

extern "C" void onStoppingSignal(int signalNumber) {
    const int savedErrno = errno;
    if (gHolds.load() > 0) {
        gHeldSignal.store(signalNumber);
        // Checked again after the store: a hold that ended in between may
        // have looked for a held signal before it was there.
        if (gHolds.load() > 0) {
            errno = savedErrno;
            return;
        }
    }
    stopBySignal(signalNumber);
    errno = savedErrno;
}

// Only signals left at their default action get the handler: one that the
// user ignores (nohup) or that the program handles itself keeps its meaning.
void installStoppingHandler() {
    static std::once_flag once;
    std::call_once(once, [] {
        for (int signalNumber : kStoppingSignals) {
            struct sigaction current {};
            if (sigaction(signalNumber, nullptr, &current) != 0) continue;
            if ((current.sa_flags & SA_SIGINFO) != 0 || current.sa_handler != SIG_DFL) continue;
            struct sigaction action {};
            action.sa_handler = onStoppingSignal;
            sigemptyset(&action.sa_mask);
            for (int other : kStoppingSignals) sigaddset(&action.sa_mask, other);
            sigaction(signalNumber, &action, nullptr);
        }
    });
}

}  // namespace

int listFileToRemoveOnStop(const std::string& path) {
    installStoppingHandler();
    if (path.size() >= PATH_MAX) return -1;
    for (int i = 0; i < static_cast<int>(sizeof(gListedFiles) / sizeof(gListedFiles[0])); ++i) {
        int expected = kFree;
        if (!gListedFiles[i].state.compare_exchange_strong(expected, kFilling)) continue;
        std::memcpy(gListedFiles[i].path, path.c_str(), path.size() + 1);
        gListedFiles[i].state.store(kReady);
        return i;
    }
    return -1;
}

void unlistFileToRemoveOnStop(int slot) {
    if (slot >= 0) gListedFiles[slot].state.store(kFree);
}

StoppingSignalsHeld::StoppingSignalsHeld() {
    installStoppingHandler();
    gHolds.fetch_add(1);
}

StoppingSignalsHeld::~StoppingSignalsHeld() {
    if (gHolds.fetch_sub(1) != 1) return;
    const int held = gHeldSignal.exchange(0);
    if (held != 0) stopBySignal(held);
}
