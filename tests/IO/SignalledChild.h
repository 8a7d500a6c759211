#ifndef VARNELO_TESTS_IO_SIGNALLEDCHILD_H
#define VARNELO_TESTS_IO_SIGNALLEDCHILD_H

// Runs of code in a child process that a signal is to end.

#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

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

#endif
