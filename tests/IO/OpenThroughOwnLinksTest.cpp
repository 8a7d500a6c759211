#include "IO/OpenThroughOwnLinks.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <string>
#include <vector>

#include "ScratchFiles.h"

namespace {

// A user other than the one running, by number: 65534 (nobody) unless that
// is the one running.
uid_t anotherUser() { return geteuid() == 65534 ? 65533 : 65534; }

// The file an opening leads to, by device and inode; {0, 0} when none.
std::pair<dev_t, ino_t> fileOf(const OwnLinksOpening& opening) {
    struct stat info;
    if (opening.descriptor < 0 || fstat(opening.descriptor, &info) != 0) return {0, 0};
    close(opening.descriptor);
    return {info.st_dev, info.st_ino};
}

std::pair<dev_t, ino_t> fileAt(const std::string& path) {
    struct stat info;
    if (stat(path.c_str(), &info) != 0) return {0, 0};
    return {info.st_dev, info.st_ino};
}

void makeLink(const std::string& target, const std::string& path) {
    ASSERT_EQ(symlink(target.c_str(), path.c_str()), 0) << path;
}

// A link that another user owns; false when this user may not make one.
bool plantLink(const std::string& target, const std::string& path) {
    return symlink(target.c_str(), path.c_str()) == 0 && lchown(path.c_str(), anotherUser(), -1) == 0;
}

}  // namespace

// Links of the user running lead where the kernel's own lookup leads, a
// relative target counting from the link's directory, ".." after a link
// to a directory going up from where the link led.
TEST(OpenThroughOwnLinks, OwnLinksLeadWhereTheSystemsLookupLeads) {
    const ScratchDir dir;
    for (const char* name : {"o", "sh", "x", "x/y"}) ASSERT_EQ(mkdir((dir / name).c_str(), 0700), 0);
    writeFile(dir / "central.log", "");
    writeFile(dir / "x/f", "");
    makeLink("central.log", dir / "own");
    makeLink("../central.log", dir / "sh/central.log");
    makeLink("../sh/central.log", dir / "o/chained");
    makeLink(dir / "sh", dir / "o/absolute");
    makeLink("x/y", dir / "d");
    makeLink("../f", dir / "x/y/up");
    makeLink("o/../own", dir / "again");
    const std::vector<std::pair<std::string, std::string>> rows = {
        // path, the file it leads to
        {"central.log", "central.log"},
        {"own", "central.log"},
        {"o/chained", "central.log"},
        {"o/absolute/central.log", "central.log"},
        {"d/../f", "x/f"},
        {"d/up", "x/f"},
        {"again", "central.log"},
        {"./o//chained", "central.log"},
    };
    for (const auto& [path, file] : rows) {
        const OwnLinksOpening opening = openThroughOwnLinks(dir / path, O_RDONLY);
        EXPECT_FALSE(opening.foreignLink) << path;
        EXPECT_EQ(fileOf(opening), fileAt(dir / file)) << path;
        EXPECT_EQ(fileAt(dir / path), fileAt(dir / file)) << "the system's lookup of " << path;
    }
}

TEST(OpenThroughOwnLinks, CreatesWhatADanglingOwnLinkPointsTo) {
    const ScratchDir dir;
    ASSERT_EQ(mkdir((dir / "logs").c_str(), 0700), 0);
    makeLink("logs/new.log", dir / "log.txt");
    const OwnLinksOpening opening = openThroughOwnLinks(dir / "log.txt", O_WRONLY | O_CREAT, 0644);
    ASSERT_GE(opening.descriptor, 0) << opening.error;
    EXPECT_EQ(fileOf(opening), fileAt(dir / "logs/new.log"));
    struct stat link;
    ASSERT_EQ(lstat((dir / "log.txt").c_str(), &link), 0);
    EXPECT_TRUE(S_ISLNK(link.st_mode));
}

TEST(OpenThroughOwnLinks, FailsAsTheSystemWouldWithoutHanging) {
    const ScratchDir dir;
    writeFile(dir / "file", "");
    makeLink("self", dir / "self");
    makeLink("pong", dir / "ping");
    makeLink("ping", dir / "pong");
    // A chain of 40 links is followed, one of 41 is not.
    writeFile(dir / "end", "");
    std::string previous = "end";
    for (int n = 1; n <= 41; ++n) {
        const std::string name = "chain" + std::to_string(n);
        makeLink(previous, dir / name);
        previous = name;
    }
    const std::vector<std::pair<std::string, int>> rows = {
        {"self", ELOOP}, {"ping", ELOOP},  {"chain41", ELOOP}, {"chain40", 0},
        {"absent", ENOENT}, {"absent/x", ENOENT}, {"file/x", ENOTDIR},
    };
    for (const auto& [path, error] : rows) {
        const OwnLinksOpening opening = openThroughOwnLinks(dir / path, O_RDONLY);
        EXPECT_EQ(opening.error, error) << path;
        EXPECT_EQ(opening.descriptor >= 0, error == 0) << path;
        if (opening.descriptor >= 0) close(opening.descriptor);
        const int system = open((dir / path).c_str(), O_RDONLY | O_CLOEXEC);
        EXPECT_EQ(system < 0 ? errno : 0, error) << "the system's open of " << path;
        if (system >= 0) close(system);
    }
}

// A link of another user stops the walk wherever it stands: the path
// itself, a link that an own link leads to, a link among the directories of
// the path or of a link's target.  Nothing behind it is opened or made.
TEST(OpenThroughOwnLinks, RefusesAnotherUsersLinkAnywhereOnTheWay) {
    const ScratchDir dir;
    for (const char* name : {"o", "sh", "sh2", "vdir"}) ASSERT_EQ(mkdir((dir / name).c_str(), 0700), 0);
    writeFile(dir / "victim.txt", "precious\n");
    if (!plantLink("victim.txt", dir / "planted"))
        GTEST_SKIP() << "only a privileged user can give a link to another user here";
    ASSERT_TRUE(plantLink("../victim.txt", dir / "sh/central.log"));
    ASSERT_TRUE(plantLink("../vdir", dir / "sh2/d"));
    makeLink("../sh/central.log", dir / "o/chained");
    makeLink("../sh2/d/victim.txt", dir / "o/through-directory");
    makeLink("../sh2/d/new.txt", dir / "o/dangling-through-directory");
    makeLink("../planted", dir / "o/to-planted");
    struct Row {
        std::string path, link;
        bool isThePathItself;
    };
    const std::vector<Row> rows = {
        {"planted", "planted", true},
        {"o/chained", "sh/central.log", false},
        {"o/through-directory", "sh2/d", false},
        {"o/dangling-through-directory", "sh2/d", false},
        {"sh2/d/victim.txt", "sh2/d", false},
        {"o/to-planted", "planted", false},
    };
    for (const Row& row : rows) {
        for (const int flags : {O_PATH, O_WRONLY | O_APPEND | O_CREAT}) {
            const OwnLinksOpening opening = openThroughOwnLinks(dir / row.path, flags, 0644);
            EXPECT_EQ(opening.descriptor, -1) << row.path;
            ASSERT_TRUE(opening.foreignLink) << row.path;
            EXPECT_EQ(opening.foreignLink->path, dir / row.link) << row.path;
            EXPECT_EQ(opening.foreignLink->owner, anotherUser()) << row.path;
            EXPECT_EQ(opening.foreignLink->isThePathItself, row.isThePathItself) << row.path;
        }
    }
    EXPECT_FALSE(std::filesystem::exists(dir / "vdir/new.txt"));
    // Named from the working directory when the path is relative.
    const std::filesystem::path here = std::filesystem::current_path();
    std::filesystem::current_path(dir.path());
    const OwnLinksOpening relative = openThroughOwnLinks("o/chained", O_PATH);
    std::filesystem::current_path(here);
    ASSERT_TRUE(relative.foreignLink);
    EXPECT_EQ(relative.foreignLink->path, "sh/central.log");
}

// Root can write anywhere already: its links, such as those of the system's
// own directories, are followed for every user.
TEST(OpenThroughOwnLinks, FollowsTheLinksOfRoot) {
    if (geteuid() != 0) GTEST_SKIP() << "only root can run a child as another user and give it links of root";
    const ScratchDir dir;
    ASSERT_EQ(chmod(dir.path().c_str(), 0755), 0);
    writeFile(dir / "central.log", "");
    makeLink("central.log", dir / "roots");
    makeLink("central.log", dir / "others");
    ASSERT_EQ(lchown((dir / "others").c_str(), 65533, -1), 0);
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        if (setuid(65534) != 0) _exit(2);
        const OwnLinksOpening roots = openThroughOwnLinks(dir / "roots", O_RDONLY);
        const OwnLinksOpening others = openThroughOwnLinks(dir / "others", O_RDONLY);
        _exit(roots.descriptor >= 0 && others.foreignLink && others.foreignLink->owner == 65533 ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
}
