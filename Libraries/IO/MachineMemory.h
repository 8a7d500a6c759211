#ifndef VARNELO_IO_MACHINEMEMORY_H
#define VARNELO_IO_MACHINEMEMORY_H

// The memory, in bytes, that this process can count on at most: the
// machine's physical memory, or the smaller limit of the control group it
// runs in (the memory limit of a container).  The largest double when
// neither can be read.  Callers compare their needs with it before they
// allocate, because an allocator may promise memory that it cannot deliver
// and the process is then ended instead of told.
double machineMemoryBytes();

// The smaller of the process's own limits on its address space (ulimit -v)
// and on its data (ulimit -d), which batch systems and containers set: the
// largest double when neither is set.  Such a limit refuses an allocation
// at once, and counts what is reserved but never touched (thread stacks,
// the buffers that libraries set aside) as much as what is used.
struct AddressSpaceLimit {
    double bytes;
    // How a reader sets it and what it bounds: "ulimit -v, on address space".
    const char* name;
    bool isSet() const;
};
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

// The address space that a new thread's stack takes unless it asks for
// another size: the stack and the guard page below it.
double threadStackBytes();

// The most address space that the C library keeps in the stacks of ended
// threads, to give them to new ones: 40 MiB, unless the tunable
// glibc.pthread.stack_cache_size in GLIBC_TUNABLES sets another size.
double threadStackCacheBytes();

#endif
