#include "IO/cDirectoryLock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <system_error>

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

}  // namespace

cDirectoryLock::cDirectoryLock() : mDescriptor(-1), mSignalSlot(-1), mHolder(0) {}

cDirectoryLock::~cDirectoryLock() { release(); }

cDirectoryLock::Outcome cDirectoryLock::take(const std::string& directory) {
    release();
    mHolder = 0;
    mError.clear();
    const std::string path = directory + "/.varnelo.lock";
    for (;;) {
        const int descriptor = open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0666);
        if (descriptor < 0) {
            mError = std::generic_category().message(errno);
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
        struct stat locked, named;
        if (fstat(descriptor, &locked) != 0) {
            mError = std::generic_category().message(errno);
            close(descriptor);
            return Outcome::Failed;
        }
        if (stat(path.c_str(), &named) == 0 && sameFile(locked, named)) {
            mPath = path;
            mDescriptor = descriptor;
            mSignalSlot = listFileToRemoveOnStop(path);
            // The id only serves the messages of refused processes: a lock
            // file that cannot take it (a full disk) still locks.
            const std::string pid = std::to_string(getpid()) + "\n";
            [[maybe_unused]] const bool recorded =
                ftruncate(descriptor, 0) == 0 &&
                pwrite(descriptor, pid.data(), pid.size(), 0) == static_cast<ssize_t>(pid.size());
            return Outcome::Taken;
        }
        // The previous holder removed this file as it let go, after it was
        // opened here: the directory's lock is now a new file.
        close(descriptor);
    }
}

void cDirectoryLock::release() {
    if (mDescriptor < 0) return;
    // Off the stop list first: a stop after the unlink would remove the
    // path again, by then perhaps another run's new lock file.  Removed
    // while still locked, so that no process locks a file that the
    // directory no longer shows without noticing.
    unlistFileToRemoveOnStop(mSignalSlot);
    mSignalSlot = -1;
    unlink(mPath.c_str());
    close(mDescriptor);
    mDescriptor = -1;
}
