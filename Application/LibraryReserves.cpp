#include "Application/LibraryReserves.h"

#include <dlfcn.h>
#include <malloc.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>

#include "IO/MachineMemory.h"

namespace {

// Armadillo reaches OpenBLAS through the system's libblas, which is only
// sometimes OpenBLAS; its entries are therefore resolved in the process's
// own symbol scope instead of being linked.
bool hasOpenBlas() { return dlsym(RTLD_DEFAULT, "openblas_get_config") != nullptr; }

// The threads OpenBLAS spreads each call over; 0 for another BLAS.
int blasThreads() {
    using GetThreads = int (*)();
    auto get = reinterpret_cast<GetThreads>(dlsym(RTLD_DEFAULT, "openblas_get_num_threads"));
    return get != nullptr ? get() : 0;
}

// Every thread's allocations from one arena cost some waiting on each
// other; the arenas' reserves matter only where address space is limited.
bool sharesOneArena() { return addressSpaceLimit().isSet(); }

std::uint64_t poolThreads = 0;

}  // namespace

void endWithoutWaitingForBlasThreads() {
    if (blasThreads() <= 1) return;
    on_exit(
        [](int status, void*) {
            std::fflush(nullptr);
            _exit(status);
        },
        nullptr);
}

void limitLibraryThreads() {
    using SetThreads = void (*)(int);
    auto set = reinterpret_cast<SetThreads>(dlsym(RTLD_DEFAULT, "openblas_set_num_threads"));
    // Setting 1 only keeps the pool idle; its threads stay, and a later call
    // finds them still.
    poolThreads = std::max<std::uint64_t>(poolThreads, std::max(blasThreads() - 1, 0));
    if (set != nullptr) set(1);
    if (sharesOneArena()) mallopt(M_ARENA_MAX, 1);
}

std::uint64_t blasPoolThreads() { return poolThreads; }

double programSpaceBytes() { return poolThreads > 0 ? loadedAndAllocatedBytes() : mappedBytes(); }

double blasBufferBytes() { return hasOpenBlas() ? 128.0 * 1024.0 * 1024.0 : 0.0; }

double mallocArenaBytes() { return sharesOneArena() ? 0.0 : 64.0 * 1024.0 * 1024.0; }
