#include "IO/MachineMemory.h"

#include <link.h>
#include <malloc.h>
#include <pthread.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <limits>
#include <sstream>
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

// The pages from address low to address high.
double pageExtent(std::uintptr_t low, std::uintptr_t high) {
    const std::uintptr_t page = static_cast<std::uintptr_t>(sysconf(_SC_PAGESIZE));
    return high > low ? static_cast<double>((high + page - 1) / page - low / page) * page : 0.0;
}

// Adds the extent of one loaded object to the total: from the lowest to
// the highest address of its segments, in whole pages, which the loader
// reserves as one piece.
int addLoadedObject(dl_phdr_info* object, std::size_t, void* total) {
    std::uintptr_t low = std::numeric_limits<std::uintptr_t>::max(), high = 0;
    for (ElfW(Half) h = 0; h < object->dlpi_phnum; ++h) {
        const ElfW(Phdr)& segment = object->dlpi_phdr[h];
        if (segment.p_type != PT_LOAD) continue;
        low = std::min<std::uintptr_t>(low, segment.p_vaddr);
        high = std::max<std::uintptr_t>(high, segment.p_vaddr + segment.p_memsz);
    }
    *static_cast<double*>(total) += pageExtent(low, high);
    return 0;
}

// Adds the writable segments of one loaded object to the total, each in
// whole pages.
int addWritableSegments(dl_phdr_info* object, std::size_t, void* total) {
    for (ElfW(Half) h = 0; h < object->dlpi_phnum; ++h) {
        const ElfW(Phdr)& segment = object->dlpi_phdr[h];
        if (segment.p_type == PT_LOAD && (segment.p_flags & PF_W) != 0)
            *static_cast<double*>(total) += pageExtent(segment.p_vaddr, segment.p_vaddr + segment.p_memsz);
    }
    return 0;
}

// What the allocator has taken from the system: its heap and its separate
// mappings.
double allocatedBytes() {
    const struct mallinfo2 heap = mallinfo2();
    return static_cast<double>(heap.arena) + static_cast<double>(heap.hblkhd);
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

AddressSpaceLimit limitOnAddressSpace() { return {softLimit(RLIMIT_AS), "ulimit -v, on address space"}; }

AddressSpaceLimit limitOnData() { return {softLimit(RLIMIT_DATA), "ulimit -d, on data"}; }

AddressSpaceLimit addressSpaceLimit() {
    const AddressSpaceLimit space = limitOnAddressSpace(), data = limitOnData();
    return data.bytes < space.bytes ? data : space;
}

double mappedBytes() {
    // The first field of statm: the pages of the whole address space.
    std::ifstream in("/proc/self/statm");
    double pages = 0.0;
    const long pageSize = sysconf(_SC_PAGESIZE);
    if (pageSize <= 0) return 0.0;
    if (in >> pages) return pages * static_cast<double>(pageSize);
    return loadedAndAllocatedBytes();
}

double loadedAndAllocatedBytes() {
    double bytes = 0.0;
    dl_iterate_phdr(&addLoadedObject, &bytes);
    return bytes + allocatedBytes();
}

double mappedDataBytes() {
    // The line "VmData:   1234 kB" of status.
    std::ifstream in("/proc/self/status");
    for (std::string line; std::getline(in, line);) {
        if (line.compare(0, 7, "VmData:") != 0) continue;
        std::istringstream fields(line.substr(7));
        double kib = 0.0;
        if (fields >> kib) return kib * 1024.0;
    }
    return loadedWritableAndAllocatedBytes();
}

double loadedWritableAndAllocatedBytes() {
    double bytes = 0.0;
    dl_iterate_phdr(&addWritableSegments, &bytes);
    return bytes + allocatedBytes();
}

double threadStackBytes() {
    pthread_attr_t attributes;
    size_t size = 0, guard = 0;
    if (pthread_getattr_default_np(&attributes) != 0) return 0.0;
    pthread_attr_getstacksize(&attributes, &size);
    pthread_attr_getguardsize(&attributes, &guard);
    pthread_attr_destroy(&attributes);
    return static_cast<double>(size) + static_cast<double>(guard);
}

double threadStackCacheBytes() {
    // "glibc.malloc.check=0:glibc.pthread.stack_cache_size=0x1000000", a
    // number as strtoul reads it.
    static const std::string kName = "glibc.pthread.stack_cache_size=";
    const char* tunables = std::getenv("GLIBC_TUNABLES");
    double bytes = 40.0 * 1024.0 * 1024.0;
    std::istringstream in(tunables != nullptr ? tunables : "");
    for (std::string setting; std::getline(in, setting, ':');)
        if (setting.compare(0, kName.size(), kName) == 0)
            bytes = static_cast<double>(std::strtoull(setting.c_str() + kName.size(), nullptr, 0));
    return bytes;
}
