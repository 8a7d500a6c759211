#include <gtest/gtest.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <string>

#include "IO/ScratchFiles.h"
#include "IO/SignalledChild.h"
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

// Whatever else stands under the lock's name is refused at once, saying what
// it is, and left as it is: a link is not followed (the file it points to is
// neither written nor created), a second name of another file is not
// written, a FIFO is not waited on, nothing is removed.
TEST(cDirectoryLock, RefusesWhatIsNotALockFile) {
    struct Case {
        const char* what;
        void (*plant)(const std::string& lock, const std::string& victim);
        const char* kind;
    };
    const Case cases[] = {
        {"link to a file", [](const std::string& lock, const std::string& victim) { symlink(victim.c_str(), lock.c_str()); },
         "a symbolic link"},
        {"link to nothing",
         [](const std::string& lock, const std::string& victim) {
             symlink((victim + ".created").c_str(), lock.c_str());
         },
         "a symbolic link"},
        {"hard link", [](const std::string& lock, const std::string& victim) { link(victim.c_str(), lock.c_str()); },
         "a regular file with 2 links"},
        {"FIFO", [](const std::string& lock, const std::string&) { mkfifo(lock.c_str(), 0600); }, "a FIFO"},
        {"directory", [](const std::string& lock, const std::string&) { mkdir(lock.c_str(), 0700); },
         "a directory"},
        {"socket",
         [](const std::string& lock, const std::string&) {
             sockaddr_un address{};
             address.sun_family = AF_UNIX;
             std::strncpy(address.sun_path, lock.c_str(), sizeof(address.sun_path) - 1);
             const int s = socket(AF_UNIX, SOCK_STREAM, 0);
             bind(s, reinterpret_cast<const sockaddr*>(&address), sizeof(address));
             close(s);
         },
         "a socket"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Short, so that a socket's path fits its address.
        ScratchDir dir("l");
        const std::string lock = dir / ".varnelo.lock", victim = dir / "victim";
        writeFile(victim, "precious\n");
        c.plant(lock, victim);
        struct stat planted;
        ASSERT_EQ(lstat(lock.c_str(), &planted), 0);
        {
            cDirectoryLock refused;
            EXPECT_EQ(refused.take(dir.path()), Outcome::NotALockFile);
            EXPECT_EQ(refused.error(), c.kind);
        }
        struct stat after;
        ASSERT_EQ(lstat(lock.c_str(), &after), 0);
        EXPECT_EQ(after.st_ino, planted.st_ino);
        EXPECT_EQ(after.st_mode, planted.st_mode);
        EXPECT_EQ(readFile(victim), "precious\n");
        EXPECT_FALSE(std::filesystem::exists(victim + ".created"));
    }
}

// The holder removes the lock's name only while it is the holder's file, as
// it lets go and when a signal stops it: a file that took the name meanwhile
// stays.
TEST(cDirectoryLock, RemovesOnlyItsOwnFile) {
    for (bool bySignal : {false, true}) {
        SCOPED_TRACE(bySignal ? "stopped by SIGTERM" : "let go");
        if (bySignal && ignoredHere(SIGTERM)) continue;
        ScratchDir dir("lock_");
        const std::string lock = dir / ".varnelo.lock";
        const auto holdAndLoseTheName = [&] {
            cDirectoryLock held;
            if (held.take(dir.path()) != Outcome::Taken) _exit(4);
            std::filesystem::rename(lock, dir / "moved");
            writeFile(lock, "another file\n");
            if (bySignal) raise(SIGTERM);
        };
        if (bySignal)
            EXPECT_EQ(signalThatEnds(holdAndLoseTheName), SIGTERM);
        else
            holdAndLoseTheName();
        EXPECT_EQ(readFile(lock), "another file\n");
    }
}

// A stop that reaches the process while another thread takes the lock and
// lets go of it leaves no lock file.  No lock file is made once a stop is
// under way: here its state is set by hand, so that the taking surely falls
// within it.  And real signals, whenever they come, find the lock file
// listed whenever it exists.
TEST(cDirectoryLock, StopWhileAnotherThreadLocksLeavesNoLockFile) {
    if (ignoredHere(SIGTERM)) GTEST_SKIP() << "SIGTERM is ignored here";
    {
        ScratchDir dir("lock_");
        signalThatEnds([&dir] {
            cDirectoryLock lock;
            if (returnsWhileStopping([&] { lock.take(dir.path()); })) writeFile(dir / "taken while stopping", "");
        });
        EXPECT_FALSE(std::filesystem::exists(dir / "taken while stopping"));
    }
    int roundsLeavingTheFile = 0;
    for (int round = 0; round < 100; ++round) {
        ScratchDir dir("lock_");
        const int ended = stopWhileRepeating(round, [&dir] {
            cDirectoryLock lock;
            if (lock.take(dir.path()) != Outcome::Taken) _exit(4);
        });
        ASSERT_EQ(ended, SIGTERM);
        if (!std::filesystem::is_empty(dir.path())) ++roundsLeavingTheFile;
    }
    EXPECT_EQ(roundsLeavingTheFile, 0) << "of 100";
}
