#include "IO/cResultSet.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <set>
#include <system_error>

#include "IO/FileKind.h"
#include "IO/StoppingSignals.h"

namespace {

std::string systemWords(int errorNumber) { return std::generic_category().message(errorNumber); }

// What stood under a result's name before the commit, under a second name.
struct Earlier {
    // Empty when nothing stood there.
    std::string kept;
    // Moved to kept rather than linked: the result's name shows nothing.
    bool movedAside = false;
};

// Keeps what stands under path (a file or a link) under a second name as
// well; returns the cause of a failure, with nothing kept.
std::string keepEarlier(const std::string& path, Earlier& earlier) {
    struct stat info;
    if (lstat(path.c_str(), &info) != 0) return errno == ENOENT ? "" : systemWords(errno);
    // Taken by something that no result may replace since the run began.
    const std::string refused = whyResultsCannotReplace(info.st_mode);
    if (!refused.empty()) return refused;
    const std::string name = path + ".kept-" + std::to_string(getpid());
    // Left by an earlier process of this id that was killed outright.
    unlink(name.c_str());
    // A link to a link, not to what it points to.
    if (linkat(AT_FDCWD, path.c_str(), AT_FDCWD, name.c_str(), 0) != 0) {
        const int error = errno;
        // A file system without hard links: the earlier file moves aside
        // instead, and its name shows nothing until the new file takes it.
        // An immutable file refuses that too.
        if ((error != EPERM && error != EOPNOTSUPP) || std::rename(path.c_str(), name.c_str()) != 0)
            return systemWords(error);
        earlier.movedAside = true;
    }
    earlier.kept = name;
    return "";
}

// Puts back what stood under each path before a commit that failed, the
// first `renamed` of them having taken their new files; returns what could
// not be put back, empty when everything was.
std::string rollBack(const std::vector<std::string>& paths, std::vector<Earlier>& earlier, std::size_t renamed) {
    std::string notRestored;
    for (std::size_t j = 0; j < paths.size(); ++j) {
        const std::string& kept = earlier[j].kept;
        bool back = true;
        if (j < renamed)
            back = kept.empty() ? unlink(paths[j].c_str()) == 0 : std::rename(kept.c_str(), paths[j].c_str()) == 0;
        else if (earlier[j].movedAside)
            back = std::rename(kept.c_str(), paths[j].c_str()) == 0;
        else if (!kept.empty())
            unlink(kept.c_str());
        if (!back)
            notRestored += "; " + paths[j] + " could not be put back (" + systemWords(errno) + ")" +
                           (kept.empty() ? "" : ", its earlier file is " + kept);
    }
    return notRestored;
}

// Puts the directory of each path on the disk, so that its renames are.
// The renames are done: a directory that cannot be synchronised leaves them
// to the system, as every other write.
void synchroniseDirectories(const std::vector<std::string>& paths) {
    std::set<std::string> directories;
    for (const std::string& path : paths) {
        const std::string parent = std::filesystem::path(path).parent_path();
        directories.insert(parent.empty() ? "." : parent);
    }
    for (const std::string& directory : directories) {
        const int descriptor = open(directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (descriptor < 0) continue;
        fsync(descriptor);
        close(descriptor);
    }
}

}  // namespace

cResultSet::cResultSet() = default;

cResultSet::~cResultSet() = default;

cResultFile& cResultSet::open(const std::string& path) {
    // Two writers of one path would share its temporary name.
    mFiles.erase(std::remove_if(mFiles.begin(), mFiles.end(),
                                [&path](const std::unique_ptr<cResultFile>& file) { return file->path() == path; }),
                 mFiles.end());
    mFiles.push_back(std::make_unique<cResultFile>(path));
    return *mFiles.back();
}

bool cResultSet::commit() {
    mError.clear();
    std::vector<std::unique_ptr<cResultFile>> files;
    files.swap(mFiles);
    for (const std::unique_ptr<cResultFile>& file : files)
        if (!file->finish()) {
            mError = "could not write " + file->path() + ": " + file->error();
            return false;
        }

    const StoppingSignalsHeld held;
    std::vector<std::string> paths;
    for (const std::unique_ptr<cResultFile>& file : files) paths.push_back(file->path());
    std::vector<Earlier> earlier(files.size());
    std::size_t renamed = 0;
    for (std::size_t i = 0; i < files.size() && mError.empty(); ++i) {
        const std::string cause = keepEarlier(paths[i], earlier[i]);
        if (!cause.empty()) mError = "could not give " + paths[i] + " its name: " + cause;
    }
    while (mError.empty() && renamed < files.size()) {
        if (files[renamed]->commit())
            ++renamed;
        else
            mError = "could not give " + paths[renamed] + " its name: " + files[renamed]->error();
    }
    if (mError.empty()) {
        synchroniseDirectories(paths);
        for (const Earlier& e : earlier)
            if (!e.kept.empty()) unlink(e.kept.c_str());
        return true;
    }
    const std::string notRestored = rollBack(paths, earlier, renamed);
    synchroniseDirectories(paths);
    mError += notRestored.empty() ? "; the earlier results were kept" : notRestored;
    return false;
}
