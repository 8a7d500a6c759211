#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <set>
#include <string>

#include "IO/ScratchFiles.h"
#include "IO/SignalledChild.h"
#include "IO/StoppingSignals.h"
#include "IO/cCreatedDirectories.h"

namespace {

// Every entry under root, as paths relative to it, directories with a
// trailing slash.
std::set<std::string> entries(const std::string& root) {
    std::set<std::string> found;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(root)) {
        const std::string relative = entry.path().lexically_relative(root).string();
        found.insert(entry.is_directory() && !entry.is_symlink() ? relative + "/" : relative);
    }
    return found;
}

}  // namespace

// The directory is there with its parents while the object lives; when it
// goes, only the directories that it made are gone, whatever the spelling
// of the path, and one that was there stays.
TEST(cCreatedDirectories, RemovesWhatItMadeAndNothingElse) {
    struct Case {
        const char* path;
        const char* lastMade;  // the deepest directory made, to look for
    };
    const Case cases[] = {
        {"a", "a"},
        {"a/b/c", "a/b/c"},
        {"a//b/./c/", "a/b/c"},
        {"there/new", "there/new"},
        {"there/new/../other", "there/other"},
        {"there", "there"},
        {"there/", "there"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        ScratchDir dir("made_");
        std::filesystem::create_directory(dir / "there");
        {
            cCreatedDirectories created;
            ASSERT_TRUE(created.create(dir / c.path)) << created.error();
            EXPECT_TRUE(std::filesystem::is_directory(dir / c.lastMade));
        }
        EXPECT_EQ(entries(dir.path()), std::set<std::string>{"there/"});
    }
}

// Kept, they all stay; a directory into which anything was put stays with
// its parents, while the empty ones made inside it go.
TEST(cCreatedDirectories, KeepsWhatWasKeptOrHoldsAnything) {
    ScratchDir dir("made_");
    {
        cCreatedDirectories created;
        ASSERT_TRUE(created.create(dir / "kept/x"));
        created.keep();
    }
    {
        cCreatedDirectories created;
        ASSERT_TRUE(created.create(dir / "a/b/c/d"));
        writeFile(dir / "a/b/file", "another's\n");
    }
    EXPECT_EQ(entries(dir.path()), (std::set<std::string>{"kept/", "kept/x/", "a/", "a/b/", "a/b/file"}));
}

// Nothing is removed through a link: a directory made that was moved away
// and replaced by a link to another directory, holding an empty directory
// of the name made inside it, is not removed under its name, and nothing
// under the link is removed.  What was made inside it goes from where it
// now lies.  A directory that took the name of one made stays too.
TEST(cCreatedDirectories, RemovesNothingThatTookTheNameOfWhatItMade) {
    ScratchDir dir("made_");
    std::filesystem::create_directories(dir / "victim/b");
    {
        cCreatedDirectories created;
        ASSERT_TRUE(created.create(dir / "a/b"));
        std::filesystem::rename(dir / "a", dir / "moved");
        std::filesystem::create_directory_symlink("victim", dir / "a");
    }
    EXPECT_EQ(entries(dir.path()), (std::set<std::string>{"a", "moved/", "victim/", "victim/b/"}));

    ScratchDir other("made_");
    {
        cCreatedDirectories created;
        ASSERT_TRUE(created.create(other / "a"));
        std::filesystem::rename(other / "a", other / "moved");
        std::filesystem::create_directory(other / "a");
    }
    EXPECT_EQ(entries(other.path()), (std::set<std::string>{"a/", "moved/"}));
}

// A path that cannot be created gives the system's cause, and what was made
// on the way goes all the same.
TEST(cCreatedDirectories, PathThatCannotBeCreated) {
    ScratchDir dir("made_");
    writeFile(dir / "file", "in the way\n");
    const struct {
        std::string path;
        const char* cause;
    } cases[] = {
        {dir / "file", "Not a directory"},
        {dir / "file/sub", "Not a directory"},
        {dir / "made/" + std::string(300, 'n'), "File name too long"},
        {"", "No such file or directory"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        {
            cCreatedDirectories created;
            EXPECT_FALSE(created.create(c.path));
            EXPECT_EQ(created.error(), c.cause);
        }
        EXPECT_EQ(entries(dir.path()), std::set<std::string>{"file"});
    }
}

// A stopping signal removes the directories made, after the files listed in
// them, unless they were kept or hold something else.
TEST(cCreatedDirectories, StoppingSignalRemovesThemAfterTheFiles) {
    if (ignoredHere(SIGTERM)) GTEST_SKIP() << "SIGTERM is ignored here";
    ScratchDir dir("made_");
    const int ended = signalThatEnds([&] {
        cCreatedDirectories made, kept, holding;
        if (!made.create(dir / "made/inner") || !kept.create(dir / "kept") || !holding.create(dir / "holding/x"))
            _exit(4);
        kept.keep();
        const StoppingSignalsHeld held;
        writeFile(dir / "made/inner/listed", "");
        listFileToRemoveOnStop(dir / "made/inner/listed");
        writeFile(dir / "holding/another's", "");
        raise(SIGTERM);
    });
    EXPECT_EQ(ended, SIGTERM);
    EXPECT_EQ(entries(dir.path()), (std::set<std::string>{"kept/", "holding/", "holding/another's"}));
}

// A stop that reaches the process while another thread makes and removes
// directories leaves none of them, whenever it comes.
TEST(cCreatedDirectories, StopWhileAnotherThreadMakesThemLeavesNone) {
    if (ignoredHere(SIGTERM)) GTEST_SKIP() << "SIGTERM is ignored here";
    int roundsLeavingOne = 0;
    for (int round = 0; round < 100; ++round) {
        ScratchDir dir("made_");
        const int ended = stopWhileRepeating(round, [&dir] {
            cCreatedDirectories created;
            if (!created.create(dir / "a/b/c")) _exit(4);
        });
        ASSERT_EQ(ended, SIGTERM);
        if (!std::filesystem::is_empty(dir.path())) ++roundsLeavingOne;
    }
    EXPECT_EQ(roundsLeavingOne, 0) << "of 100";
}
