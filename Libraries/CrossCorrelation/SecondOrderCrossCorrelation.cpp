/*
 * Correlates a target map with a density and its first-derivative maps, then reads values and
 * gradients off the results. Pattern evaluation fills mPattern and the shared spectra, execute
 * turns those into mCcf and mGradientCcfs, and the const methods only read these outputs. So a
 * move shows in the results only after the next execute. One flat grid index addresses the same
 * translation in the value output and in each gradient output.
 */
#include "CrossCorrelation/SecondOrderCrossCorrelation.h"

#include <algorithm>
#include <numeric>

#include "CrossCorrelation/SoftMaximum.h"

SecondOrderCrossCorrelation::SecondOrderCrossCorrelation(double* target, std::shared_ptr<cGrid const> grid,
                                                         std::vector<std::array<double, 3>> const& positions,
                                                         double sigma, std::shared_ptr<NormalModeEngine const> modes,
                                                         bool evaluate)
    : CrossCorrelationBase(target, std::move(grid), positions, sigma, std::move(modes)),
      mGradientCcfs(mNumDofs, std::vector<double>(mCcf.size(), 0.0)) {
    const double mean = std::accumulate(mTarget, mTarget + mCcf.size(), 0.0) / static_cast<double>(mCcf.size());
    // Fixed from here on, whatever happens to the target later: a mean of 0.5 puts 0.5 on the
    // diagonal and 0 elsewhere.
    mConstantHessian = mean * arma::eye<arma::Mat<double>>(mNumDofs, mNumDofs);
    if (evaluate) initPatternEdm();
}

SecondOrderCrossCorrelation::~SecondOrderCrossCorrelation() = default;

void SecondOrderCrossCorrelation::evaluatePatterns() {
    // Moving the pointer in gives up this object's hold, so evaluate can write into the old set in
    // place; the first call passes null and a set is allocated. Reuse fits because mNumDofs and
    // the false for withHessian are the same at every call.
    mGradientSpectra = PatternSpectra::evaluate(mDensity, mNumDofs, false, mEngine, mPattern,
                                                std::move(mGradientSpectra), mEvaluationMaps);
}

void SecondOrderCrossCorrelation::initPatternEdm() { evaluatePatterns(); }

void SecondOrderCrossCorrelation::setOffGridDof(std::array<double, 3> const& t, std::array<double, 3> const& w,
                                                arma::Col<double> const& q) {
    // Must precede the evaluation, which reads mDensity; otherwise the spectra would belong to the
    // previous pose.
    moveStructure(t, w, q);
    evaluatePatterns();
}

void SecondOrderCrossCorrelation::execute() {
    // Must come first: the loop below reuses the target's spectrum from the engine instead of
    // transforming the target again.
    correlateValue(mGradientSpectra.get());
    for (std::size_t r = 0; r < mNumDofs; ++r) {
        if (mGradientSpectra)
            mEngine.correlate(mEngine.getFirstSpectrum(), mGradientSpectra->getGradient(r), mGradientCcfs[r].data());
        else
            std::fill(mGradientCcfs[r].begin(), mGradientCcfs[r].end(), 0.0);
    }
}

void SecondOrderCrossCorrelation::execute(cInfo& info) {
    logExecution(info);
    execute();
}

double SecondOrderCrossCorrelation::getMaximumGradient(arma::Col<double>& g) const {
    // findPeak replaces its peak only on a strictly greater value, so for 1, 3, 3 it returns index
    // 1.
    const softmax::Peak peak = softmax::findPeak(mCcf.data(), mCcf.size());
    for (std::size_t r = 0; r < mNumDofs; ++r) g(r) = mGradientCcfs[r][peak.index];
    return peak.value;
}

double SecondOrderCrossCorrelation::getSoftMaximumGradient(arma::Col<double>& g, double beta) const {
    std::vector<double const*> gradients(mNumDofs);
    for (std::size_t r = 0; r < mNumDofs; ++r) gradients[r] = mGradientCcfs[r].data();
    // The empty pair list and null Hessian skip the second-order sums; g is resized there. Two
    // points of value 1 with gradients 0 and 4 at beta 2 weigh equally, giving g = 2 and 1 +
    // ln(2)/2, about 1.35.
    return softmax::softMaximumDerivatives(mCcf.data(), mCcf.size(), gradients, {}, beta, g, nullptr);
}

void SecondOrderCrossCorrelation::addDerivatives(ZarvineFlexibleFitConformation& record, std::size_t v) const {
    record.mGradient.set_size(mNumDofs);
    for (std::size_t r = 0; r < mNumDofs; ++r) record.mGradient(r) = mGradientCcfs[r][v];
    // The same matrix for every v; only the gradient depends on the point.
    record.mHessian = mConstantHessian;
}

std::vector<ZarvineFlexibleFitConformation> SecondOrderCrossCorrelation::getAllConformations() const {
    return allRecords<ZarvineFlexibleFitConformation>(
        [this](ZarvineFlexibleFitConformation& record, std::size_t v) { addDerivatives(record, v); });
}

std::vector<ZarvineFlexibleFitConformation> SecondOrderCrossCorrelation::getAllConformations(
    unsigned long count) const {
    return bestRecords<ZarvineFlexibleFitConformation>(
        count, [this](ZarvineFlexibleFitConformation& record, std::size_t v) { addDerivatives(record, v); });
}

void SecondOrderCrossCorrelation::addConformations(LimitedSizeSet<ZarvineFlexibleFitConformation>& set, double alpha,
                                                   double beta, double gamma) const {
    harvest(set, alpha, beta, gamma,
            [this](ZarvineFlexibleFitConformation& record, std::size_t v) { addDerivatives(record, v); });
}
