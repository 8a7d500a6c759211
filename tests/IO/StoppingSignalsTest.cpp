#include <gtest/gtest.h>
#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <filesystem>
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
