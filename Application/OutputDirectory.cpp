#include "Application/OutputDirectory.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <system_error>

#include "Application/RunError.h"
#include "IO/AppendToFile.h"
#include "IO/FileKind.h"

namespace {

// Throws RunError, naming the directory as described, when no file can be
// created in it: a file is created and removed to find out.
void refuseUnwritableDirectory(const std::string& directory, const std::string& described) {
    std::string probe = directory + "/.varnelo-write-test-XXXXXX";
    const int fd = mkstemp(probe.data());
    if (fd < 0) throw RunError("Error: could not write into " + described + ": " + std::strerror(errno));
    close(fd);
    unlink(probe.c_str());
}

}  // namespace

void OutputDirectory::prepare(const std::string& directory, const std::vector<std::string>& resultNames,
                              const std::vector<std::string>& workingResultNames) {
    mDirectory = directory;
    if (!mCreated.create(directory))
        throw RunError("Error: could not create the output directory " + directory + ": " + mCreated.error());
    refuseUnwritableDirectory(directory, "the output directory " + directory);
    lock();

    std::error_code ec;
    const std::filesystem::path cwd = std::filesystem::current_path(ec);
    refuseUnwritableDirectory(".", "the working directory " + (ec ? std::string(".") : cwd.string()) +
                                       " (where density.map goes)");
    refuseNamesResultsCannotTake(resultNames, workingResultNames);
}

void OutputDirectory::lock() {
    // Two runs into one directory would replace each other's results.
    switch (mLock.take(mDirectory)) {
    case cDirectoryLock::Outcome::Taken:
        return;
    case cDirectoryLock::Outcome::Busy: {
        const pid_t holder = mLock.holder();
        throw RunError("Error: the output directory " + mDirectory + " is in use by another run" +
                       (holder > 0 ? " (process " + std::to_string(holder) + ")" : std::string()) +
                       ": wait for it to end or choose another --odir");
    }
    case cDirectoryLock::Outcome::Failed:
        throw RunError("Error: could not lock the output directory " + mDirectory + ": " + mLock.error());
    case cDirectoryLock::Outcome::NotALockFile:
        throw RunError("Error: " + mDirectory + "/.varnelo.lock is " + mLock.error() +
                       ", not the lock file of a run: remove it and start the run again");
    }
}

void OutputDirectory::refuseNamesResultsCannotTake(const std::vector<std::string>& resultNames,
                                                   const std::vector<std::string>& workingResultNames) const {
    // A directory or a FIFO under a result's name would end the run after
    // the search, or hang it.
    const auto refuse = [](const std::string& path, const std::string& elsewhere) {
        const std::string kind = kindThatResultsCannotReplace(path);
        if (!kind.empty())
            throw RunError("Error: the result file " + path + " is " + kind + ": remove it or choose another " +
                           elsewhere);
    };
    for (const std::string& name : resultNames) refuse(mDirectory + "/" + name, "--odir");
    for (const std::string& name : workingResultNames) refuse(name, "working directory");

    // The run log is appended to, through its user's own link too, so what
    // the link points to counts.
    const std::string log = runLogPath();
    std::string refused = whyLinkIsNotFollowed(log);
    struct stat info;
    if (refused.empty() && stat(log.c_str(), &info) == 0 && !S_ISREG(info.st_mode))
        refused = describeFileKind(info.st_mode);
    if (!refused.empty())
        throw RunError("Error: the run log " + log + " is " + refused + ": remove it or choose another --odir");
}
