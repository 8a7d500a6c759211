#include <gtest/gtest.h>
#include <unistd.h>

#include "IO/MachineMemory.h"

// Never more than the physical memory, and at least what this test process
// already holds.
TEST(MachineMemory, WithinThePhysicalMemory) {
    const double bytes = machineMemoryBytes();
    const double physical = static_cast<double>(sysconf(_SC_PHYS_PAGES)) * static_cast<double>(sysconf(_SC_PAGESIZE));
    EXPECT_GT(bytes, 16.0 * 1024 * 1024);
    if (physical > 0.0) {
        EXPECT_LE(bytes, physical);
    }
}
