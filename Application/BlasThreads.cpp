#include "Application/BlasThreads.h"

#include <dlfcn.h>

bool limitBlasToCallingThread() {
    // Armadillo reaches OpenBLAS through the system's libblas, which is only
    // sometimes OpenBLAS; its control entry is therefore resolved in the
    // process's own symbol scope instead of being linked.
    using SetThreads = void (*)(int);
    auto set = reinterpret_cast<SetThreads>(dlsym(RTLD_DEFAULT, "openblas_set_num_threads"));
    if (set == nullptr) return false;
    set(1);
    return true;
}
