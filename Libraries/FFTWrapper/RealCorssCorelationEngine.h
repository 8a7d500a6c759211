#ifndef VARNELO_FFTWRAPPER_REALCORSSCORELATIONENGINE_H
#define VARNELO_FFTWRAPPER_REALCORSSCORELATIONENGINE_H

#include <cstdint>
#include <memory>

#include <fftw3.h>

#include "FFTWrapper/ComplexBuffer.h"
#include "FFTWrapper/MeasuredPlans.h"
#include "Math/cGrid.h"

namespace dft {

// Circular cross-correlation of two real maps on one grid, by FFT:
//
//   output[t] = 1/(2 pi)^3 * sum over points x of first(x) * second((x + t) mod (nx, ny, nz))
//
// for every translation t = (ti, tj, tk) at flat index (ti*ny + tj)*nz + tk:
// the second map is shifted by t against the first.  All arrays are in the
// grid's flat-index order (k fastest).  The 1/(2 pi)^3 is the engine's
// normalisation (the factor N of the unnormalised transforms cancels) and
// every result below carries it.
//
// In spectral terms, with F1 and F2 the forward half spectra of the inputs
// (FFTPlan.h), output = backward(conj(F1) * F2) / (8 N pi^3): the conjugate
// belongs to the spectrum of the unshifted (first) map.
//
// The engine is bound to the three arrays it is built on: they must keep
// their addresses and their N values for the engine's whole life.  It keeps
// the spectra of both inputs between executions, so an input that did not
// change need not be transformed again.  Its transforms are the measured
// plans of its grid size (MeasuredPlans.h), shared with every other engine
// of that size.
//
// Besides the correlation of its own arrays, the engine offers its plans and
// its product buffer for correlations of spectra held elsewhere, so that one
// map can be correlated with many others while it is transformed only once
// and the others' spectra are computed once and shared:
//
//   engine.execute(true, ...);                 // spectrum of the first input
//   engine.transform(map, spectrum.data());    // once per other map
//   engine.correlate(engine.getFirstSpectrum(), spectrum.data(), out);
//
// Threads: constructing and destroying engines may plan and destroy FFTW
// plans, which must never happen concurrently (FFTPlan.h): do both on the
// main thread.  execute() and correlate() write the engine's own buffers
// (F1, F2, the product), so one engine is used by one thread at a time; different engines may run
// concurrently.  transform() writes only the spectrum it is given and may
// run from any thread at any time, also concurrently with the engine's
// other operations, as long as no two threads write the same spectrum.
// Spectra are read-only inputs of correlate() and may be shared between
// threads while nothing writes them.
//
// Memory: three spectra of M complex values, about 8 N bytes each (17 MB on
// a 128^3 grid), allocated at construction but first written (and so made
// resident) by the thread that executes: a spectrum never used costs no
// memory.  Neither copyable nor movable: callers hold its spectra's
// addresses.
class RealCorssCorelationEngine {
public:
    // grid: its counts nx, ny, nz give the transform sizes.  first, second and
    // output hold N = nx*ny*nz values each (not owned).  Allocates the three
    // spectra and takes the plans for the alignments of the three arrays,
    // measuring those not yet held; runs no transform on them, so the first
    // execute() must transform both inputs.  Throws std::bad_alloc when FFTW
    // cannot allocate a spectrum and std::runtime_error when it cannot make a
    // plan (e.g. a count of 0).
    RealCorssCorelationEngine(cGrid const& grid, double* first, double* second, double* output);
    ~RealCorssCorelationEngine();
    RealCorssCorelationEngine(RealCorssCorelationEngine const&) = delete;
    RealCorssCorelationEngine& operator=(RealCorssCorelationEngine const&) = delete;

    // output := correlation of the inputs.  An input whose flag is false is
    // not transformed again: the spectrum of an earlier call stands for it,
    // even if its values have changed since.
    void execute(bool transformFirst, bool transformSecond);
    // output := correlation of the first input, transformed now into F1,
    // with the map whose spectrum second is (M values, read only, e.g. one
    // shared by several engines).  F2 is neither read nor written.
    void executeWith(fftw_complex const* second);

    // M = nx*ny*(nz/2 + 1), the number of complex values of a spectrum.
    std::uint64_t getSpectrumSize() const { return mSpectrumSize; }
    // N = nx*ny*nz, the number of values of a map.
    std::int64_t getGridSize() const { return mGridSize; }

    // The spectra F1 and F2 of the inputs (M values each) as transformed by
    // the latest execute() that was asked to transform them; undefined
    // before.  They stay at these addresses for the engine's life.
    fftw_complex const* getFirstSpectrum() const { return mFirstSpectrum.data(); }
    fftw_complex const* getSecondSpectrum() const { return mSecondSpectrum.data(); }

    // spectrum := forward FFT of map (N values, unchanged), the spectrum that
    // correlate() takes.  spectrum holds M values, e.g. a ComplexBuffer of
    // getSpectrumSize(); map needs the FFTW alignment of the engine's first
    // input (FFTPlan.h; std::invalid_argument otherwise).
    void transform(double const* map, fftw_complex* spectrum) const;

    // output[t] := 1/(2 pi)^3 * sum_x a(x) * b((x + t) mod n), where first and
    // second are the spectra of the maps a and b (M values each, read only;
    // the engine's own or any from transform()).  execute() is this with F1,
    // F2 and the engine's output.  output holds N values and needs the FFTW
    // alignment of the engine's output (std::invalid_argument otherwise).
    // Uses the engine's product buffer as scratch: allocates nothing.
    void correlate(fftw_complex const* first, fftw_complex const* second, double* output);

private:
    // The plans for the alignments of first, second and output (mostly one
    // and the same).
    std::shared_ptr<MeasuredPlans const> mForwardFirst;
    std::shared_ptr<MeasuredPlans const> mForwardSecond;
    std::shared_ptr<MeasuredPlans const> mBackward;
    ComplexBuffer mFirstSpectrum;
    ComplexBuffer mSecondSpectrum;
    ComplexBuffer mProduct;
    double* mFirst;
    double* mSecond;
    double* mOutput;
    std::uint64_t mSpectrumSize;
    std::int64_t mGridSize;
};

}  // namespace dft

#endif
