#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <filesystem>
#include <set>
#include <string>

#include "IO/FileSizeLimit.h"
#include "IO/ScratchFiles.h"
#include "IO/SignalledChild.h"
#include "IO/cResultSet.h"

namespace {

// A fresh directory with the results "a" and "b" of an earlier run.
class EarlierResults {
public:
    EarlierResults() : m_dir("result_set_") {
        writeFile(path("a"), "earlier a");
        writeFile(path("b"), "earlier b");
    }
    std::string path(const std::string& name) const { return m_dir / name; }
    std::set<std::string> names() const {
        std::set<std::string> found;
        for (const auto& entry : std::filesystem::recursive_directory_iterator(m_dir.path()))
            found.insert(std::filesystem::relative(entry.path(), m_dir.path()));
        return found;
    }
    // True when a and b hold what the earlier run left.
    bool untouched() const { return readFile(path("a")) == "earlier a" && readFile(path("b")) == "earlier b"; }

private:
    ScratchDir m_dir;
};

void writeWhole(cResultFile& file, const std::string& text) {
    file.write(text.data(), text.size());
    file.finish();
}

}  // namespace

TEST(cResultSet, FilesTakeTheirNamesTogetherAtTheCommit) {
    EarlierResults dir;
    cResultSet set;
    writeWhole(set.open(dir.path("a")), "new a");
    writeWhole(set.open(dir.path("b")), "new b");
    // Written and on the disk, but not yet under their names.
    EXPECT_TRUE(dir.untouched());
    EXPECT_EQ(dir.names().size(), 4u);
    EXPECT_TRUE(set.commit()) << set.error();
    EXPECT_EQ(set.error(), "");
    EXPECT_EQ(readFile(dir.path("a")), "new a");
    EXPECT_EQ(readFile(dir.path("b")), "new b");
    EXPECT_EQ(dir.names(), (std::set<std::string>{"a", "b"}));
}

// One file that cannot be written keeps the whole set from its names: every
// earlier result stays, no temporary file remains.
TEST(cResultSet, OneFailedFileKeepsEveryEarlierResult) {
    EarlierResults dir;
    cResultSet set;
    writeWhole(set.open(dir.path("a")), "new a");
    {
        FileSizeLimit limit(4);
        writeWhole(set.open(dir.path("b")), "new b");
    }
    EXPECT_FALSE(set.commit());
    EXPECT_EQ(set.error(), "could not write " + dir.path("b") + ": File too large");
    EXPECT_TRUE(dir.untouched());
    EXPECT_EQ(dir.names(), (std::set<std::string>{"a", "b"}));
}

// A set dropped before its commit (a run that ends early) and a process
// stopped before it both leave the earlier results and no temporary file.
TEST(cResultSet, NoCommitNoChange) {
    {
        EarlierResults dir;
        {
            cResultSet set;
            writeWhole(set.open(dir.path("a")), "new a");
            writeWhole(set.open(dir.path("b")), "new b");
        }
        EXPECT_TRUE(dir.untouched());
        EXPECT_EQ(dir.names(), (std::set<std::string>{"a", "b"}));
    }
    if (ignoredHere(SIGTERM)) return;
    EarlierResults dir;
    const int ended = signalThatEnds([&] {
        cResultSet set;
        writeWhole(set.open(dir.path("a")), "new a");
        set.open(dir.path("b")).write("half", 4);
        raise(SIGTERM);
    });
    EXPECT_EQ(ended, SIGTERM);
    EXPECT_TRUE(dir.untouched());
    EXPECT_EQ(dir.names(), (std::set<std::string>{"a", "b"}));
}

// A path opened again is written anew; the first writing leaves nothing.
TEST(cResultSet, APathOpenedAgainIsWrittenAnew) {
    EarlierResults dir;
    cResultSet set;
    writeWhole(set.open(dir.path("a")), "first");
    writeWhole(set.open(dir.path("a")), "second");
    EXPECT_EQ(dir.names().size(), 3u);
    EXPECT_TRUE(set.commit()) << set.error();
    EXPECT_EQ(readFile(dir.path("a")), "second");
    EXPECT_EQ(dir.names(), (std::set<std::string>{"a", "b"}));
}

// A rename that fails (here, the directory of the last file was moved under
// the run) puts back every file renamed before it: an earlier file under its
// name, no file where there was none.  Nothing of the set stays, nor any
// kept or temporary name.
TEST(cResultSet, FailedRenamePutsEveryEarlierResultBack) {
    EarlierResults dir;
    std::filesystem::create_directory(dir.path("sub"));
    cResultSet set;
    writeWhole(set.open(dir.path("a")), "new a");
    writeWhole(set.open(dir.path("fresh")), "new fresh");
    writeWhole(set.open(dir.path("b")), "new b");
    writeWhole(set.open(dir.path("sub/c")), "new c");
    std::filesystem::rename(dir.path("sub"), dir.path("moved"));
    EXPECT_FALSE(set.commit());
    EXPECT_EQ(set.error(), "could not give " + dir.path("sub/c") +
                               " its name: No such file or directory; the earlier results were kept");
    EXPECT_TRUE(dir.untouched());
    // The temporary file of c moved with its directory, out of the set's
    // reach.
    const std::string movedAway = "moved/c.incomplete-" + std::to_string(getpid());
    EXPECT_EQ(dir.names(), (std::set<std::string>{"a", "b", "moved", movedAway}));
}

// An earlier result that cannot be kept aside stops the commit before any
// rename: a directory that took a result's name during the run.
TEST(cResultSet, EarlierResultThatCannotBeKeptStopsTheCommit) {
    EarlierResults dir;
    cResultSet set;
    writeWhole(set.open(dir.path("a")), "new a");
    writeWhole(set.open(dir.path("c")), "new c");
    writeWhole(set.open(dir.path("b")), "new b");
    std::filesystem::create_directory(dir.path("c"));
    EXPECT_FALSE(set.commit());
    EXPECT_EQ(set.error(), "could not give " + dir.path("c") + " its name: Is a directory; the earlier results were kept");
    EXPECT_TRUE(dir.untouched());
    EXPECT_EQ(dir.names(), (std::set<std::string>{"a", "b", "c"}));
}

// A link under a result's name is replaced, the file it points to left alone;
// put back, it is the same link again.
TEST(cResultSet, LinksAreReplacedAndPutBackAsLinks) {
    EarlierResults dir;
    writeFile(dir.path("elsewhere"), "precious");
    std::filesystem::create_symlink(dir.path("elsewhere"), dir.path("link"));
    {
        cResultSet set;
        writeWhole(set.open(dir.path("link")), "new link");
        writeWhole(set.open(dir.path("sub/c")), "no directory");
        EXPECT_FALSE(set.commit());
        EXPECT_TRUE(std::filesystem::is_symlink(dir.path("link")));
        EXPECT_EQ(std::filesystem::read_symlink(dir.path("link")), dir.path("elsewhere"));
    }
    cResultSet set;
    writeWhole(set.open(dir.path("link")), "new link");
    EXPECT_TRUE(set.commit()) << set.error();
    EXPECT_FALSE(std::filesystem::is_symlink(dir.path("link")));
    EXPECT_EQ(readFile(dir.path("link")), "new link");
    EXPECT_EQ(readFile(dir.path("elsewhere")), "precious");
    EXPECT_EQ(dir.names(), (std::set<std::string>{"a", "b", "elsewhere", "link"}));
}
