#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <set>
#include <sstream>
#include <string>

#include "IO/FileSizeLimit.h"
#include "IO/ScratchFiles.h"
#include "IO/SignalledChild.h"
#include "IO/cResultFile.h"

namespace {

// A fresh directory holding "result" with the text "earlier".
class ResultDir {
public:
    ResultDir() : m_dir("result_file_") { writeFile(target(), "earlier"); }
    std::string target() const { return path("result"); }
    std::string path(std::string const& name) const { return m_dir / name; }
    std::set<std::string> names() const {
        std::set<std::string> found;
        for (auto const& entry : std::filesystem::directory_iterator(m_dir.path()))
            found.insert(entry.path().filename());
        return found;
    }

private:
    ScratchDir m_dir;
};

}  // namespace

TEST(cResultFile, ReplacesTheTargetOnlyWhenCommitted) {
    ResultDir dir;
    {
        cResultFile file(dir.target());
        ASSERT_TRUE(file.good()) << file.error();
        EXPECT_TRUE(file.write("new ", 4));
        EXPECT_TRUE(file.write("text", 4));
        // Until the commit, readers see the earlier file.
        EXPECT_EQ(readFile(dir.target()), "earlier");
        EXPECT_EQ(dir.names().size(), 2u);
        EXPECT_TRUE(file.commit());
        EXPECT_EQ(file.error(), "");
    }
    EXPECT_EQ(readFile(dir.target()), "new text");
    EXPECT_EQ(dir.names(), std::set<std::string>{"result"});

    // A file that is dropped without a commit changes nothing.
    {
        cResultFile file(dir.target());
        file.write("lost", 4);
    }
    EXPECT_EQ(readFile(dir.target()), "new text");
    EXPECT_EQ(dir.names(), std::set<std::string>{"result"});

    // A new file needs no earlier one.
    cResultFile fresh(dir.path("fresh"));
    EXPECT_TRUE(fresh.commit());
    EXPECT_EQ(readFile(dir.path("fresh")), "");
}

// Finishing puts the file on the disk under its temporary name; the name is
// taken by the commit.  A finish that fails removes the temporary file.
TEST(cResultFile, FinishedFilesWaitForTheirCommit) {
    ResultDir dir;
    {
        cResultFile file(dir.target());
        EXPECT_EQ(file.path(), dir.target());
        file.write("finished", 8);
        EXPECT_TRUE(file.finish()) << file.error();
        EXPECT_TRUE(file.finish());
        EXPECT_EQ(readFile(dir.target()), "earlier");
        EXPECT_EQ(dir.names().size(), 2u);
        EXPECT_TRUE(file.commit()) << file.error();
    }
    EXPECT_EQ(readFile(dir.target()), "finished");

    cResultFile file(dir.target());
    {
        FileSizeLimit limit(4);
        file.write("too long", 8);
    }
    EXPECT_FALSE(file.finish());
    EXPECT_EQ(file.error(), "File too large");
    EXPECT_EQ(dir.names(), std::set<std::string>{"result"});
    EXPECT_FALSE(file.commit());
    EXPECT_EQ(readFile(dir.target()), "finished");
}

TEST(cResultFile, FailedWritesKeepTheEarlierFileAndNameTheCause) {
    ResultDir dir;
    {
        cResultFile file(dir.target());
        FileSizeLimit limit(4096);
        const std::string block(3000, 'x');
        EXPECT_TRUE(file.write(block.data(), block.size()));
        EXPECT_FALSE(file.write(block.data(), block.size()));
        // Every later step fails and keeps the first cause.
        EXPECT_FALSE(file.write("y", 1));
        EXPECT_FALSE(file.commit());
        EXPECT_EQ(file.error(), "File too large");
    }
    EXPECT_EQ(readFile(dir.target()), "earlier");
    EXPECT_EQ(dir.names(), std::set<std::string>{"result"});

    struct Case {
        std::string path;
        char const* cause;
    };
    const Case cases[] = {{dir.path("missing/result"), "No such file or directory"},
                          {dir.path(""), "Is a directory"}};
    for (Case const& c : cases) {
        cResultFile file(c.path);
        EXPECT_FALSE(file.good()) << c.path;
        EXPECT_FALSE(file.write("z", 1));
        EXPECT_FALSE(file.commit());
        EXPECT_EQ(file.error(), c.cause) << c.path;
    }
    EXPECT_EQ(dir.names(), std::set<std::string>{"result"});
}

// A link under the name is replaced by the file and the file it pointed to
// left alone, so that a link planted in a shared directory cannot make a run
// replace a file elsewhere; a link to nothing is replaced too.  A FIFO,
// socket or device under the name is neither waited on, written nor
// replaced: the file fails at once, saying what stands there.
TEST(cResultFile, LinksAreReplacedAndSpecialFilesRefused) {
    ResultDir dir;
    for (const char* pointee : {"result", "nowhere"}) {
        SCOPED_TRACE(pointee);
        std::filesystem::remove(dir.path("link"));
        std::filesystem::create_symlink(dir.path(pointee), dir.path("link"));
        cResultFile linked(dir.path("link"));
        linked.write("new text", 8);
        EXPECT_TRUE(linked.commit()) << linked.error();
        EXPECT_FALSE(std::filesystem::is_symlink(dir.path("link")));
        EXPECT_EQ(readFile(dir.path("link")), "new text");
        EXPECT_EQ(readFile(dir.target()), "earlier");
        EXPECT_EQ(dir.names(), (std::set<std::string>{"link", "result"}));
    }

    ASSERT_EQ(mkfifo(dir.path("fifo").c_str(), 0600), 0);
    struct Case {
        std::string path;
        const char* cause;
    };
    const Case cases[] = {{dir.path("fifo"), "it is a FIFO"}, {"/dev/null", "it is a character device"}};
    for (const Case& c : cases) {
        cResultFile special(c.path);
        EXPECT_FALSE(special.good());
        EXPECT_FALSE(special.write("x", 1));
        EXPECT_FALSE(special.commit());
        EXPECT_EQ(special.error(), c.cause);
    }
    struct stat info;
    ASSERT_EQ(lstat(dir.path("fifo").c_str(), &info), 0);
    EXPECT_TRUE(S_ISFIFO(info.st_mode));
    ASSERT_EQ(stat("/dev/null", &info), 0);
    EXPECT_TRUE(S_ISCHR(info.st_mode));
}

// A run stopped while it writes (Ctrl-C, a kill, a closed terminal, Ctrl-\)
// ends as the signal says and leaves neither a temporary file nor a changed
// result.
TEST(cResultFile, StoppingSignalsRemoveTheTemporaryFile) {
    for (int signalNumber : {SIGINT, SIGTERM, SIGHUP, SIGQUIT}) {
        if (ignoredHere(signalNumber)) continue;  // ignored where the tests run
        ResultDir dir;
        const int ended = signalThatEnds([&] {
            cResultFile file(dir.target());
            file.write("partial", 7);
            raise(signalNumber);
        });
        EXPECT_EQ(ended, signalNumber);
        EXPECT_EQ(readFile(dir.target()), "earlier");
        EXPECT_EQ(dir.names(), std::set<std::string>{"result"}) << "signal " << signalNumber;
    }
}

// A stop that reaches the process while another thread makes and drops
// result files leaves none of them.  No file is made once a stop is under
// way: here its state is set by hand, so that the making surely falls within
// it.  And real signals, whenever they come, find every file made listed,
// however far the handler has got in removing the listed files.
TEST(cResultFile, StopWhileAnotherThreadMakesFilesLeavesNone) {
    if (ignoredHere(SIGTERM)) GTEST_SKIP() << "SIGTERM is ignored here";
    {
        ResultDir dir;
        signalThatEnds([&dir] {
            std::optional<cResultFile> file;
            if (returnsWhileStopping([&] { file.emplace(dir.target()); }))
                writeFile(dir.path("made while stopping"), "");
        });
        EXPECT_EQ(dir.names(), std::set<std::string>{"result"});
    }
    int roundsLeavingFiles = 0;
    std::string left;
    for (int round = 0; round < 100; ++round) {
        ResultDir dir;
        const int ended = stopWhileRepeating(round, [&dir] { cResultFile dropped(dir.target()); });
        ASSERT_EQ(ended, SIGTERM);
        std::set<std::string> names = dir.names();
        names.erase("result");
        if (names.empty()) continue;
        ++roundsLeavingFiles;
        left = *names.begin();
    }
    EXPECT_EQ(roundsLeavingFiles, 0) << "of 100, leaving for instance " << left;
}
