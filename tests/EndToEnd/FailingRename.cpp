// A library preloaded into the real binary (LD_PRELOAD) by the end-to-end
// tests, to make one rename of a run fail as a full or failing disk would:
// rename and renameat fail with EIO when the new name ends with the text of
// VARNELO_TEST_FAILING_RENAME, and do what the C library does otherwise.

#include <dlfcn.h>
#include <fcntl.h>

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

}  // namespace

extern "C" int rename(const char* oldPath, const char* newPath) {
    if (failsFor(newPath)) {
        errno = EIO;
        return -1;
    }
    using Rename = int (*)(const char*, const char*);
    static const Rename real = reinterpret_cast<Rename>(dlsym(RTLD_NEXT, "rename"));
    return real(oldPath, newPath);
}

extern "C" int renameat(int oldDirectory, const char* oldPath, int newDirectory, const char* newPath) {
    if (failsFor(newPath)) {
        errno = EIO;
        return -1;
    }
    using RenameAt = int (*)(int, const char*, int, const char*);
    static const RenameAt real = reinterpret_cast<RenameAt>(dlsym(RTLD_NEXT, "renameat"));
    return real(oldDirectory, oldPath, newDirectory, newPath);
}
