#ifndef VARNELO_FFTWRAPPER_MEASUREDPLANS_H
#define VARNELO_FFTWRAPPER_MEASUREDPLANS_H

#include <memory>

#include <fftw3.h>

namespace dft {

// The forward (real-to-complex) and backward (complex-to-real) transforms of
// one grid size, in the layout and with the signs of FFTPlan.h, planned once
// with FFTW_MEASURE and run by everyone who holds them on arrays of their
// own through FFTW's new-array execute functions.
//
// Why: a scan runs the same two transforms hundreds of thousands of times,
// and a measured plan is about one and a half to two times faster than an
// estimated one on the grids of the search, while measuring costs a second
// or two per size; one set of plans per size serves every worker, so each
// size is measured once per run.  The trial transforms run on scratch
// arrays of the plans' own, so planning never writes (nor first touches)
// the arrays that the plans later run on.
//
// Measuring picks the fastest algorithm on the machine at the time, so two
// runs may round differently in the last bits; the transforms themselves are
// the same.
//
// The arrays that the plans run on must have FFTW's alignment as the
// plans were made for: the real arrays that of the alignment given to get(),
// the complex arrays that of fftw_malloc (a ComplexBuffer); the real and the
// complex array are distinct.  Any other arrays are refused with
// std::invalid_argument.
//
// Threads: get() and the release of the last holder plan and destroy FFTW
// plans, which must never run concurrently with other FFTW planning (FFTPlan.h):
// main thread only.  The execute functions may run from any thread, also at
// the same time, as long as no two threads write the same array.
class MeasuredPlans {
public:
    // The plans of nx x ny x nz real arrays of fftw_alignment_of
    // realAlignment, made now or, while someone holds them, the same plans
    // as before.  Throws std::runtime_error when FFTW cannot make them (e.g.
    // a count that is not positive), std::bad_alloc when the scratch arrays
    // cannot be allocated.
    static std::shared_ptr<MeasuredPlans const> get(int nx, int ny, int nz, int realAlignment);
    ~MeasuredPlans();
    MeasuredPlans(MeasuredPlans const&) = delete;
    MeasuredPlans& operator=(MeasuredPlans const&) = delete;

    // out := forward FFT of in (nx*ny*nz values, unchanged; out holds
    // nx*ny*(nz/2 + 1)).
    void forward(double const* in, fftw_complex* out) const;
    // out := backward FFT of in, which is overwritten.
    void backward(fftw_complex* in, double* out) const;

private:
    MeasuredPlans(int nx, int ny, int nz, int realAlignment);

    fftw_plan mForward;
    fftw_plan mBackward;
    int mRealAlignment;
    int mComplexAlignment;
};

}  // namespace dft

#endif
