#include "Application/LibraryReserves.h"

#include <alloca.h>
#include <dlfcn.h>
#include <malloc.h>
#include <unistd.h>

#include <algorithm>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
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

std::uint64_t poolThreads = 0;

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
    using GetThreads = int (*)();
    using SetThreads = void (*)(int);
    auto get = reinterpret_cast<GetThreads>(dlsym(RTLD_DEFAULT, "openblas_get_num_threads"));
    auto set = reinterpret_cast<SetThreads>(dlsym(RTLD_DEFAULT, "openblas_set_num_threads"));
    // Setting 1 only keeps the pool idle; its threads stay.
    if (get != nullptr) poolThreads = static_cast<std::uint64_t>(std::max(get() - 1, 0));
    if (set != nullptr) set(1);
    if (sharesOneArena()) mallopt(M_ARENA_MAX, 1);
}

std::uint64_t blasPoolThreads() { return poolThreads; }

double programSpaceBytes() { return poolThreads > 0 ? loadedAndAllocatedBytes() : mappedBytes(); }

void endProcess(int status) {
    std::fflush(nullptr);
    if (poolThreads > 0) _exit(status);
    std::exit(status);
}

double blasBufferBytes() { return hasOpenBlas() ? 128.0 * 1024.0 * 1024.0 : 0.0; }

double mallocArenaBytes() { return sharesOneArena() ? 0.0 : 64.0 * 1024.0 * 1024.0; }
