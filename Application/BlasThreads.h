#ifndef VARNELO_APPLICATION_BLASTHREADS_H
#define VARNELO_APPLICATION_BLASTHREADS_H

// Makes the BLAS library run every call on the calling thread.  The search
// runs one worker per core and each worker calls BLAS; an OpenBLAS that also
// spread each call over all cores would oversubscribe the machine many times
// over.  OpenBLAS is looked up at run time, so a system whose BLAS is
// another implementation needs nothing and loses nothing.  Returns whether
// an OpenBLAS was found and limited.  Call it on the main thread before any
// worker starts.
bool limitBlasToCallingThread();

#endif
