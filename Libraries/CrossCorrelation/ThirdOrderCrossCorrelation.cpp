#include "CrossCorrelation/ThirdOrderCrossCorrelation.h"

#include <algorithm>
#include <stdexcept>
#include <string>

#include "CrossCorrelation/SoftMaximum.h"

ThirdOrderCrossCorrelation::ThirdOrderCrossCorrelation(double* target, std::shared_ptr<cGrid const> grid,
                                                       std::vector<std::array<double, 3>> const& positions,
                                                       double sigma, std::shared_ptr<NormalModeEngine const> modes,
                                                       bool evaluate)
    : CrossCorrelationBase(target, std::move(grid), positions, sigma, std::move(modes)),
      mGradientCcfs(mNumDofs, std::vector<double>(mCcf.size(), 0.0)),
      mHessianCcfs(PatternSpectra::pairCount(mNumDofs), std::vector<double>(mCcf.size(), 0.0)) {
    if (evaluate) initPatternEdm();
}

ThirdOrderCrossCorrelation::~ThirdOrderCrossCorrelation() = default;

void ThirdOrderCrossCorrelation::evaluatePatterns() {
    mPatternChanged = true;
    // Spectra that other objects hold stay theirs; a set held alone is
    // overwritten in place instead of being allocated again.
    std::shared_ptr<PatternSpectra> reusable = std::move(mPatterns);
    if (reusable.use_count() > 1) reusable.reset();
    mPatterns = PatternSpectra::evaluate(mDensity, mNumDofs, true, mEngine, mPattern, std::move(reusable),
                                         mEvaluationMaps, mEvaluatedBefore);
    mEvaluatedBefore = true;
}

void ThirdOrderCrossCorrelation::initPatternEdm() { evaluatePatterns(); }

void ThirdOrderCrossCorrelation::setOffGridDof(std::array<double, 3> const& t, std::array<double, 3> const& w,
                                               arma::Col<double> const& q) {
    moveStructure(t, w, q);
    evaluatePatterns();
}

void ThirdOrderCrossCorrelation::setRotationCenter(cVector3 const& centre) {
    mDensity.setRotationCenter(centre);
    mPatternChanged = true;
}

void ThirdOrderCrossCorrelation::adoptPatterns(ThirdOrderCrossCorrelation const& source) {
    if (&source == this) return;
    if (!(*source.mGrid == *mGrid))
        throw std::invalid_argument("ThirdOrderCrossCorrelation::adoptPatterns: the source correlates on another grid");
    if (source.mNumDofs != mNumDofs)
        throw std::invalid_argument("ThirdOrderCrossCorrelation::adoptPatterns: the source has " +
                                    std::to_string(source.mNumDofs) + " degrees of freedom, this object " +
                                    std::to_string(mNumDofs));
    if (!source.mPatterns)
        throw std::logic_error(
            "ThirdOrderCrossCorrelation::adoptPatterns: the source has not evaluated its patterns yet");
    if (!isDisplacedBy(source.mTranslation, source.mRotation, source.mAmplitudes))
        moveStructure(source.mTranslation, source.mRotation, source.mAmplitudes);
    std::copy(source.mPattern.begin(), source.mPattern.end(), mPattern.begin());
    mPatterns = source.mPatterns;
    mPatternChanged = true;
}

bool ThirdOrderCrossCorrelation::sharesPatternsWith(ThirdOrderCrossCorrelation const& other) const {
    return mPatterns && mPatterns == other.mPatterns;
}

void ThirdOrderCrossCorrelation::execute() {
    correlateValue();
    if (!mPatterns) {
        for (auto& output : mGradientCcfs) std::fill(output.begin(), output.end(), 0.0);
        for (auto& output : mHessianCcfs) std::fill(output.begin(), output.end(), 0.0);
        return;
    }
    fftw_complex const* target = mEngine.getFirstSpectrum();
    for (std::size_t r = 0; r < mNumDofs; ++r)
        mEngine.correlate(target, mPatterns->getGradient(r), mGradientCcfs[r].data());
    for (std::size_t r = 0, p = 0; r < mNumDofs; ++r)
        for (std::size_t c = r; c < mNumDofs; ++c, ++p)
            mEngine.correlate(target, mPatterns->getHessian(r, c), mHessianCcfs[p].data());
}

void ThirdOrderCrossCorrelation::execute(cInfo& info) {
    logExecution(info);
    execute();
}

std::vector<double> const& ThirdOrderCrossCorrelation::getHessianCcf(std::size_t r, std::size_t c) const {
    if (r >= mNumDofs || c >= mNumDofs)
        throw std::out_of_range("ThirdOrderCrossCorrelation::getHessianCcf: (" + std::to_string(r) + ", " +
                                std::to_string(c) + ") is not a pair of the " + std::to_string(mNumDofs) +
                                " degrees of freedom");
    return mHessianCcfs[PatternSpectra::pairIndex(r, c, mNumDofs)];
}

void ThirdOrderCrossCorrelation::readDerivatives(std::size_t v, arma::Col<double>& g, arma::Mat<double>& H) const {
    g.set_size(mNumDofs);
    H.set_size(mNumDofs, mNumDofs);
    for (std::size_t r = 0; r < mNumDofs; ++r) g(r) = mGradientCcfs[r][v];
    for (std::size_t r = 0, p = 0; r < mNumDofs; ++r)
        for (std::size_t c = r; c < mNumDofs; ++c, ++p) {
            H(r, c) = mHessianCcfs[p][v];
            H(c, r) = mHessianCcfs[p][v];
        }
}

double ThirdOrderCrossCorrelation::getSoftMaximumGradientAndHessian(arma::Col<double>& g, arma::Mat<double>& H,
                                                                    double beta) const {
    std::vector<double const*> gradients(mNumDofs), hessians(mHessianCcfs.size());
    for (std::size_t r = 0; r < mNumDofs; ++r) gradients[r] = mGradientCcfs[r].data();
    for (std::size_t p = 0; p < hessians.size(); ++p) hessians[p] = mHessianCcfs[p].data();
    return softmax::softMaximumDerivatives(mCcf.data(), mCcf.size(), gradients, hessians, beta, g, &H);
}

std::tuple<arma::Col<double>, arma::Mat<double>> ThirdOrderCrossCorrelation::getGradAndHessian(unsigned long v) const {
    if (v >= mCcf.size())
        throw std::out_of_range("ThirdOrderCrossCorrelation::getGradAndHessian: point " + std::to_string(v) +
                                " is not below the " + std::to_string(mCcf.size()) + " points of the grid");
    arma::Col<double> g;
    arma::Mat<double> H;
    readDerivatives(v, g, H);
    return {g, H};
}

double ThirdOrderCrossCorrelation::getMaximumGradientAndHessian(arma::Col<double>& g, arma::Mat<double>& H) const {
    const softmax::Peak peak = softmax::findPeak(mCcf.data(), mCcf.size());
    readDerivatives(peak.index, g, H);
    return peak.value;
}

std::vector<ZarvineFlexibleFitConformation> ThirdOrderCrossCorrelation::getAllConformations() const {
    return allRecords<ZarvineFlexibleFitConformation>([this](ZarvineFlexibleFitConformation& record, std::size_t v) {
        readDerivatives(v, record.mGradient, record.mHessian);
    });
}

std::vector<ZarvineFlexibleFitConformation> ThirdOrderCrossCorrelation::getAllConformations(unsigned long count) const {
    return bestRecords<ZarvineFlexibleFitConformation>(count,
                                                       [this](ZarvineFlexibleFitConformation& record, std::size_t v) {
                                                           readDerivatives(v, record.mGradient, record.mHessian);
                                                       });
}

void ThirdOrderCrossCorrelation::addConformations(LimitedSizeSet<ZarvineFlexibleFitConformation>& set, double alpha,
                                                  double beta, double gamma) const {
    harvest(set, alpha, beta, gamma, [this](ZarvineFlexibleFitConformation& record, std::size_t v) {
        readDerivatives(v, record.mGradient, record.mHessian);
    });
}
