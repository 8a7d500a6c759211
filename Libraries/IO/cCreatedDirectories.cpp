#include "IO/cCreatedDirectories.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>

#include "IO/StoppingSignals.h"

namespace {

// Directories are opened only to make, find and remove names in them: no
// permission to read one is needed.
constexpr int kDirectoryFlags = O_PATH | O_DIRECTORY | O_CLOEXEC;

std::string systemMessage(int error) { return std::generic_category().message(error); }

}  // namespace

cCreatedDirectories::cCreatedDirectories() = default;

cCreatedDirectories::~cCreatedDirectories() { letGo(true); }

bool cCreatedDirectories::create(const std::string& path) {
    mError.clear();
    if (path.empty()) {
        mError = systemMessage(ENOENT);
        return false;
    }
    int current = open(path[0] == '/' ? "/" : ".", kDirectoryFlags);
    if (current < 0) {
        mError = systemMessage(errno);
        return false;
    }
    for (std::size_t begin = 0; begin < path.size() && current >= 0;) {
        const std::size_t slash = path.find('/', begin);
        const std::size_t end = slash == std::string::npos ? path.size() : slash;
        const std::string name = path.substr(begin, end - begin);
        begin = end + 1;
        if (!name.empty()) current = enter(current, name);
    }
    if (current < 0) return false;
    close(current);
    return true;
}

// Opens name in the directory open as current, made there when missing, and
// returns its descriptor, or -1 with mError.  current is closed, or kept for
// the removal of the directory made in it.
int cCreatedDirectories::enter(int current, const std::string& name) {
    // Made and listed in one held step: a stop between the two would leave
    // the directory.
    const StoppingSignalsHeld held;
    if (mkdirat(current, name.c_str(), 0777) == 0) {
        // What was made, not a link that took the name since.
        const int made = openat(current, name.c_str(), kDirectoryFlags | O_NOFOLLOW);
        struct stat info;
        if (made >= 0 && fstat(made, &info) == 0) {
            mMade.push_back({current, name, info.st_dev, info.st_ino,
                             listDirectoryToRemoveOnStop(current, name, info.st_dev, info.st_ino)});
            return made;
        }
        mError = systemMessage(errno);
        if (made >= 0) close(made);
        close(current);
        return -1;
    }
    // It was there, or another process made it meanwhile: it is not this
    // one's to remove, and a link there is followed as in the path.
    const int next = errno == EEXIST ? openat(current, name.c_str(), kDirectoryFlags) : -1;
    if (next < 0) mError = systemMessage(errno);
    close(current);
    return next;
}

void cCreatedDirectories::keep() { letGo(false); }

void cCreatedDirectories::letGo(bool remove) {
    for (auto made = mMade.rbegin(); made != mMade.rend(); ++made) {
        // Unlisted and removed in one held step, as the stop would remove
        // it: never both, and never once the descriptor is closed.
        const StoppingSignalsHeld held;
        unlistDirectoryToRemoveOnStop(made->signalSlot);
        if (remove) removeDirectoryWhileItIs(made->parent, made->name.c_str(), made->device, made->inode);
        close(made->parent);
    }
    mMade.clear();
}
