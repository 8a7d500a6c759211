#include <fcntl.h>
#include <gtest/gtest.h>
#include <pthread.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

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

// The hold and the handler agree through one state: once a signal has begun
// to end the process, a hold that begins in another thread does not let its
// work begin, so that work is done whole or not at all.  Here one thread
// writes "<" and ">" inside hold after hold while the main thread takes
// SIGTERM and removes many listed files; the record never ends inside a hold.
TEST(StoppingSignals, HoldThatBeginsWhileASignalEndsTheProcessDoesNothing) {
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
