#ifndef VARNELO_IO_MACHINEMEMORY_H
#define VARNELO_IO_MACHINEMEMORY_H

// The memory, in bytes, that this process can count on at most: the
// machine's physical memory, or the smaller limit of the control group it
// runs in (the memory limit of a container).  The largest double when
// neither can be read.  Callers compare their needs with it before they
// allocate, because an allocator may promise memory that it cannot deliver
// and the process is then ended instead of told.
double machineMemoryBytes();

#endif
