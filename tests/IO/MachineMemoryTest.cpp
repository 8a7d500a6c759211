#include <gtest/gtest.h>
#include <malloc.h>
#include <pthread.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cstddef>
#include <cstdlib>
#include <limits>
#include <string>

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

namespace {

// Sets the soft limits on address space and data while it lives.  The
// values are far above what any process here maps (a sanitizer's shadow
// memory included), so that nothing else in the test notices them.
class SoftMemoryLimits {
public:
    SoftMemoryLimits(rlim_t space, rlim_t data) {
        getrlimit(RLIMIT_AS, &m_space);
        getrlimit(RLIMIT_DATA, &m_data);
        rlimit changed = m_space;
        changed.rlim_cur = space;
        m_set = setrlimit(RLIMIT_AS, &changed) == 0;
        changed = m_data;
        changed.rlim_cur = data;
        m_set = setrlimit(RLIMIT_DATA, &changed) == 0 && m_set;
    }
    ~SoftMemoryLimits() {
        setrlimit(RLIMIT_AS, &m_space);
        setrlimit(RLIMIT_DATA, &m_data);
    }
    SoftMemoryLimits(const SoftMemoryLimits&) = delete;
    SoftMemoryLimits& operator=(const SoftMemoryLimits&) = delete;
    bool set() const { return m_set; }

private:
    rlimit m_space, m_data;
    bool m_set;
};

bool contains(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

// The stack of the calling thread with the guard below it.
void* stackOfThisThread(void* size) {
    pthread_attr_t attributes;
    if (pthread_getattr_np(pthread_self(), &attributes) == 0) {
        std::size_t stack = 0, guard = 0;
        pthread_attr_getstacksize(&attributes, &stack);
        pthread_attr_getguardsize(&attributes, &guard);
        *static_cast<std::size_t*>(size) = stack + guard;
        pthread_attr_destroy(&attributes);
    }
    return nullptr;
}

}  // namespace

// The smaller of the two limits binds, named as a reader sets it; without
// either the largest double.
TEST(MachineMemory, AddressSpaceLimitIsTheSmallerOfTheProcessLimits) {
    const rlim_t pebibyte = rlim_t(1) << 50;
    {
        const SoftMemoryLimits limits(pebibyte, pebibyte * 2);
        if (!limits.set()) GTEST_SKIP() << "the hard limits are lower";
        EXPECT_EQ(addressSpaceLimit().bytes, 1125899906842624.0);
        EXPECT_TRUE(contains(addressSpaceLimit().name, "ulimit -v")) << addressSpaceLimit().name;
    }
    {
        const SoftMemoryLimits limits(RLIM_INFINITY, pebibyte / 2);
        if (limits.set()) {
            EXPECT_EQ(addressSpaceLimit().bytes, 562949953421312.0);
            EXPECT_TRUE(contains(addressSpaceLimit().name, "ulimit -d")) << addressSpaceLimit().name;
        }
    }
    const SoftMemoryLimits none(RLIM_INFINITY, RLIM_INFINITY);
    if (none.set()) {
        EXPECT_EQ(addressSpaceLimit().bytes, std::numeric_limits<double>::max());
    }
}

// Each limit alone, named as a reader sets it.
TEST(MachineMemory, EachLimitAlone) {
    const rlim_t pebibyte = rlim_t(1) << 50;
    const SoftMemoryLimits limits(pebibyte, pebibyte * 2);
    if (!limits.set()) GTEST_SKIP() << "the hard limits are lower";
    EXPECT_EQ(limitOnAddressSpace().bytes, 1125899906842624.0);
    EXPECT_TRUE(contains(limitOnAddressSpace().name, "ulimit -v")) << limitOnAddressSpace().name;
    EXPECT_EQ(limitOnData().bytes, 2251799813685248.0);
    EXPECT_TRUE(contains(limitOnData().name, "ulimit -d")) << limitOnData().name;
}

// A limit on data counts the private writable mappings: a reservation that
// no one may write adds nothing to them, a writable one adds its size.
TEST(MachineMemory, MappedDataBytesCountOnlyWhatIsWritable) {
    const double before = mappedDataBytes();
    EXPECT_GT(before, 0.0);
    EXPECT_LT(before, mappedBytes());
    const std::size_t size = std::size_t(256) << 20;
    void* reserve = mmap(nullptr, size, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
    ASSERT_NE(reserve, MAP_FAILED);
    EXPECT_LT(mappedDataBytes() - before, static_cast<double>(size));
    ASSERT_EQ(mprotect(reserve, size, PROT_READ | PROT_WRITE), 0);
    EXPECT_GE(mappedDataBytes() - before, static_cast<double>(size));
    munmap(reserve, size);
}

// What the process tells of itself: the writable part of what it loaded,
// and what it allocated.
TEST(MachineMemory, LoadedWritableAndAllocatedBytesArePartOfTheLoaded) {
    const double writable = loadedWritableAndAllocatedBytes();
    EXPECT_GT(writable, 0.0);
    EXPECT_LT(writable, loadedAndAllocatedBytes());
    const struct mallinfo2 heap = mallinfo2();
    if (heap.arena == 0 && heap.hblkhd == 0) GTEST_SKIP() << "the allocator (a sanitizer's) reports nothing";
    const std::size_t size = std::size_t(64) << 20;
    void* volatile block = std::malloc(size);
    ASSERT_NE(block, nullptr);
    EXPECT_GE(loadedWritableAndAllocatedBytes() - writable, static_cast<double>(size));
    std::free(block);
}

// A reservation that no one touches counts in full, as a limit on address
// space counts it.
TEST(MachineMemory, MappedBytesCountWhatIsReservedUntouched) {
    const double before = mappedBytes();
    EXPECT_GT(before, 1024.0 * 1024.0);
    const std::size_t size = std::size_t(256) << 20;
    void* reserve = mmap(nullptr, size, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
    ASSERT_NE(reserve, MAP_FAILED);
    EXPECT_GE(mappedBytes() - before, static_cast<double>(size));
    munmap(reserve, size);
}

// What the process tells of itself is part of what it has mapped, and
// follows what the allocator takes from the system.
TEST(MachineMemory, LoadedAndAllocatedBytesArePartOfTheMapped) {
    const double before = loadedAndAllocatedBytes();
    EXPECT_GT(before, 1024.0 * 1024.0);
    EXPECT_LE(before, mappedBytes());
    const struct mallinfo2 heap = mallinfo2();
    if (heap.arena == 0 && heap.hblkhd == 0) GTEST_SKIP() << "the allocator (a sanitizer's) reports nothing";
    const std::size_t size = std::size_t(64) << 20;
    // Volatile, so that the allocation is not left out.
    void* volatile block = std::malloc(size);
    ASSERT_NE(block, nullptr);
    EXPECT_GE(loadedAndAllocatedBytes() - before, static_cast<double>(size));
    EXPECT_LE(loadedAndAllocatedBytes(), mappedBytes());
    std::free(block);
}

// What a thread started without attributes maps: its stack and its guard.
TEST(MachineMemory, ThreadStackIsWhatANewThreadGets) {
    std::size_t size = 0;
    pthread_t thread;
    ASSERT_EQ(pthread_create(&thread, nullptr, &stackOfThisThread, &size), 0);
    pthread_join(thread, nullptr);
    EXPECT_GT(size, 0u);
    EXPECT_EQ(threadStackBytes(), static_cast<double>(size));
}

// 40 MiB, or the size that GLIBC_TUNABLES gives the cache, as the C library
// reads a number (decimal or hexadecimal).
TEST(MachineMemory, ThreadStackCacheFollowsTheTunable) {
    const char* given = std::getenv("GLIBC_TUNABLES");
    const std::string kept = given != nullptr ? given : "";
    unsetenv("GLIBC_TUNABLES");
    EXPECT_EQ(threadStackCacheBytes(), 40.0 * 1024 * 1024);
    setenv("GLIBC_TUNABLES", "glibc.malloc.check=0:glibc.pthread.stack_cache_size=0x1000000", 1);
    EXPECT_EQ(threadStackCacheBytes(), 16.0 * 1024 * 1024);
    setenv("GLIBC_TUNABLES", "glibc.pthread.stack_cache_size=1000:glibc.malloc.check=0", 1);
    EXPECT_EQ(threadStackCacheBytes(), 1000.0);
    if (given != nullptr)
        setenv("GLIBC_TUNABLES", kept.c_str(), 1);
    else
        unsetenv("GLIBC_TUNABLES");
}
