// A library preloaded into the real binary (LD_PRELOAD) by the end-to-end
// tests, to rename something over a name at the very moment the program
// opens a file for writing, as another user racing the run could: the first
// open or openat for writing that opens the file at the path
// VARNELO_TEST_SWAP_AT itself (following links as that open would) renames
// VARNELO_TEST_SWAP_FROM to VARNELO_TEST_SWAP_TO first.  Every open does
// what the C library does otherwise.

#include <dlfcn.h>
#include <fcntl.h>
#include <sys/stat.h>

#include <atomic>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>

namespace {

std::atomic<bool> swapped{false};

bool opensTheFile(int directory, const char* path, int flags, const char* file) {
    struct stat opened, wanted;
    return stat(file, &wanted) == 0 &&
           fstatat(directory, path, &opened, (flags & O_NOFOLLOW) != 0 ? AT_SYMLINK_NOFOLLOW : 0) == 0 &&
           opened.st_dev == wanted.st_dev && opened.st_ino == wanted.st_ino;
}

void swapIfDue(int directory, const char* path, int flags) {
    const char* file = std::getenv("VARNELO_TEST_SWAP_AT");
    if (file == nullptr || *file == '\0' || (flags & O_ACCMODE) == O_RDONLY || (flags & O_PATH) != 0) return;
    if (swapped || !opensTheFile(directory, path, flags, file) || swapped.exchange(true)) return;
    const char* from = std::getenv("VARNELO_TEST_SWAP_FROM");
    const char* to = std::getenv("VARNELO_TEST_SWAP_TO");
    if (from != nullptr && to != nullptr && std::rename(from, to) != 0) std::perror("SwapAtOpen: rename");
}

// The mode is passed only where the file may be created.
mode_t modeOf(int flags, va_list arguments) {
    return (flags & O_CREAT) != 0 || (flags & O_TMPFILE) == O_TMPFILE ? va_arg(arguments, mode_t) : 0;
}

template <typename tFunction>
tFunction next(const char* name) {
    return reinterpret_cast<tFunction>(dlsym(RTLD_NEXT, name));
}

}  // namespace

extern "C" int open(const char* path, int flags, ...) {
    va_list arguments;
    va_start(arguments, flags);
    const mode_t mode = modeOf(flags, arguments);
    va_end(arguments);
    swapIfDue(AT_FDCWD, path, flags);
    static const auto real = next<int (*)(const char*, int, ...)>("open");
    return real(path, flags, mode);
}

extern "C" int openat(int directory, const char* path, int flags, ...) {
    va_list arguments;
    va_start(arguments, flags);
    const mode_t mode = modeOf(flags, arguments);
    va_end(arguments);
    swapIfDue(directory, path, flags);
    static const auto real = next<int (*)(int, const char*, int, ...)>("openat");
    return real(directory, path, flags, mode);
}
