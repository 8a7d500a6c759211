#ifndef VARNELO_APPLICATION_LIBRARYRESERVES_H
#define VARNELO_APPLICATION_LIBRARYRESERVES_H

#include <cstdint>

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

// OpenBLAS starts its thread pool as it is loaded, before main: one thread
// per processor, each with a stack and a 128 MiB buffer (about 1 GiB of
// address space on 8 processors).  Under a limit on address space a thread
// that cannot get its buffer retries for ever, and one that cannot be
// started ends the process by a signal.  Only its documented variable
// OPENBLAS_NUM_THREADS, read at that moment, keeps it from starting them,
// and the program cannot set it in time for itself: its constructors run
// after the libraries', and the C library's start-up sets the environment
// back to the one the process was given.  So this, run from the program's
// pre-initialisation array (before any library is initialised), starts the
// program again in place with OPENBLAS_NUM_THREADS=1, unless it is set so
// already or the BLAS is not OpenBLAS; where /proc/self/exe cannot be run
// the program goes on as it is.  A debugger follows the restart; a tool
// that does not follow exec (valgrind without --trace-children) needs the
// variable set beforehand.
void restartWithSingleThreadedBlas(int argc, char** argv, char** envp);

// Makes BLAS run every call on the calling thread (for a process that was
// not restarted), and, under a limit on address space, has every thread
// allocate from one arena.  Call it on the main thread before any worker
// starts.
void limitLibraryThreads();

// The threads of OpenBLAS's own pool, as limitLibraryThreads found them: 0
// where the restart kept it from starting (or for another BLAS), else one
// fewer than the threads it would have spread each call over.  They stay
// for the whole run, idle, each with its stack and its buffer.
std::uint64_t blasPoolThreads();

// The address space of the program itself, with its libraries: all that
// the process has mapped, or, where OpenBLAS's own threads run, what it has
// loaded and allocated, since their stacks and buffers count on their own
// (blasPoolThreads), mapped yet or not: a thread that could not get its
// buffer keeps trying.
double programSpaceBytes();

// Ends the process with that status, its output written.  OpenBLAS joins
// its pool as the process exits, and a thread of the pool that retries for
// ever a buffer which a limit on address space refuses never returns: where
// the pool started, the process ends without the libraries' finalisers.
[[noreturn]] void endProcess(int status);

// The address space that OpenBLAS reserves for each thread inside it at one
// time: a buffer of 128 MiB for its blocked routines (Cholesky factors,
// triangular solves, products), handed from call to call and kept to the
// end.  0 for another BLAS.
double blasBufferBytes();

// What the allocator reserves for each worker thread: an arena of 64 MiB
// of address space, or nothing where the threads share one.
double mallocArenaBytes();

#endif
