#include <gtest/gtest.h>
#include <signal.h>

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

// A rename that fails (the directory was moved under the run) stops the
// commit and says which files took their names.
TEST(cResultSet, FailedRenameSaysWhatWasCommitted) {
    EarlierResults dir;
    std::filesystem::create_directory(dir.path("sub"));
    cResultSet set;
    writeWhole(set.open(dir.path("a")), "new a");
    writeWhole(set.open(dir.path("sub/c")), "new c");
    std::filesystem::rename(dir.path("sub"), dir.path("moved"));
    EXPECT_FALSE(set.commit());
    EXPECT_EQ(set.error(), "could not give " + dir.path("sub/c") +
                               " its name: No such file or directory (the 1 result files before it took theirs)");
    EXPECT_EQ(readFile(dir.path("a")), "new a");
}
