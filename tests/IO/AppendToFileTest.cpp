#include "IO/AppendToFile.h"

#include <gtest/gtest.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <utility>
#include <vector>

#include "ScratchFiles.h"

namespace {

// A user other than the one running, by number: 65534 (nobody) unless that
// is the one running.
uid_t anotherUser() { return geteuid() == 65534 ? 65533 : 65534; }

std::string nameOf(uid_t uid) {
    const struct passwd* entry = getpwuid(uid);
    return entry ? std::string(entry->pw_name) + " (uid " + std::to_string(uid) + ")" : "uid " + std::to_string(uid);
}

}  // namespace

TEST(AppendToFile, AppendsAndCreates) {
    const ScratchDir dir;
    EXPECT_EQ(appendToFile(dir / "log.txt", "one\n"), "");
    EXPECT_EQ(appendToFile(dir / "log.txt", "two\n"), "");
    EXPECT_EQ(readFile(dir / "log.txt"), "one\ntwo\n");
}

TEST(AppendToFile, WhatIsNoRegularFileIsNeitherWaitedOnNorWritten) {
    const ScratchDir dir;
    ASSERT_EQ(mkfifo((dir / "fifo").c_str(), 0600), 0);
    ASSERT_EQ(mkdir((dir / "directory").c_str(), 0700), 0);
    EXPECT_EQ(appendToFile(dir / "fifo", "text\n"), "it is a FIFO");
    EXPECT_EQ(appendToFile(dir / "directory", "text\n"), "Is a directory");
}

// The user's own link to a central log is followed; a link that another
// user put there is not, and what it points to stays as it was.
TEST(AppendToFile, FollowsOnlyTheLinksOfTheUserRunning) {
    const ScratchDir dir;
    writeFile(dir / "central.log", "earlier\n");
    ASSERT_EQ(symlink("central.log", (dir / "own.txt").c_str()), 0);
    EXPECT_EQ(whyLinkIsNotFollowed(dir / "own.txt"), "");
    EXPECT_EQ(whyLinkIsNotFollowed(dir / "central.log"), "");
    EXPECT_EQ(whyLinkIsNotFollowed(dir / "absent.txt"), "");
    EXPECT_EQ(appendToFile(dir / "own.txt", "run\n"), "");
    EXPECT_EQ(readFile(dir / "central.log"), "earlier\nrun\n");

    ASSERT_EQ(symlink("central.log", (dir / "planted.txt").c_str()), 0);
    if (lchown((dir / "planted.txt").c_str(), anotherUser(), static_cast<gid_t>(-1)) != 0)
        GTEST_SKIP() << "only a privileged user can give a link to another user here";
    const std::string why =
        "a symbolic link owned by " + nameOf(anotherUser()) + ", not by the user running the program";
    EXPECT_EQ(whyLinkIsNotFollowed(dir / "planted.txt"), why);
    EXPECT_EQ(appendToFile(dir / "planted.txt", "run\n"), "it is " + why);
    EXPECT_EQ(readFile(dir / "central.log"), "earlier\nrun\n");
}

// A chain of own links reaches a central log; a link of another user
// further on the way is refused by name, and a file of another user in a
// shared directory is appended to like any other.
TEST(AppendToFile, FollowsNoLinkOfAnotherUserFurtherOnTheWay) {
    const ScratchDir dir;
    for (const char* name : {"o", "sh", "vdir"}) ASSERT_EQ(mkdir((dir / name).c_str(), 0700), 0);
    writeFile(dir / "central.log", "earlier\n");
    writeFile(dir / "vdir/victim.txt", "precious\n");
    ASSERT_EQ(symlink("../central.log", (dir / "sh/mine").c_str()), 0);
    ASSERT_EQ(symlink("../sh/mine", (dir / "o/log.txt").c_str()), 0);
    EXPECT_EQ(whyLinkIsNotFollowed(dir / "o/log.txt"), "");
    EXPECT_EQ(appendToFile(dir / "o/log.txt", "run\n"), "");
    EXPECT_EQ(readFile(dir / "central.log"), "earlier\nrun\n");

    ASSERT_EQ(symlink("../vdir/victim.txt", (dir / "sh/central.log").c_str()), 0);
    if (lchown((dir / "sh/central.log").c_str(), anotherUser(), static_cast<gid_t>(-1)) != 0)
        GTEST_SKIP() << "only a privileged user can give a link to another user here";
    ASSERT_EQ(symlink("../vdir", (dir / "sh/d").c_str()), 0);
    ASSERT_EQ(lchown((dir / "sh/d").c_str(), anotherUser(), static_cast<gid_t>(-1)), 0);
    const std::string owned =
        "a symbolic link owned by " + nameOf(anotherUser()) + ", not by the user running the program";
    const std::vector<std::pair<std::string, std::string>> rows = {
        // the target of o/log.txt, the link named
        {"../sh/central.log", "sh/central.log"},
        {"../sh/d/victim.txt", "sh/d"},
    };
    for (const auto& [target, link] : rows) {
        ASSERT_EQ(unlink((dir / "o/log.txt").c_str()), 0);
        ASSERT_EQ(symlink(target.c_str(), (dir / "o/log.txt").c_str()), 0);
        const std::string why = "reached through " + dir / link + ", " + owned;
        EXPECT_EQ(whyLinkIsNotFollowed(dir / "o/log.txt"), why);
        EXPECT_EQ(appendToFile(dir / "o/log.txt", "run\n"), "it is " + why);
    }
    EXPECT_EQ(readFile(dir / "vdir/victim.txt"), "precious\n");

    writeFile(dir / "sh/colleague.log", "theirs\n");
    ASSERT_EQ(chown((dir / "sh/colleague.log").c_str(), anotherUser(), static_cast<gid_t>(-1)), 0);
    EXPECT_EQ(appendToFile(dir / "sh/colleague.log", "run\n"), "");
    EXPECT_EQ(readFile(dir / "sh/colleague.log"), "theirs\nrun\n");
}
