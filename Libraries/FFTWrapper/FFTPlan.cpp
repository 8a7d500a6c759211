/*
 * Wraps FFTW's three-dimensional real-to-complex and complex-to-real plans in objects that make
 * the plan in their constructor and destroy it with themselves. The plain execute runs on the
 * arrays the plan was made with. The array-taking one first compares the new arrays with those
 * through requirePlannedLayout, and throws before FFTW touches them. The free functions at the end
 * offer the same objects through raw pointers.
 */
#include "FFTWrapper/FFTPlan.h"

#include <stdexcept>
#include <string>

namespace dft {

// FFTW's function takes a non-const double*, but it looks only at the address, so casting the
// const away changes nothing.
int alignmentOf(void const* p) { return fftw_alignment_of(static_cast<double*>(const_cast<void*>(p))); }

std::string planShape(int nx, int ny, int nz) {
    return std::to_string(nx) + " x " + std::to_string(ny) + " x " + std::to_string(nz);
}

// Array lengths cannot be seen from the pointers, so matching them to the plan stays the caller's
// duty.
void requirePlannedLayout(char const* who, int plannedInAlignment, int plannedOutAlignment, bool plannedInPlace,
                          void const* in, void const* out) {
    if (alignmentOf(in) != plannedInAlignment || alignmentOf(out) != plannedOutAlignment)
        throw std::invalid_argument(std::string(who) +
                                    ": the arrays are not aligned like those of the plan (allocate them with "
                                    "fftw_malloc)");
    // For a plan made in place, two distinct arrays give false != true and throw; the same array
    // twice passes.
    if ((in == out) != plannedInPlace)
        throw std::invalid_argument(std::string(who) + ": the arrays must be distinct exactly when the plan's are");
}

namespace {

// FFTW's conditions for running a plan on arrays it was not made with.
void checkNewArrays(char const* who, void const* plannedIn, void const* plannedOut, void const* in, void const* out) {
    requirePlannedLayout(who, alignmentOf(plannedIn), alignmentOf(plannedOut), plannedIn == plannedOut, in, out);
}

}  // namespace

RealToComplexPlan::RealToComplexPlan(int nx, int ny, int nz, double* in, fftw_complex* out)
    : mPlan(fftw_plan_dft_r2c_3d(nx, ny, nz, in, out, FFTW_ESTIMATE)), mIn(in), mOut(out) {
    // A throwing constructor never runs the destructor, so each finished object holds a plan that
    // is not null.
    if (mPlan == nullptr)
        throw std::runtime_error("dft::RealToComplexPlan: FFTW could not plan a real-to-complex transform of " +
                                 planShape(nx, ny, nz) + " points");
}

RealToComplexPlan::~RealToComplexPlan() { fftw_destroy_plan(mPlan); }

void RealToComplexPlan::execute() { fftw_execute(mPlan); }

void RealToComplexPlan::execute(double const* in, fftw_complex* out) const {
    checkNewArrays("dft::RealToComplexPlan::execute", mIn, mOut, in, out);
    // Out-of-place real-to-complex transforms preserve their input, so the
    // const of the caller's array holds.
    fftw_execute_dft_r2c(mPlan, const_cast<double*>(in), out);
}

ComplexToRealPlan::ComplexToRealPlan(int nx, int ny, int nz, fftw_complex* in, double* out)
    : mPlan(fftw_plan_dft_c2r_3d(nx, ny, nz, in, out, FFTW_ESTIMATE)), mIn(in), mOut(out) {
    if (mPlan == nullptr)
        throw std::runtime_error("dft::ComplexToRealPlan: FFTW could not plan a complex-to-real transform of " +
                                 planShape(nx, ny, nz) + " points");
}

ComplexToRealPlan::~ComplexToRealPlan() { fftw_destroy_plan(mPlan); }

void ComplexToRealPlan::execute() { fftw_execute(mPlan); }

void ComplexToRealPlan::execute(fftw_complex* in, double* out) const {
    checkNewArrays("dft::ComplexToRealPlan::execute", mIn, mOut, in, out);
    fftw_execute_dft_c2r(mPlan, in, out);
}

// The order of the array types picks the overload: double* first plans the forward transform. The
// caller owns the result and releases it with destroy_plan.
RealToComplexPlan* create_plan(int nx, int ny, int nz, double* in, fftw_complex* out) {
    return new RealToComplexPlan(nx, ny, nz, in, out);
}

ComplexToRealPlan* create_plan(int nx, int ny, int nz, fftw_complex* in, double* out) {
    return new ComplexToRealPlan(nx, ny, nz, in, out);
}

void destroy_plan(RealToComplexPlan* plan) { delete plan; }

void destroy_plan(ComplexToRealPlan* plan) { delete plan; }

// Unlike destroy_plan, this dereferences plan, so it must not be null.
void execute_plan(RealToComplexPlan* plan) { plan->execute(); }

void execute_plan(ComplexToRealPlan* plan) { plan->execute(); }

}  // namespace dft
