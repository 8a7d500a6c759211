/*
 * Couples the density model of a movable structure to an FFT engine that correlates a pattern map
 * with the target. The engine is handed the addresses of the target, mPattern and mCcf at
 * construction, and the maxima are read from mCcf. The displacement last applied is recorded so
 * that callers can compare against it.
 */
#include "CrossCorrelation/CrossCorrelationBase.h"

#include <algorithm>

#include "CrossCorrelation/PatternSpectra.h"
#include "CrossCorrelation/SoftMaximum.h"
#include "IO/cInfo.h"
#include "NMAEngine/NormalModeEngine.h"

// modes must not be null, as its mode count sizes several members. The initialisers read mGrid and
// mNormalModes because the parameters have been moved from, so both members must be declared ahead
// of those that use them.
CrossCorrelationBase::CrossCorrelationBase(double* target, std::shared_ptr<cGrid const> grid,
                                           std::vector<std::array<double, 3>> const& positions, double sigma,
                                           std::shared_ptr<NormalModeEngine const> modes)
    : mTarget(target),
      mGrid(std::move(grid)),
      mNormalModes(std::move(modes)),
      mNumDofs(6 + mNormalModes->mNumModes),
      mDensity(positions.data(), sigma, positions.size(), mGrid, *mNormalModes,
               arma::Col<double>(mNormalModes->mNumModes, arma::fill::zeros), ElectronDensity::EPSILON),
      mPattern(static_cast<std::size_t>(mGrid->getTotalSize()), 0.0),
      mCcf(mPattern.size(), 0.0),
      mEngine(*mGrid, mTarget, mPattern.data(), mCcf.data()),
      mTranslation{{0.0, 0.0, 0.0}},
      mRotation{{0.0, 0.0, 0.0}},
      mAmplitudes(mNormalModes->mNumModes, arma::fill::zeros),
      // Marked from the start: an execution before any evaluation then
      // correlates the zero value map instead of an unset spectrum.
      mPatternChanged(true),
      mCandidateThreshold(ElectronDensity::EPSILON) {}

CrossCorrelationBase::~CrossCorrelationBase() = default;

// Reads mCcf as it stands and runs no correlation itself.
double CrossCorrelationBase::getMaximum() const { return softmax::findPeak(mCcf.data(), mCcf.size()).value; }

double CrossCorrelationBase::getSoftMaximum(double beta) const {
    return softmax::softMaximum(mCcf.data(), mCcf.size(), beta);
}

void CrossCorrelationBase::setRotationCenter(cVector3 const& centre) { mDensity.setRotationCenter(centre); }

// The record is written after the density has moved, so if that call throws, it still holds the
// former displacement.
void CrossCorrelationBase::moveStructure(std::array<double, 3> const& t, std::array<double, 3> const& w,
                                         arma::Col<double> const& q) {
    mDensity.setOffGridDof(t, w, q);
    mTranslation = t;
    mRotation = w;
    mAmplitudes = q;
}

// Compares exactly, without a tolerance. The lengths are checked first because std::equal reads as
// many stored amplitudes as q has.
bool CrossCorrelationBase::isDisplacedBy(std::array<double, 3> const& t, std::array<double, 3> const& w,
                                         arma::Col<double> const& q) const {
    return mTranslation == t && mRotation == w && mAmplitudes.n_elem == q.n_elem &&
           std::equal(q.begin(), q.end(), mAmplitudes.begin());
}

// Given ready spectra, the engine uses them and mPatternChanged stays as it was, so a pending
// change of mPattern still reaches the next plain execution.
void CrossCorrelationBase::correlateValue(PatternSpectra const* patterns) {
    if (patterns) {
        mEngine.executeWith(patterns->getValue());
        return;
    }
    mEngine.execute(true, mPatternChanged);
    mPatternChanged = false;
}

void CrossCorrelationBase::logExecution(cInfo& info) { info.printInfo(" Computing the Cross Correlation via FFT "); }
