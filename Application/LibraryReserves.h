#ifndef VARNELO_APPLICATION_LIBRARYRESERVES_H
#define VARNELO_APPLICATION_LIBRARYRESERVES_H

#include <cstdint>
#include <string>

// What the BLAS library and the C library's allocator set aside for
// themselves, and how the program keeps it to what a run needs.  None of it
// shows in the memory a run holds, but a limit on address space (ulimit -v)
// counts all of it.
//
// The search runs one worker per core and each worker calls BLAS; an
// OpenBLAS that also spread each call over all cores would oversubscribe
// the machine many times over.  OpenBLAS is looked up at run time, so a
// system whose BLAS is another implementation needs nothing and loses
// nothing.

// Where OpenBLAS started its own threads all the same, under a limit on
// address space some of them may wait for ever for a buffer that the limit
// denies, and the library's own ending would wait for them: the process then
// ends as soon as it is done, its output flushed, without running the
// libraries' destructors.  Call it first thing in main, before anything can
// end the process.
void endWithoutWaitingForBlasThreads();

// Makes BLAS run every call on the calling thread (for a process whose
// BLAS started its own threads all the same: see Application/ProcessStart),
// and, under a limit on address space, has every thread allocate from one
// arena.  Call it on the main thread before any worker starts.
void limitLibraryThreads();

// The threads of OpenBLAS's own pool, as limitLibraryThreads found them: 0
// where it was kept from starting (or for another BLAS), else one
// fewer than the threads it would have spread each call over.  They stay
// for the whole run, idle, each with its stack and its buffer.
std::uint64_t blasPoolThreads();
// Where they run under a limit on memory, what a message about memory that
// ran short adds: "; the BLAS library's own 3 threads reserve 408 MiB of
// the 480 MiB of this process's memory limit (ulimit -v, on address space):
// set OPENBLAS_NUM_THREADS=1"; else "".  They take their buffers whenever they
// start, so the limit may be met anywhere.
std::string blasPoolShortageNote();

// The address space of the program itself, with its libraries: all that
// the process has mapped, or, where OpenBLAS's own threads run, what it has
// loaded and allocated, since their stacks and buffers count on their own
// (blasPoolThreads), mapped yet or not: a thread that could not get its
// buffer keeps trying.
double programSpaceBytes();
// The part of it that a limit on data counts: the private writable
// mappings, or where OpenBLAS's own threads run, the writable segments
// loaded and what is allocated.
double programDataBytes();

// The address space that OpenBLAS reserves for each thread inside it at one
// time: a buffer of 128 MiB for its blocked routines (Cholesky factors,
// triangular solves, products), handed from call to call and kept to the
// end.  0 for another BLAS.
double blasBufferBytes();

// What the allocator reserves for each worker thread: an arena of 64 MiB
// of address space, or nothing where the threads share one.
double mallocArenaBytes();

#endif
