#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "IO/InputFile.h"
#include "IO/ScratchFiles.h"

// Every way an input path can fail to be a readable file is told in the
// system's words; a pipe without a writer is told at once, not waited on.
TEST(InputFile, EachUnreadablePathIsToldWhy) {
    ScratchDir dir;
    writeFile(dir / "map.mrc", "MAP");
    ASSERT_EQ(symlink((dir / "gone.mrc").c_str(), (dir / "dangling").c_str()), 0);
    ASSERT_EQ(symlink((dir / "loop").c_str(), (dir / "loop").c_str()), 0);
    ASSERT_EQ(symlink((dir / "map.mrc").c_str(), (dir / "link").c_str()), 0);
    ASSERT_EQ(mkfifo((dir / "pipe").c_str(), 0600), 0);
    struct Case {
        std::string path;
        std::string problem;
    };
    const std::vector<Case> cases = {
        {dir / "map.mrc", ""},
        {dir / "link", ""},
        {dir / "missing.mrc", "No such file or directory"},
        {dir / "dangling", "No such file or directory"},
        {dir / "loop", "Too many levels of symbolic links"},
        {dir.path(), "Is a directory"},
        {dir / "pipe", "not a regular file"},
        {dir / "map.mrc/inside", "Not a directory"},
    };
    for (const Case& c : cases) EXPECT_EQ(inputFileProblem(c.path), c.problem) << c.path;
}
