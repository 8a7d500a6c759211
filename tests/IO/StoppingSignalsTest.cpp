#include <fcntl.h>
#include <gtest/gtest.h>
#include <pthread.h>
#include <sched.h>
#include <signal.h>
#include <sys/ptrace.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <optional>
#include <string>
#include <thread>

#include "IO/ScratchFiles.h"
#include "IO/SignalledChild.h"
#include "IO/StoppingSignals.h"

// A stopping signal that arrives during a hold ends the process only when the
// hold ends: what the hold guards (here, writing "after") is done whole; the
// listed file is removed as without a hold.
TEST(StoppingSignals, HeldSignalTakesEffectWhenTheHoldEnds) {
    for (int signalNumber : {SIGINT, SIGTERM, SIGHUP, SIGQUIT}) {
        if (ignoredHere(signalNumber)) continue;  // ignored where the tests run
        SCOPED_TRACE(signalNumber);
        ScratchDir dir("stopping_");
        const std::string listed = dir / "listed", after = dir / "after";
        writeFile(listed, "temporary");
        const int ended = signalThatEnds([&] {
            listFileToRemoveOnStop(listed);
            {
                const StoppingSignalsHeld held;
                raise(signalNumber);
                writeFile(after, "written");
            }
            writeFile(dir / "too late", "");
        });
        EXPECT_EQ(ended, signalNumber);
        EXPECT_EQ(readFile(after), "written");
        EXPECT_FALSE(std::filesystem::exists(listed));
        EXPECT_FALSE(std::filesystem::exists(dir / "too late"));
    }
}

// A signal sent to the process may reach any of its threads: one received by
// another thread than the holding one is held off too, and the holding
// thread ends the process even though it blocks the signal itself.
TEST(StoppingSignals, SignalOfAnotherThreadIsHeldToo) {
    if (ignoredHere(SIGTERM)) GTEST_SKIP() << "SIGTERM is ignored here";
    ScratchDir dir("stopping_");
    const std::string after = dir / "after";
    const int ended = signalThatEnds([&] {
        sigset_t terminate;
        sigemptyset(&terminate);
        sigaddset(&terminate, SIGTERM);
        pthread_sigmask(SIG_BLOCK, &terminate, nullptr);
        const StoppingSignalsHeld held;
        // The sender does not block the signal and no other thread takes
        // it, so it is handled by the sender before kill returns.
        std::thread sender([] {
            sigset_t terminate;
            sigemptyset(&terminate);
            sigaddset(&terminate, SIGTERM);
            pthread_sigmask(SIG_UNBLOCK, &terminate, nullptr);
            kill(getpid(), SIGTERM);
        });
        sender.join();
        writeFile(after, "written");
    });
    EXPECT_EQ(ended, SIGTERM);
    EXPECT_EQ(readFile(after), "written");
}

// Every signal whose default action ends the process without a fault of its
// own (a closed pipe, the CPU-time and file-size limits, the timers, the
// user and real-time signals, ...) removes the listed files and ends the
// process as it would have, at once or, during a hold, when the hold ends.
TEST(StoppingSignals, EverySignalThatEndsTheProcessRemovesTheListedFiles) {
    const int signals[] = {SIGPIPE, SIGXCPU, SIGXFSZ, SIGALRM, SIGVTALRM, SIGPROF, SIGUSR1,
                           SIGUSR2, SIGPOLL, SIGPWR,  SIGSTKFLT, SIGRTMIN, SIGRTMIN + 5, SIGRTMAX};
    for (int signalNumber : signals) {
        if (ignoredHere(signalNumber)) continue;  // ignored where the tests run
        for (bool held : {false, true}) {
            SCOPED_TRACE(std::to_string(signalNumber) + (held ? " held" : ""));
            ScratchDir dir("stopping_");
            const std::string listed = dir / "listed", after = dir / "after";
            writeFile(listed, "temporary");
            const int ended = signalThatEnds([&] {
                listFileToRemoveOnStop(listed);
                std::optional<StoppingSignalsHeld> hold;
                if (held) hold.emplace();
                raise(signalNumber);
                writeFile(after, "written");
                hold.reset();
                writeFile(dir / "too late", "");
            });
            EXPECT_EQ(ended, signalNumber);
            EXPECT_FALSE(std::filesystem::exists(listed));
            EXPECT_EQ(std::filesystem::exists(after), held);
            EXPECT_FALSE(std::filesystem::exists(dir / "too late"));
        }
    }
}

// A file listed with its identity is removed only while its name still is
// that file: one that another process put under the name meanwhile stays.
TEST(StoppingSignals, IdentifiedFileIsRemovedOnlyWhileTheNameIsIt) {
    if (ignoredHere(SIGTERM)) GTEST_SKIP() << "SIGTERM is ignored here";
    ScratchDir dir("stopping_");
    const std::string own = dir / "own", replaced = dir / "replaced";
    writeFile(own, "listed");
    writeFile(replaced, "listed");
    const int ended = signalThatEnds([&] {
        for (const std::string& path : {own, replaced}) {
            struct stat info;
            if (stat(path.c_str(), &info) != 0) _exit(4);
            listFileToRemoveOnStop(path, info.st_dev, info.st_ino);
        }
        // Moved, not removed, so that the new file cannot reuse its inode
        // (the lock's holder keeps its file open for the same reason).
        std::filesystem::rename(replaced, dir / "moved");
        writeFile(replaced, "another process's");
        raise(SIGTERM);
    });
    EXPECT_EQ(ended, SIGTERM);
    EXPECT_FALSE(std::filesystem::exists(own));
    EXPECT_EQ(readFile(replaced), "another process's");
    EXPECT_EQ(readFile(dir / "moved"), "listed");
}

// Once a signal has begun to end the process, a hold that begins in another
// thread waits for the end: what it guards never begins.  The state of such
// a stop is set by hand here, so that the hold surely begins within it; once
// the state is taken away and the waiting thread woken, the hold begins, and
// everything is as before: a signal removes the listed files and ends the
// process.
TEST(StoppingSignals, HoldThatBeginsWhileASignalEndsTheProcessDoesNothing) {
    if (ignoredHere(SIGTERM)) GTEST_SKIP() << "SIGTERM is ignored here";
    ScratchDir dir("stopping_");
    const std::string listed = dir / "listed", begunWhileStopping = dir / "begun while stopping";
    const int ended = signalThatEnds([&] {
        {
            const StoppingSignalsHeld held;
            writeFile(listed, "temporary");
            listFileToRemoveOnStop(listed);
        }
        if (returnsWhileStopping([] { const StoppingSignalsHeld held; })) writeFile(begunWhileStopping, "");
        raise(SIGTERM);
    });
    EXPECT_FALSE(std::filesystem::exists(begunWhileStopping));
    EXPECT_EQ(ended, SIGTERM);
    EXPECT_FALSE(std::filesystem::exists(listed));
}

// A signal held off returns from its handler in whatever thread it reached:
// a blocking call there goes on, rather than failing with EINTR.
TEST(StoppingSignals, HeldSignalRestartsTheCallItInterrupts) {
    if (ignoredHere(SIGTERM)) GTEST_SKIP() << "SIGTERM is ignored here";
    ScratchDir dir("stopping_");
    const std::string outcome = dir / "outcome";
    const int ended = signalThatEnds([&] {
        int pipeEnds[2];
        if (pipe(pipeEnds) != 0) _exit(4);
        std::atomic<pid_t> readerThread{0};
        std::atomic<bool> returned{false};
        const StoppingSignalsHeld held;
        std::thread reader([&] {
            readerThread = gettid();
            char byte = 0;
            const std::string what = read(pipeEnds[0], &byte, 1) == 1 ? "read" : std::strerror(errno);
            writeFile(outcome, what);
            returned = true;
        });
        while (!(readerThread != 0 && threadIsBlocked(readerThread))) sched_yield();
        pthread_kill(reader.native_handle(), SIGTERM);
        // Until the handler has run: the read has returned, or sleeps again.
        while (!returned && !threadIsBlocked(readerThread)) sched_yield();
        if (write(pipeEnds[1], "x", 1) != 1) _exit(4);
        reader.join();
    });
    EXPECT_EQ(ended, SIGTERM);
    EXPECT_EQ(readFile(outcome), "read");
}

// A debugger may swallow the signal that the handler raises again to end the
// process.  The process ends all the same, with the status of a process that
// the signal ended as a shell gives it (128 + the signal), rather than going
// on with a stop begun, which every later hold would wait for.
TEST(StoppingSignals, SignalThatADebuggerSwallowsStillEndsTheProcess) {
    if (ignoredHere(SIGTERM)) GTEST_SKIP() << "SIGTERM is ignored here";
    ScratchDir dir("stopping_");
    const std::string listed = dir / "listed";
    writeFile(listed, "temporary");
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        if (ptrace(PTRACE_TRACEME, 0, nullptr, nullptr) != 0) _exit(5);
        {
            const StoppingSignalsHeld held;
            listFileToRemoveOnStop(listed);
        }
        raise(SIGTERM);
        _exit(3);
    }
    // The debugger passes the first SIGTERM on to the handler and swallows
    // the one the handler raises again.
    int status = 0, terminations = 0;
    while (waitpid(child, &status, 0) == child && WIFSTOPPED(status)) {
        long passedOn = WSTOPSIG(status);
        if (passedOn == SIGTERM && terminations++ > 0) passedOn = 0;
        ptrace(PTRACE_CONT, child, nullptr, reinterpret_cast<void*>(passedOn));
    }
    if (WIFEXITED(status) && WEXITSTATUS(status) == 5) GTEST_SKIP() << "no debugging here";
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 128 + SIGTERM);
    EXPECT_EQ(terminations, 2);
    EXPECT_FALSE(std::filesystem::exists(listed));
}

// The hold and the handler agree through one state, whichever of them comes
// first: one thread writes "<" and ">" inside hold after hold while the main
// thread takes SIGTERM and removes many listed files; the record never ends
// inside a hold.
TEST(StoppingSignals, HoldsOfAnotherThreadAreDoneWholeWhenASignalEndsTheProcess) {
    if (ignoredHere(SIGTERM)) GTEST_SKIP() << "SIGTERM is ignored here";
    for (int round = 0; round < 100; ++round) {
        ScratchDir dir("stopping_");
        const std::string record = dir / "record";
        const int ended = signalThatEnds([&] {
            for (int i = 0; i < 30; ++i) {
                const std::string listed = dir / ("listed" + std::to_string(i));
                writeFile(listed, "");
                listFileToRemoveOnStop(listed);
            }
            const int out = open(record.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
            std::thread holder([out] {
                sigset_t terminate;
                sigemptyset(&terminate);
                sigaddset(&terminate, SIGTERM);
                pthread_sigmask(SIG_BLOCK, &terminate, nullptr);
                for (;;) {
                    const StoppingSignalsHeld held;
                    if (write(out, "<", 1) != 1 || write(out, ">", 1) != 1) _exit(4);
                }
            });
            usleep(200 + 37 * round % 500);
            kill(getpid(), SIGTERM);
            holder.join();
        });
        ASSERT_EQ(ended, SIGTERM);
        const std::string written = readFile(record);
        ASSERT_TRUE(written.empty() || written.back() == '>') << "round " << round << ": a hold was cut short";
    }
}
