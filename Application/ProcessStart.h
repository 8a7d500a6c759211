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
// shell's "_", else an entry that no library reads as it loads.  The
// process stays one process under its own name, under valgrind and through
// the dynamic loader alike.  Only an empty environment has no entry to
// lend; the pool then starts, and the memory estimate counts it.
void prepareProcessBeforeLibraries(int argc, char** argv, char** envp);

#endif
