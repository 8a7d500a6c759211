#ifndef VARNELO_FFTWRAPPER_FFTPLAN_H
#define VARNELO_FFTWRAPPER_FFTPLAN_H

#include <string>

#include <fftw3.h>

// Three-dimensional real <-> complex FFTW plans in double precision.
//
// A real array of nx x ny x nz values is stored row-major, [nx][ny][nz] with
// the last index fastest, which is the flat-index order of cGrid; its half
// spectrum holds nx x ny x (nz/2 + 1) complex values (fftw_complex is
// double[2]: real part, imaginary part) in the same order.  The transforms
// are FFTW's: forward with e^(-2 pi i k.x/n), backward with e^(+2 pi i k.x/n),
// neither normalised, so backward(forward(a)) = nx*ny*nz * a.
//
// Threads: FFTW's planner is not thread-safe.  Constructing and destroying
// plans (also create_plan / destroy_plan) must never run concurrently with
// another plan creation or destruction; the program does both on the main
// thread only.  execute() and the array-taking execute() may run from any
// thread, also at the same time on one plan, provided that the arrays they
// write are not shared.
//
// Plans are made with FFTW_ESTIMATE: planning runs no trial transform and
// leaves the arrays untouched.  A plan that FFTW cannot make (for example a
// dimension that is not positive) throws std::runtime_error.  The plans that
// the correlations run again and again are measured instead, once per grid
// size, and shared (MeasuredPlans.h).
namespace dft {

// fftw_alignment_of of an array: FFTW runs a plan on new arrays only when
// they have the alignment of the planned ones.
int alignmentOf(void const* p);
// "nx x ny x nz", for messages.
std::string planShape(int nx, int ny, int nz);
// Throws std::invalid_argument (the message starts with who) unless in and
// out have the alignments of a plan's arrays and are the same array exactly
// when the plan's were.
void requirePlannedLayout(char const* who, int plannedInAlignment, int plannedOutAlignment, bool plannedInPlace,
                          void const* in, void const* out);

class RealToComplexPlan {
public:
    // Plans out := forward FFT of in.  in holds nx*ny*nz values, out
    // nx*ny*(nz/2 + 1); neither is owned and both must stay valid while the
    // plan runs on them.  The transform preserves in.
    RealToComplexPlan(int nx, int ny, int nz, double* in, fftw_complex* out);
    ~RealToComplexPlan();
    RealToComplexPlan(RealToComplexPlan const&) = delete;
    RealToComplexPlan& operator=(RealToComplexPlan const&) = delete;

    void execute();
    // The same transform on other arrays of the same sizes: out := forward FFT
    // of in, in unchanged.  FFTW runs a plan on other arrays only when they
    // have the alignment of the planned ones (fftw_alignment_of: arrays from
    // fftw_malloc share it, and so does the data of a std::vector<double>
    // wherever malloc aligns to 16 bytes, as 64-bit glibc does) and are just
    // as distinct; otherwise std::invalid_argument is thrown.
    void execute(double const* in, fftw_complex* out) const;

private:
    fftw_plan mPlan;
    double* mIn;
    fftw_complex* mOut;
};

class ComplexToRealPlan {
public:
    // Plans out := backward FFT of in (in: nx*ny*(nz/2 + 1) complex values,
    // out: nx*ny*nz values; not owned).  FFTW's multi-dimensional
    // complex-to-real transforms overwrite their input.
    ComplexToRealPlan(int nx, int ny, int nz, fftw_complex* in, double* out);
    ~ComplexToRealPlan();
    ComplexToRealPlan(ComplexToRealPlan const&) = delete;
    ComplexToRealPlan& operator=(ComplexToRealPlan const&) = delete;

    void execute();
    // The same transform on other arrays, under the conditions of
    // RealToComplexPlan::execute(in, out); in is overwritten.
    void execute(fftw_complex* in, double* out) const;

private:
    fftw_plan mPlan;
    fftw_complex* mIn;
    double* mOut;
};

RealToComplexPlan* create_plan(int nx, int ny, int nz, double* in, fftw_complex* out);
ComplexToRealPlan* create_plan(int nx, int ny, int nz, fftw_complex* in, double* out);
// A null plan is allowed and ignored.
void destroy_plan(RealToComplexPlan* plan);
void destroy_plan(ComplexToRealPlan* plan);
void execute_plan(RealToComplexPlan* plan);
void execute_plan(ComplexToRealPlan* plan);

}  // namespace dft

#endif
