#include "IO/cDirectoryLock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <system_error>

#include "IO/FileKind.h"
#include "IO/StoppingSignals.h"

namespace {

// The process id that the holder wrote into the lock file; 0 when there is
// none yet (the holder has only just locked it) or the file holds no number.
pid_t writtenHolder(int descriptor) {
    char text[32] = {};
    if (pread(descriptor, text, sizeof(text) - 1, 0) <= 0) return 0;
    char* end = nullptr;
    const long pid = std::strtol(text, &end, 10);
    return end != text && pid > 0 ? static_cast<pid_t>(pid) : 0;
}

bool sameFile(const struct stat& a, const struct stat& b) { return a.st_dev == b.st_dev && a.st_ino == b.st_ino; }

// Why what stands under the lock's name is not a lock file; empty when it is
// one.  A second link would make the holder write into another file.
std::string notALockFile(const struct stat& info) {
    if (!S_ISREG(info.st_mode)) return describeFileKind(info.st_mode);
    if (info.st_nlink > 1) return "a regular file with " + std::to_string(info.st_nlink) + " links";
    return "";
}

}  // namespace

cDirectoryLock::cDirectoryLock() : mDescriptor(-1), mSignalSlot(-1), mHolder(0) {}

cDirectoryLock::~cDirectoryLock() { release(); }

cDirectoryLock::Outcome cDirectoryLock::take(const std::string& directory) {
    release();
    mHolder = 0;
    mError.clear();
    const std::string path = directory + "/.varnelo.lock";
    const auto refuse = [this](const std::string& what) {
        mError = what;
        return Outcome::NotALockFile;
    };
    for (;;) {
        // Looked at before it is opened, so that a device planted under the
        // name is not even opened.
        struct stat named;
        std::string what;
        if (lstat(path.c_str(), &named) == 0 && !(what = notALockFile(named)).empty()) return refuse(what);
        // Made and listed in one held step: a stop between the two would
        // leave the file.
        const StoppingSignalsHeld held;
        // Without following a link and without waiting for a FIFO's other
        // end: whatever took the name since it was looked at is refused
        // below.
        const int descriptor =
            open(path.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC, 0666);
        if (descriptor < 0) {
            const int error = errno;
            if (lstat(path.c_str(), &named) == 0 && !(what = notALockFile(named)).empty()) return refuse(what);
            mError = std::generic_category().message(error);
            return Outcome::Failed;
        }
        if (flock(descriptor, LOCK_EX | LOCK_NB) != 0) {
            const int error = errno;
            if (error == EWOULDBLOCK) mHolder = writtenHolder(descriptor);
            close(descriptor);
            if (error == EWOULDBLOCK) return Outcome::Busy;
            mError = std::generic_category().message(error);
            return Outcome::Failed;
        }
        struct stat locked;
        if (fstat(descriptor, &locked) != 0) {
            mError = std::generic_category().message(errno);
            close(descriptor);
            return Outcome::Failed;
        }
        if (lstat(path.c_str(), &named) != 0 || !sameFile(locked, named)) {
            // The previous holder removed this file as it let go, after it
            // was opened here: the directory's lock is now a new file.
            close(descriptor);
            continue;
        }
        if (!(what = notALockFile(locked)).empty()) {
            close(descriptor);
            return refuse(what);
        }
        mPath = path;
        mDescriptor = descriptor;
        mSignalSlot = listFileToRemoveOnStop(path, locked.st_dev, locked.st_ino);
        // The id only serves the messages of refused processes: a lock file
        // that cannot take it (a full disk) still locks.
        const std::string pid = std::to_string(getpid()) + "\n";
        [[maybe_unused]] const bool recorded =
            ftruncate(descriptor, 0) == 0 &&
            pwrite(descriptor, pid.data(), pid.size(), 0) == static_cast<ssize_t>(pid.size());
        return Outcome::Taken;
    }
}

void cDirectoryLock::release() {
    if (mDescriptor < 0) return;
    // Unlisted and removed in one held step: a stop between the two would
    // leave the file, or remove the path again, by then perhaps another
    // run's new lock file.  Removed while still locked, so that no process
    // locks a file that the directory no longer shows without noticing.
    const StoppingSignalsHeld held;
    unlistFileToRemoveOnStop(mSignalSlot);
    mSignalSlot = -1;
    // Only while the name is still this file: never another process's.
    struct stat locked, named;
    if (fstat(mDescriptor, &locked) == 0 && lstat(mPath.c_str(), &named) == 0 && sameFile(locked, named))
        unlink(mPath.c_str());
    close(mDescriptor);
    mDescriptor = -1;
}
