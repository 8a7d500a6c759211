#include "Application/LibraryReserves.h"

#include <alloca.h>
#include <dlfcn.h>
#include <malloc.h>
#include <unistd.h>

#include <cstddef>
#include <cstring>

#include "IO/MachineMemory.h"

namespace {

// Armadillo reaches OpenBLAS through the system's libblas, which is only
// sometimes OpenBLAS; its entries are therefore resolved in the process's
// own symbol scope instead of being linked.
bool hasOpenBlas() { return dlsym(RTLD_DEFAULT, "openblas_get_config") != nullptr; }

// Every thread's allocations from one arena cost some waiting on each
// other; the arenas' reserves matter only where address space is limited.
bool sharesOneArena() { return addressSpaceLimit().isSet(); }

}  // namespace

void restartWithSingleThreadedBlas(int, char** argv, char** envp) {
    static const char kSetting[] = "OPENBLAS_NUM_THREADS=1";
    // The name with its '='.
    const std::size_t nameLength = sizeof(kSetting) - 2;
    std::size_t count = 0;
    for (char** entry = envp; *entry != nullptr; ++entry, ++count)
        if (std::strcmp(*entry, kSetting) == 0) return;
    if (!hasOpenBlas()) return;
    // On the stack: the C library has not set up its heap for the program
    // yet.
    char** environment = static_cast<char**>(alloca((count + 2) * sizeof(char*)));
    std::size_t kept = 0;
    for (char** entry = envp; *entry != nullptr; ++entry)
        if (std::strncmp(*entry, kSetting, nameLength) != 0) environment[kept++] = *entry;
    environment[kept++] = const_cast<char*>(kSetting);
    environment[kept] = nullptr;
    execve("/proc/self/exe", argv, environment);
}

void limitLibraryThreads() {
    using SetThreads = void (*)(int);
    auto set = reinterpret_cast<SetThreads>(dlsym(RTLD_DEFAULT, "openblas_set_num_threads"));
    if (set != nullptr) set(1);
    if (sharesOneArena()) mallopt(M_ARENA_MAX, 1);
}

double blasBufferBytes() { return hasOpenBlas() ? 128.0 * 1024.0 * 1024.0 : 0.0; }

double mallocArenaBytes() { return sharesOneArena() ? 0.0 : 64.0 * 1024.0 * 1024.0; }
