#include "IO/cResultFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <system_error>

#include "IO/FileKind.h"
#include "IO/StoppingSignals.h"

namespace {

int createExclusive(std::string const& path) {
    return open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
}

}  // namespace

cResultFile::cResultFile(const std::string& path) : mPath(path), mDescriptor(-1), mSignalSlot(-1) {
    struct stat info;
    if (lstat(path.c_str(), &info) == 0) mError = whyResultsCannotReplace(info.st_mode);
    if (!good()) return;
    mTemporaryPath = path + ".incomplete-" + std::to_string(getpid());

    // Listed before it exists, so that no moment leaves it unlisted, and in
    // one held step with its making, so that a stop that has begun to
    // remove the listed files does not miss it.
    const StoppingSignalsHeld held;
    mSignalSlot = listFileToRemoveOnStop(mTemporaryPath);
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
        unlistFileToRemoveOnStop(mSignalSlot);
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

bool cResultFile::finish() {
    if (mDescriptor < 0) return good();
    // Some file systems report a failed write (a full disk, a lost server)
    // only when the data go to the disk, so they must go there before the
    // rename; EINVAL means a file that cannot be synchronised at all.
    if (good() && fdatasync(mDescriptor) != 0 && errno != EINVAL) fail(errno);
    if (close(mDescriptor) != 0) fail(errno);
    mDescriptor = -1;
    if (!good()) discard();
    return good();
}

bool cResultFile::commit() {
    // Committed already, or never created.
    if (!finish() || mTemporaryPath.empty()) return good();
    if (std::rename(mTemporaryPath.c_str(), mPath.c_str()) != 0) {
        fail(errno);
        discard();
        return false;
    }
    unlistFileToRemoveOnStop(mSignalSlot);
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
    unlistFileToRemoveOnStop(mSignalSlot);
    mSignalSlot = -1;
}
