#ifndef VARNELO_TESTS_IO_SIGNALLEDCHILD_H
#define VARNELO_TESTS_IO_SIGNALLEDCHILD_H

// Runs of code in a child process that a signal is to end, and the threads
// in it.

#include <pthread.h>
#include <sched.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <fstream>
#include <string>
#include <thread>

#include "IO/ScratchFiles.h"
#include "IO/StoppingSignals.h"

// Whether the signal is ignored where the tests run: it would end no child.
inline bool ignoredHere(int signalNumber) {
    struct sigaction current {};
    sigaction(signalNumber, nullptr, &current);
    return current.sa_handler == SIG_IGN;
}

// Runs body in a child process that dumps no core (SIGQUIT would) and
// returns the signal that ended it: 0 when none did, -1 when the child could
// not be run.
template <typename tBody>
int signalThatEnds(tBody body) {
    const pid_t child = fork();
    if (child < 0) return -1;
    if (child == 0) {
        const rlimit noCore{0, 0};
        setrlimit(RLIMIT_CORE, &noCore);
        body();
        _exit(3);
    }
    int status = 0;
    if (waitpid(child, &status, 0) != child) return -1;
    return WIFSIGNALED(status) ? WTERMSIG(status) : 0;
}

// Whether a thread of this process sleeps in a blocking call with no signal
// pending for it: it goes no further until something wakes it.
inline bool threadIsBlocked(pid_t thread) {
    std::ifstream status("/proc/self/task/" + std::to_string(thread) + "/status");
    bool sleeping = false, nothingPending = false;
    for (std::string line; std::getline(status, line);) {
        const std::size_t value = line.find_first_not_of(" \t", line.find(':') + 1);
        if (value == std::string::npos) continue;
        if (line.rfind("State:", 0) == 0) sleeping = line[value] == 'S';
        if (line.rfind("SigPnd:", 0) == 0) nothingPending = line.find_first_not_of('0', value) == std::string::npos;
    }
    return sleeping && nothingPending;
}

// Runs begin in a new thread while the process stands as if a signal were
// ending it (set by hand, stoppingSignalsForTests), and returns whether
// begin returned meanwhile.  The state stands until begin has returned or its
// thread sleeps, which nothing in begin may do but wait for the end of a
// stop; then the thread is woken (SIGURG, whose handler does nothing) until
// begin has returned.
template <typename tBegin>
bool returnsWhileStopping(tBegin begin) {
    struct sigaction wake {};
    wake.sa_handler = [](int) {};
    sigemptyset(&wake.sa_mask);
    sigaction(SIGURG, &wake, nullptr);
    std::atomic<pid_t> beginner{0};
    std::atomic<bool> returned{false};
    stoppingSignalsForTests::setStopping(true);
    std::thread thread([&] {
        beginner = gettid();
        begin();
        returned = true;
    });
    while (!returned && !(beginner != 0 && threadIsBlocked(beginner))) sched_yield();
    const bool returnedWhileStopping = returned;
    stoppingSignalsForTests::setStopping(false);
    while (!returned) {
        pthread_kill(thread.native_handle(), SIGURG);
        sched_yield();
    }
    thread.join();
    return returnedWhileStopping;
}

// Ends a child process by SIGTERM, raised in its main thread, while another
// thread runs step over and over; returns the signal that ended the child.
// The step's files get the first slot of the stop list and 30 other files
// the slots after it, so that the handler still removes files for a while
// after it has passed the step's slot: a file that the step makes then,
// unknown to the handler, would stay.  round varies the moment of the
// signal.
template <typename tStep>
int stopWhileRepeating(int round, tStep step) {
    const ScratchDir others("others_");
    return signalThatEnds([&] {
        {
            const StoppingSignalsHeld held;
            const int first = listFileToRemoveOnStop(others / "first slot");
            for (int i = 0; i < 30; ++i) {
                const std::string filler = others / std::to_string(i);
                writeFile(filler, "");
                listFileToRemoveOnStop(filler);
            }
            unlistFileToRemoveOnStop(first);
        }
        std::atomic<int> steps{0};
        std::thread repeater([&] {
            sigset_t terminate;
            sigemptyset(&terminate);
            sigaddset(&terminate, SIGTERM);
            pthread_sigmask(SIG_BLOCK, &terminate, nullptr);
            for (;;) {
                step();
                ++steps;
            }
        });
        // Sleeping, so that this thread wakes where it runs beside the
        // repeating one rather than after it.
        while (steps < 1 + round % 5) usleep(100);
        raise(SIGTERM);
        repeater.join();
    });
}

#endif
