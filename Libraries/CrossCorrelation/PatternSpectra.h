#ifndef VARNELO_CROSSCORRELATION_PATTERNSPECTRA_H
#define VARNELO_CROSSCORRELATION_PATTERNSPECTRA_H

#include <cstddef>
#include <memory>
#include <vector>

#include <fftw3.h>

#include "FFTWrapper/ComplexBuffer.h"
#include "FFTWrapper/RealCorssCorelationEngine.h"

class ElectronDensity;

// The spectra of a structure's simulated density: its value map, the M
// first-derivative maps and, for the Hessian, one map per unordered pair of
// degrees of freedom (the second derivatives are symmetric, so the pair
// (c, r) is the pair (r, c)).  These are what the correlations multiply the
// target's spectrum with; the derivative maps themselves are not kept.
//
// An evaluated set never changes while it is shared: correlation objects on
// the same structure, grid, rotation centre and displacement hold one set
// through shared pointers and only read it, from any thread.  A holder that
// needs other patterns evaluates a new set, writing in place only into a set
// it holds alone.
//
// Memory: 1 + M (+ M(M+1)/2) spectra of nx*ny*(nz/2 + 1) complex values,
// each about 8 N bytes for N grid points (16.25 MiB on a 128^3 grid: 28
// spectra, 455 MiB, for the Hessian with no modes).
class PatternSpectra {
public:
    // Position of the pair {r, c} among the M(M+1)/2 pairs, which are in the
    // order (0,0), (0,1), .., (0,M-1), (1,1), .., (M-1,M-1); the same for (c, r).
    static std::size_t pairIndex(std::size_t r, std::size_t c, std::size_t dofs);
    static std::size_t pairCount(std::size_t dofs) { return dofs * (dofs + 1) / 2; }

    // The derivative maps of an evaluation (M maps, and for the Hessian one
    // per unordered pair, at pairIndex), as the density model fills them,
    // and whether their owner has evaluated before.
    struct EvaluationMaps {
        std::vector<std::vector<double>> gradients;
        std::vector<std::vector<double>> hessians;
        bool evaluatedBefore = false;
    };

    // Evaluates the density model's value map into values (presized to the
    // grid) and its derivative maps, of the first order or, withHessian, of
    // both orders, into maps (sized here when empty), and returns the spectra
    // of all of them (engine.transform, so the maps need the FFTW alignment of the
    // engine's first input).  The spectra are written into reuse when it is
    // given, which must then be held by the caller alone and have been
    // evaluated with the same dofs and withHessian; otherwise they are
    // allocated.  The transforms share the density model's evaluation
    // threads (ElectronDensity::setEvaluationThreads).
    //
    // At the first evaluation into maps each map is released as soon as its
    // spectrum exists, so that an object evaluated once holds only spectra
    // afterwards; the peak is 1 + M + M(M+1)/2 maps at the evaluation (the
    // density model fills them all at once).  From the second on (an object
    // moved again and again) they stay in maps for the next evaluation,
    // which then allocates nothing.
    static std::shared_ptr<PatternSpectra> evaluate(ElectronDensity const& density, std::size_t dofs, bool withHessian,
                                                    dft::RealCorssCorelationEngine const& engine,
                                                    std::vector<double>& values, std::shared_ptr<PatternSpectra> reuse,
                                                    EvaluationMaps& maps);

    std::size_t getNumDofs() const { return mDofs; }
    // The value map's spectrum: one per structure and displacement, so that
    // the workers of a scan read one copy of it.
    fftw_complex const* getValue() const { return mValue.data(); }
    fftw_complex const* getGradient(std::size_t r) const { return mGradients.at(r).data(); }
    // The Hessian spectrum of the pair at index p (pairIndex).
    fftw_complex const* getHessianPair(std::size_t p) const { return mHessians.at(p).data(); }

private:
    PatternSpectra(std::size_t dofs, std::size_t spectrumSize);

    std::size_t mDofs;
    dft::ComplexBuffer mValue;
    std::vector<dft::ComplexBuffer> mGradients;
    std::vector<dft::ComplexBuffer> mHessians;
};

#endif
