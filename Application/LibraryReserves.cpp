#include "Application/LibraryReserves.h"

#include <dlfcn.h>
#include <malloc.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>

#include "Application/MemoryEstimate.h"
#include "IO/MachineMemory.h"

namespace {

// Armadillo reaches OpenBLAS through the system's libblas, which is only
// sometimes OpenBLAS; its entries are therefore resolved in the process's
// own symbol scope instead of being linked.
bool hasOpenBlas() { return dlsym(RTLD_DEFAULT, "openblas_get_config") != nullptr; }

// The threads of OpenBLAS's own pool: one fewer than the threads it spread
// each call over as the process started, before limitLibraryThreads made it
// one; 0 for another BLAS.
std::uint64_t poolThreadsAtStart() {
    static const std::uint64_t threads = [] {
        using GetThreads = int (*)();
        auto get = reinterpret_cast<GetThreads>(dlsym(RTLD_DEFAULT, "openblas_get_num_threads"));
        return static_cast<std::uint64_t>(get != nullptr ? std::max(get() - 1, 0) : 0);
    }();
    return threads;
}

// Every thread's allocations from one arena cost some waiting on each
// other; the arenas' reserves matter only where address space is limited.
bool sharesOneArena() { return addressSpaceLimit().isSet(); }

}  // namespace

void endWithoutWaitingForBlasThreads() {
    if (poolThreadsAtStart() == 0) return;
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
    // The pool is counted before the setting hides it: setting 1 only keeps
    // the pool idle, and its threads stay.
    poolThreadsAtStart();
    if (set != nullptr) set(1);
    if (sharesOneArena()) mallopt(M_ARENA_MAX, 1);
}

std::uint64_t blasPoolThreads() { return poolThreadsAtStart(); }

std::string blasPoolShortageNote() {
    const std::uint64_t threads = blasPoolThreads();
    const AddressSpaceLimit limit = addressSpaceLimit();
    if (threads == 0 || !limit.isSet()) return "";
    return "; the BLAS library's own " + std::to_string(threads) +
           (threads == 1 ? " thread reserves " : " threads reserve ") + formatBytes(static_cast<double>(threads) * (threadStackBytes() + blasBufferBytes())) + " of the " +
           formatBytes(limit.bytes) + " of this process's memory limit (" + limit.name +
           "): set OPENBLAS_NUM_THREADS=1";
}

double programSpaceBytes() { return blasPoolThreads() > 0 ? loadedAndAllocatedBytes() : mappedBytes(); }

double programDataBytes() { return blasPoolThreads() > 0 ? loadedWritableAndAllocatedBytes() : mappedDataBytes(); }

double blasBufferBytes() { return hasOpenBlas() ? 128.0 * 1024.0 * 1024.0 : 0.0; }

double mallocArenaBytes() { return sharesOneArena() ? 0.0 : 64.0 * 1024.0 * 1024.0; }
