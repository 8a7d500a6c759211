#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "IO/ScratchFiles.h"
#include "IO/cDirectoryLock.h"

using Outcome = cDirectoryLock::Outcome;

// One holder at a time, which the others learn the process id of; the
// holder's lock file goes with it, and the next one takes the lock.
TEST(cDirectoryLock, OneHolderAtATime) {
    ScratchDir dir("lock_");
    const std::string file = dir / ".varnelo.lock";
    cDirectoryLock second;
    {
        cDirectoryLock first;
        ASSERT_EQ(first.take(dir.path()), Outcome::Taken) << first.error();
        EXPECT_EQ(readFile(file), std::to_string(getpid()) + "\n");
        EXPECT_EQ(second.take(dir.path()), Outcome::Busy);
        EXPECT_EQ(second.holder(), getpid());
    }
    EXPECT_FALSE(std::filesystem::exists(file));
    EXPECT_EQ(second.take(dir.path()), Outcome::Taken) << second.error();

    cDirectoryLock nowhere;
    EXPECT_EQ(nowhere.take(dir / "missing"), Outcome::Failed);
    EXPECT_EQ(nowhere.error(), "No such file or directory");
}

// A holder that is killed blocks no one: SIGKILL leaves its lock file, which
// the next process takes over; a stopping signal removes it.
TEST(cDirectoryLock, AKilledHolderBlocksNoOne) {
    for (int signalNumber : {SIGKILL, SIGTERM}) {
        SCOPED_TRACE(signalNumber);
        ScratchDir dir("lock_");
        int ready[2];
        ASSERT_EQ(pipe(ready), 0);
        const pid_t child = fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            cDirectoryLock held;
            const char taken = held.take(dir.path()) == Outcome::Taken ? 'y' : 'n';
            if (write(ready[1], &taken, 1) != 1) _exit(4);
            pause();
            _exit(3);
        }
        char taken = 0;
        ASSERT_EQ(read(ready[0], &taken, 1), 1);
        ASSERT_EQ(taken, 'y');
        cDirectoryLock next;
        EXPECT_EQ(next.take(dir.path()), Outcome::Busy);
        EXPECT_EQ(next.holder(), child);

        kill(child, signalNumber);
        int status = 0;
        ASSERT_EQ(waitpid(child, &status, 0), child);
        close(ready[0]);
        close(ready[1]);
        EXPECT_EQ(std::filesystem::exists(dir / ".varnelo.lock"), signalNumber == SIGKILL);
        EXPECT_EQ(next.take(dir.path()), Outcome::Taken) << next.error();
        EXPECT_EQ(readFile(dir / ".varnelo.lock"), std::to_string(getpid()) + "\n");
    }
}
