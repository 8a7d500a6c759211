#include "IO/cResultFile.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <system_error>
#include <utility>

namespace {

// The temporary files that a stopping signal removes.  A slot is claimed
// (kFilling) before its path is copied and published (kReady) after, so
// that the handler only reads whole paths; the handler does nothing but
// unlink them and raise the signal again, both safe inside a handler.
enum : int { kFree, kFilling, kReady };
struct PendingFile {
    std::atomic<int> state{kFree};
    char path[PATH_MAX];
};
PendingFile gPendingFiles[32];

const int kStoppingSignals[] = {SIGINT, SIGTERM, SIGHUP, SIGXFSZ};

extern "C" void removePendingFiles(int signalNumber) {
    const int savedErrno = errno;
    for (PendingFile& file : gPendingFiles)
        if (file.state.load() == kReady) unlink(file.path);
    errno = savedErrno;
    // The handler was installed with SA_RESETHAND, so the signal, blocked
    // until the handler returns, then takes its default action.
    raise(signalNumber);
}

// Only signals left at their default action get the handler: one that the
// user ignores (nohup) or that the program handles itself keeps its meaning.
void installStoppingHandler() {
    static std::once_flag once;
    std::call_once(once, [] {
        for (int signalNumber : kStoppingSignals) {
            struct sigaction current {};
            if (sigaction(signalNumber, nullptr, &current) != 0) continue;
            if ((current.sa_flags & SA_SIGINFO) != 0 || current.sa_handler != SIG_DFL) continue;
            struct sigaction action {};
            action.sa_handler = removePendingFiles;
            sigemptyset(&action.sa_mask);
            action.sa_flags = SA_RESETHAND;
            sigaction(signalNumber, &action, nullptr);
        }
    });
}

// The slot that now holds path, or -1 when none is free (the file is then
// only removed by its writer).
int claimSignalSlot(std::string const& path) {
    if (path.size() >= PATH_MAX) return -1;
    for (int i = 0; i < static_cast<int>(sizeof(gPendingFiles) / sizeof(gPendingFiles[0])); ++i) {
        int expected = kFree;
        if (!gPendingFiles[i].state.compare_exchange_strong(expected, kFilling)) continue;
        std::memcpy(gPendingFiles[i].path, path.c_str(), path.size() + 1);
        gPendingFiles[i].state.store(kReady);
        return i;
    }
    return -1;
}

void releaseSignalSlot(int slot) {
    if (slot >= 0) gPendingFiles[slot].state.store(kFree);
}

int createExclusive(std::string const& path) {
    return open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
}

}  // namespace

cResultFile::cResultFile(const std::string& path) : mDescriptor(-1), mSignalSlot(-1) {
    struct stat info;
    if (stat(path.c_str(), &info) == 0 && !S_ISREG(info.st_mode)) {
        if (S_ISDIR(info.st_mode)) {
            fail(EISDIR);
            return;
        }
        // A device, pipe or socket holds no earlier result to keep, and
        // renaming over it would replace the device itself: it is written
        // as it stands.
        mDescriptor = open(path.c_str(), O_WRONLY | O_CLOEXEC);
        if (mDescriptor < 0) fail(errno);
        return;
    }
    // Through a symbolic link, the file it points to is the one replaced.
    std::string target = path;
    if (lstat(path.c_str(), &info) == 0 && S_ISLNK(info.st_mode)) {
        if (char* resolved = realpath(path.c_str(), nullptr)) {
            target = resolved;
            std::free(resolved);
        }
    }
    mTarget = target;
    mTemporaryPath = target + ".incomplete-" + std::to_string(getpid());

    installStoppingHandler();
    // Registered before it exists, so that no moment leaves it unlisted.
    mSignalSlot = claimSignalSlot(mTemporaryPath);
    mDescriptor = createExclusive(mTemporaryPath);
    if (mDescriptor < 0 && errno == EEXIST) {
        // The name carries this process's id: the file was left by an
        // earlier process that had the same id and was killed outright.
        unlink(mTemporaryPath.c_str());
        mDescriptor = createExclusive(mTemporaryPath);
    }
    if (mDescriptor < 0) {
        fail(errno);
        // Whatever is under that name is not this writer's to remove.
        mTemporaryPath.clear();
        releaseSignalSlot(mSignalSlot);
        mSignalSlot = -1;
    }
}

cResultFile::~cResultFile() { discard(); }

bool cResultFile::write(const void* data, std::size_t size) {
    if (!good()) return false;
    char const* bytes = static_cast<char const*>(data);
    while (size > 0) {
        const ssize_t written = ::write(mDescriptor, bytes, size);
        if (written < 0) {
            if (errno == EINTR) continue;
            fail(errno);
            return false;
        }
        bytes += written;
        size -= static_cast<std::size_t>(written);
    }
    return true;
}

bool cResultFile::commit() {
    if (mTemporaryPath.empty()) {
        // Written in place (a device) or never created.
        if (mDescriptor >= 0 && close(mDescriptor) != 0) fail(errno);
        mDescriptor = -1;
        return good();
    }
    // Some file systems report a failed write (a full disk, a lost server)
    // only when the data go to the disk, so they must go there before the
    // rename; EINVAL means a file that cannot be synchronised at all.
    if (good() && fdatasync(mDescriptor) != 0 && errno != EINVAL) fail(errno);
    if (mDescriptor >= 0) {
        if (close(mDescriptor) != 0 && good()) fail(errno);
        mDescriptor = -1;
    }
    if (good() && std::rename(mTemporaryPath.c_str(), mTarget.c_str()) != 0) fail(errno);
    if (!good()) {
        discard();
        return false;
    }
    releaseSignalSlot(mSignalSlot);
    mSignalSlot = -1;
    mTemporaryPath.clear();
    return true;
}

void cResultFile::fail(int errorNumber) {
    if (mError.empty()) mError = std::generic_category().message(errorNumber);
}

void cResultFile::discard() {
    if (mDescriptor >= 0) {
        close(mDescriptor);
        mDescriptor = -1;
    }
    if (!mTemporaryPath.empty()) {
        unlink(mTemporaryPath.c_str());
        mTemporaryPath.clear();
    }
    releaseSignalSlot(mSignalSlot);
    mSignalSlot = -1;
}
