#include "Application/ProcessStart.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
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
// The variable whose entry is lent, while it is lent.
char* gLentVariable = nullptr;

bool named(const char* entry, const char* prefix) { return std::strncmp(entry, prefix, std::strlen(prefix)) == 0; }

// The length of an entry's name with its "=", 0 for an entry without one.
std::size_t nameLength(const char* entry) {
    const char* equals = std::strchr(entry, '=');
    return equals != nullptr ? static_cast<std::size_t>(equals - entry) + 1 : 0;
}

bool sameName(const char* entry, const char* other) {
    const std::size_t length = nameLength(entry);
    return length > 0 && std::strncmp(entry, other, length) == 0;
}

char** find(char** array, const char* entry) {
    for (char** slot = array; slot != nullptr && *slot != nullptr; ++slot)
        if (*slot == entry) return slot;
    return nullptr;
}

// Whether an entry of the array other than `except` has the name of `entry`.
bool setElsewhere(char** array, char* const* except, const char* entry) {
    for (char** slot = array; slot != nullptr && *slot != nullptr; ++slot)
        if (slot != except && sameName(entry, *slot)) return true;
    return false;
}

// Settings that the dynamic loader has read, all of them, before the
// pre-initialisation array runs.
bool readByLoaderOnly(const char* entry) { return named(entry, "LD_") || named(entry, "GLIBC_TUNABLES="); }

// The shell's last command, which nothing in the process reads.
bool shellsLastCommand(const char* entry) { return named(entry, "_="); }

// A user's variable that none of the libraries of this process, nor an
// allocator or runtime preloaded into it, reads as it loads.
bool readByNoLibraryAsItLoads(const char* entry) {
    for (const char* prefix : {"OPENBLAS_", "GOTO_", "OMP_", "GOMP_", "GFORTRAN_", "LD_", "MALLOC_", "GLIBC_"})
        if (named(entry, prefix)) return false;
    return true;
}

// A setting of the variable itself, else a variable that is hidden the least
// while lent: the shell's "_", which no constructor reads or changes, before
// the loader's settings, which a tool may change (unsetting LD_PRELOAD, so
// that the processes it starts do not load it, is undone when LD_PRELOAD is
// lent).  Only a variable that is alone under its name is lent, so that any
// other entry of that name found at the give-back is a constructor's.
char** entryToLend(char** envp) {
    for (char** entry = envp; *entry != nullptr; ++entry)
        if (sameName(*entry, kSingleThreadedBlas)) return entry;
    for (bool (*suits)(const char*) : {shellsLastCommand, readByLoaderOnly, readByNoLibraryAsItLoads})
        for (char** entry = envp; *entry != nullptr; ++entry)
            if (suits(*entry) && nameLength(*entry) > 0 && !setElsewhere(envp, entry, *entry)) return entry;
    return nullptr;
}

void lendEntryToSingleThreadedBlas(char** envp) {
    char** entry = entryToLend(envp);
    if (entry == nullptr) return;
    gLentVariable = *entry;
    *entry = kSingleThreadedBlas;
}

// Runs after every library's constructor and before the program's own (the
// highest priority a program may take): from here on the environment is the
// one the process was given, as the constructors changed it.  They may have
// copied the array (setenv does), so the lent entry is looked for wherever it
// now stands.
__attribute__((constructor(101))) void giveLentEntryBack() {
    char* const variable = gLentVariable;
    if (variable == nullptr) return;
    gLentVariable = nullptr;
    char** const slot = find(environ, kSingleThreadedBlas);
    if (sameName(variable, kSingleThreadedBlas)) {
        // The user's own setting comes back, unless a constructor set or
        // removed the variable: then that stands.
        if (slot != nullptr) *slot = variable;
    } else if (setElsewhere(environ, slot, variable)) {
        // A constructor set the lent variable while it was hidden: its value
        // stands, and the lent entry goes.
        if (slot != nullptr)
            for (char** entry = slot; *entry != nullptr; ++entry) entry[0] = entry[1];
    } else if (slot != nullptr) {
        *slot = variable;
    } else {
        // A constructor removed or replaced OPENBLAS_NUM_THREADS, and the
        // lent entry with it: the variable is added again.
        putenv(variable);
    }
}

}  // namespace

void prepareProcessBeforeLibraries(int, char**, char** envp) {
    openClosedStandardDescriptors();
    lendEntryToSingleThreadedBlas(envp);
}
