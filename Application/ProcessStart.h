#ifndef VARNELO_APPLICATION_PROCESSSTART_H
#define VARNELO_APPLICATION_PROCESSSTART_H

// Puts the process in order before any library is initialised; main.cpp
// runs it from the program's pre-initialisation array, which the dynamic
// loader calls before the constructors of every library.
//
// Standard input, output or error that the process was started without
// (`>&-`) are opened onto /dev/null, so that no file the run opens later
// (the lock, a result) takes descriptor 0, 1 or 2 and receives the console's
// lines.  Where /dev/null cannot be opened the process ends at once with
// status 1.
//
// OpenBLAS starts its thread pool as it is loaded: one thread per processor,
// each with a stack and, from the first call, a 128 MiB buffer (about 1 GiB
// of address space on 8 processors).  The search runs one worker per core
// and each worker calls BLAS on its own thread, so the pool would only
// oversubscribe the machine, and under a limit on address space a pool
// thread that cannot get its buffer retries for ever.  Only the variable
// OPENBLAS_NUM_THREADS, read as the library is loaded, keeps the pool from
// starting, and the environment cannot simply be extended here: the C
// library's own initialisation, which comes later, makes the array that the
// process was started with its environment again.  So one entry of that
// very array is lent for "OPENBLAS_NUM_THREADS=1" while the libraries load,
// and given back before main: a setting of the variable itself, else the
// shell's "_", else one of the dynamic loader's own (LD_*, GLIBC_TUNABLES),
// which it has read by now, else a user's variable that no library reads as
// it loads.  The lent variable alone is hidden from the libraries'
// constructors, a tool's that the user preloads among them.
//
// main sees the environment that the process was given, as those
// constructors changed it: the lent entry is found again wherever a copy of
// the array holds it; where a constructor removed or replaced
// OPENBLAS_NUM_THREADS, and the lent entry with it, the lent variable is
// added again; where one set the lent variable meanwhile, its value stands.
// Neither a constructor that removes the lent variable itself (it comes
// back) nor one that sets OPENBLAS_NUM_THREADS only where it is unset (it
// finds the lent setting) can be told from one that does nothing.
//
// The process stays one process, under valgrind and through the dynamic
// loader alike; started by its own path it keeps its own name (started as
// the loader's argument, it bears the loader's, as the kernel names it).
// An environment with no entry to lend (`env -i`, or nothing but settings
// that libraries read as they load, such as OMP_NUM_THREADS) lets the pool
// start, and the memory estimate counts it.
void prepareProcessBeforeLibraries(int argc, char** argv, char** envp);

#endif
