// A library preloaded into the real binary (LD_PRELOAD) by the end-to-end
// tests, to make the renames of a run fail or crawl as a full, failing or
// remote disk would:
// - rename and renameat fail with EIO when the new name ends with the text
//   of VARNELO_TEST_FAILING_RENAME;
// - every rename and renameat waits VARNELO_TEST_SLOW_RENAME seconds before
//   it happens, so that a test can act while a run's results take their
//   names;
// and they do what the C library does otherwise.

#include <dlfcn.h>
#include <fcntl.h>
#include <time.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

bool failsFor(const char* newPath) {
    const char* suffix = std::getenv("VARNELO_TEST_FAILING_RENAME");
    if (suffix == nullptr || *suffix == '\0') return false;
    const std::size_t n = std::strlen(newPath), m = std::strlen(suffix);
    return n >= m && std::strcmp(newPath + n - m, suffix) == 0;
}

// Waits as long as asked; false when the rename is to fail instead.
bool proceed(const char* newPath) {
    if (failsFor(newPath)) {
        errno = EIO;
        return false;
    }
    const char* delay = std::getenv("VARNELO_TEST_SLOW_RENAME");
    if (delay != nullptr && *delay != '\0') {
        const double seconds = std::atof(delay);
        struct timespec wait;
        wait.tv_sec = static_cast<time_t>(seconds);
        wait.tv_nsec = static_cast<long>((seconds - static_cast<double>(wait.tv_sec)) * 1e9);
        // Interrupted by a signal the program holds off: the rest is waited.
        while (nanosleep(&wait, &wait) != 0 && errno == EINTR) {
        }
    }
    return true;
}

}  // namespace

extern "C" int rename(const char* oldPath, const char* newPath) {
    if (!proceed(newPath)) return -1;
    using Rename = int (*)(const char*, const char*);
    static const Rename real = reinterpret_cast<Rename>(dlsym(RTLD_NEXT, "rename"));
    return real(oldPath, newPath);
}

extern "C" int renameat(int oldDirectory, const char* oldPath, int newDirectory, const char* newPath) {
    if (!proceed(newPath)) return -1;
    using RenameAt = int (*)(int, const char*, int, const char*);
    static const RenameAt real = reinterpret_cast<RenameAt>(dlsym(RTLD_NEXT, "renameat"));
    return real(oldDirectory, oldPath, newDirectory, newPath);
}
