#include "Application/ProcessStart.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <initializer_list>

extern char** environ;

namespace {

// Nothing here may use the heap or the C library's buffered streams: they
// are not initialised yet.

void writeToStandardError(const char* text) {
    for (std::size_t left = std::strlen(text); left > 0;) {
        const ssize_t written = write(STDERR_FILENO, text, left);
        if (written <= 0) return;
        text += written;
        left -= static_cast<std::size_t>(written);
    }
}

void openClosedStandardDescriptors() {
    for (int descriptor = 0; descriptor <= 2; ++descriptor) {
        if (fcntl(descriptor, F_GETFD) != -1 || errno != EBADF) continue;
        // The lowest free descriptor is this one: the lower ones are open.
        if (open("/dev/null", O_RDWR | O_NOCTTY) == descriptor) continue;
        writeToStandardError(
            "Error: the program was started with a standard input, output or error closed, and /dev/null cannot "
            "be opened in its place\n");
        _exit(1);
    }
}

char kSingleThreadedBlas[] = "OPENBLAS_NUM_THREADS=1";
constexpr std::size_t kNameLength = sizeof("OPENBLAS_NUM_THREADS=") - 1;
// The entry lent for it, and what it held.
char* gLentEntry = nullptr;

bool named(const char* entry, const char* prefix) { return std::strncmp(entry, prefix, std::strlen(prefix)) == 0; }

// Settings that the libraries of this process, or an allocator or a tool
// preloaded into it, may read as they load: not to be lent.
bool readAsLibrariesLoad(const char* entry) {
    for (const char* prefix : {"OPENBLAS_", "GOTO_", "OMP_", "GOMP_", "GFORTRAN_", "LD_", "MALLOC_", "GLIBC_"})
        if (named(entry, prefix)) return true;
    return false;
}

char** entryToLend(char** envp) {
    for (char** entry = envp; *entry != nullptr; ++entry)
        if (std::strncmp(*entry, kSingleThreadedBlas, kNameLength) == 0) return entry;
    for (char** entry = envp; *entry != nullptr; ++entry)
        if (named(*entry, "_=")) return entry;
    for (char** entry = envp; *entry != nullptr; ++entry)
        if (!readAsLibrariesLoad(*entry)) return entry;
    return nullptr;
}

void lendEntryToSingleThreadedBlas(char** envp) {
    char** entry = entryToLend(envp);
    if (entry == nullptr) return;
    gLentEntry = *entry;
    *entry = kSingleThreadedBlas;
}

// Runs after every library's constructor and before the program's own (the
// highest priority a program may take): from here on the environment is the
// one the process was given.
__attribute__((constructor(101))) void giveLentEntryBack() {
    if (gLentEntry == nullptr) return;
    // A library may have copied the array meanwhile (setenv does): the entry
    // is found wherever it now stands.
    for (char** entry = environ; entry != nullptr && *entry != nullptr; ++entry)
        if (*entry == kSingleThreadedBlas) *entry = gLentEntry;
    gLentEntry = nullptr;
}

}  // namespace

void prepareProcessBeforeLibraries(int, char**, char** envp) {
    openClosedStandardDescriptors();
    lendEntryToSingleThreadedBlas(envp);
}
