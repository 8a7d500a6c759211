#include "IO/MachineMemory.h"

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

}  // namespace

double machineMemoryBytes() {
    double bytes = std::numeric_limits<double>::max();
    const long pages = sysconf(_SC_PHYS_PAGES), pageSize = sysconf(_SC_PAGESIZE);
    if (pages > 0 && pageSize > 0) bytes = static_cast<double>(pages) * static_cast<double>(pageSize);
    // Version 2 of the control groups, then version 1.
    bytes = std::min(bytes, limitFromFile("/sys/fs/cgroup/memory.max"));
    return std::min(bytes, limitFromFile("/sys/fs/cgroup/memory/memory.limit_in_bytes"));
}
