#include "IO/MachineMemory.h"

#include <pthread.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <limits>
#include <string>

namespace {

// The first word of a control-group limit file as a number of bytes; the
// largest double for "max", a missing file or anything else.
double limitFromFile(const char* path) {
    std::ifstream in(path);
    std::string word;
    if (!(in >> word) || word.empty() || word.find_first_not_of("0123456789") != std::string::npos)
        return std::numeric_limits<double>::max();
    return std::stod(word);
}

double softLimit(int resource) {
    struct rlimit limit;
    if (getrlimit(resource, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY)
        return std::numeric_limits<double>::max();
    return static_cast<double>(limit.rlim_cur);
}

}  // namespace

double machineMemoryBytes() {
    double bytes = std::numeric_limits<double>::max();
    const long pages = sysconf(_SC_PHYS_PAGES), pageSize = sysconf(_SC_PAGESIZE);
    if (pages > 0 && pageSize > 0) bytes = static_cast<double>(pages) * static_cast<double>(pageSize);
    // Version 2 of the control groups, then version 1.
    bytes = std::min(bytes, limitFromFile("/sys/fs/cgroup/memory.max"));
    return std::min(bytes, limitFromFile("/sys/fs/cgroup/memory/memory.limit_in_bytes"));
}

bool AddressSpaceLimit::isSet() const { return bytes < std::numeric_limits<double>::max(); }

AddressSpaceLimit addressSpaceLimit() {
    const double space = softLimit(RLIMIT_AS), data = softLimit(RLIMIT_DATA);
    // The data limit counts less of the same mappings (not the code, nor
    // reservations that no one may write yet): the address space estimated
    // is compared with either.
    if (data < space) return {data, "ulimit -d, on data"};
    return {space, "ulimit -v, on address space"};
}

double mappedBytes() {
    // The first field of statm: the pages of the whole address space.
    std::ifstream in("/proc/self/statm");
    double pages = 0.0;
    const long pageSize = sysconf(_SC_PAGESIZE);
    if (!(in >> pages) || pageSize <= 0) return 0.0;
    return pages * static_cast<double>(pageSize);
}

double threadStackBytes() {
    pthread_attr_t attributes;
    size_t size = 0;
    if (pthread_getattr_default_np(&attributes) != 0) return 0.0;
    pthread_attr_getstacksize(&attributes, &size);
    pthread_attr_destroy(&attributes);
    return static_cast<double>(size);
}
