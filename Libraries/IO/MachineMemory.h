#ifndef VARNELO_IO_MACHINEMEMORY_H
#define VARNELO_IO_MACHINEMEMORY_H

// The memory, in bytes, that this process can count on at most: the
// machine's physical memory, or the smaller limit of the control group it
// runs in (the memory limit of a container).  The largest double when
// neither can be read.  Callers compare their needs with it before they
// allocate, because an allocator may promise memory that it cannot deliver
// and the process is then ended instead of told.
double machineMemoryBytes();

// A limit of the process on its memory, which batch systems and containers
// set: the largest double when it is not set.  Such a limit refuses an
// allocation at once, and counts what is reserved but never touched (thread
// stacks, the buffers that libraries set aside) as much as what is used.
struct AddressSpaceLimit {
    double bytes;
    // How a reader sets it and what it bounds: "ulimit -v, on address space".
    const char* name;
    bool isSet() const;
};
// The limit on the whole address space (ulimit -v), and the one on data
// (ulimit -d), which counts only the private writable mappings: not the
// code nor the read-only data of the program and its libraries, nor
// reservations that no one may write yet.
AddressSpaceLimit limitOnAddressSpace();
AddressSpaceLimit limitOnData();
// The smaller of the two.
AddressSpaceLimit addressSpaceLimit();

// The address space that the process has mapped now: its code and its
// libraries', with all that they and the process have reserved.  Where the
// system does not tell (no /proc), loadedAndAllocatedBytes.
double mappedBytes();

// The part of it that the process can tell by itself: the segments of the
// program and of its libraries as loaded, and what the allocator has taken
// from the system.  Not the stacks, nor what the libraries mapped by
// themselves.
double loadedAndAllocatedBytes();

// The part of the mapped address space that a limit on data counts (the
// private writable mappings).  Where the system does not tell (no /proc),
// loadedWritableAndAllocatedBytes.
double mappedDataBytes();

// The part of it that the process can tell by itself: the writable segments
// of the program and of its libraries as loaded, and what the allocator has
// taken from the system.
double loadedWritableAndAllocatedBytes();

// The address space that a new thread's stack takes unless it asks for
// another size: the stack and the guard page below it.
double threadStackBytes();

// The most address space that the C library keeps in the stacks of ended
// threads, to give them to new ones: 40 MiB, unless the tunable
// glibc.pthread.stack_cache_size in GLIBC_TUNABLES sets another size.
double threadStackCacheBytes();

#endif
