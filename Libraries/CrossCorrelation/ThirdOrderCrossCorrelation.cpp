/*
 * Correlates a target map with a structure's density map and delivers the correlation's gradient
 * and Hessian, putting off the derivative part until it is read. Evaluating or adopting patterns
 * sets mPatterns; execute then correlates the value map and marks the derivatives pending. Readers
 * go through ensureDerivatives, while the harvest may correlate into a scratch map instead.
 * mDerivatives records which stage the outputs have reached. Since pending outputs need the
 * spectra they were executed with, settleDerivatives runs before mPatterns is replaced.
 */
#include "CrossCorrelation/ThirdOrderCrossCorrelation.h"

#include <algorithm>
#include <stdexcept>
#include <string>

#include "CrossCorrelation/CandidateHarvest.h"
#include "CrossCorrelation/SoftMaximum.h"

ThirdOrderCrossCorrelation::ThirdOrderCrossCorrelation(double* target, std::shared_ptr<cGrid const> grid,
                                                       std::vector<std::array<double, 3>> const& positions,
                                                       double sigma, std::shared_ptr<NormalModeEngine const> modes,
                                                       bool evaluate)
    : CrossCorrelationBase(target, std::move(grid), positions, sigma, std::move(modes)) {
    if (evaluate) initPatternEdm();
}

ThirdOrderCrossCorrelation::~ThirdOrderCrossCorrelation() = default;

// Acts on Pending alone: in the Zero state nothing waits for the old spectra, so an evaluation
// before the first execute does not allocate the M + M(M+1)/2 outputs.
void ThirdOrderCrossCorrelation::settleDerivatives() {
    if (mDerivatives == Derivatives::Pending) ensureDerivatives();
}

void ThirdOrderCrossCorrelation::evaluatePatterns() {
    // Must come before mPatterns is moved from, because correlateDerivative reads the old spectra
    // through it.
    settleDerivatives();
    // Spectra that other objects hold stay theirs; a set held alone is
    // overwritten in place instead of being allocated again.
    std::shared_ptr<PatternSpectra> reusable = std::move(mPatterns);
    // mPatterns is empty after the move, so a count of 1 means that reusable is the sole owner; a
    // higher count means that an object linked through adoptPatterns still holds the set.
    if (reusable.use_count() > 1) reusable.reset();
    mPatterns = PatternSpectra::evaluate(mDensity, mNumDofs, true, mEngine, mPattern, std::move(reusable),
                                         mEvaluationMaps);
}

void ThirdOrderCrossCorrelation::initPatternEdm() { evaluatePatterns(); }

void ThirdOrderCrossCorrelation::setOffGridDof(std::array<double, 3> const& t, std::array<double, 3> const& w,
                                               arma::Col<double> const& q) {
    moveStructure(t, w, q);
    evaluatePatterns();
}

void ThirdOrderCrossCorrelation::adoptPatterns(ThirdOrderCrossCorrelation const& source) {
    if (&source == this) return;
    // The checks stand before the first change, so a refused source leaves this object as it was.
    // Equal grids also make the two value maps equally long, which the copy below relies on.
    if (!(*source.mGrid == *mGrid))
        throw std::invalid_argument("ThirdOrderCrossCorrelation::adoptPatterns: the source correlates on another grid");
    if (source.mNumDofs != mNumDofs)
        throw std::invalid_argument("ThirdOrderCrossCorrelation::adoptPatterns: the source has " +
                                    std::to_string(source.mNumDofs) + " degrees of freedom, this object " +
                                    std::to_string(mNumDofs));
    if (!source.mPatterns)
        throw std::logic_error(
            "ThirdOrderCrossCorrelation::adoptPatterns: the source has not evaluated its patterns yet");
    // Outputs still pending here belong to the patterns about to be dropped, so they are computed
    // while those are still held.
    settleDerivatives();
    if (!isDisplacedBy(source.mTranslation, source.mRotation, source.mAmplitudes))
        moveStructure(source.mTranslation, source.mRotation, source.mAmplitudes);
    std::copy(source.mPattern.begin(), source.mPattern.end(), mPattern.begin());
    // Sharing raises the use count, so while both objects hold the set, a later evaluatePatterns
    // on either one builds a separate set instead of overwriting this one.
    mPatterns = source.mPatterns;
}

bool ThirdOrderCrossCorrelation::sharesPatternsWith(ThirdOrderCrossCorrelation const& other) const {
    return mPatterns && mPatterns == other.mPatterns;
}

void ThirdOrderCrossCorrelation::execute() {
    correlateValue(mPatterns.get());
    // Derivative outputs of an earlier execution go stale here without being recomputed. With no
    // patterns there is nothing to correlate, and the derivatives count as zero.
    mDerivatives = mPatterns ? Derivatives::Pending : Derivatives::Zero;
}

void ThirdOrderCrossCorrelation::execute(cInfo& info) {
    logExecution(info);
    execute();
}

void ThirdOrderCrossCorrelation::correlateDerivative(std::size_t k, double* out) const {
    // With M = 6, k = 0..5 are the gradients, k = 6 is pair 0 and k = 26 is pair 20, the last one.
    fftw_complex const* pattern =
        k < mNumDofs ? mPatterns->getGradient(k) : mPatterns->getHessianPair(k - mNumDofs);
    mEngine.correlate(mEngine.getFirstSpectrum(), pattern, out);
}

void ThirdOrderCrossCorrelation::ensureDerivatives() const {
    if (mDerivatives == Derivatives::Current) return;
    if (mDerivativeCcfs.empty())
        mDerivativeCcfs.assign(mNumDofs + PatternSpectra::pairCount(mNumDofs),
                               std::vector<double>(mCcf.size(), 0.0));
    for (std::size_t k = 0; k < mDerivativeCcfs.size(); ++k) {
        // In the Zero state mPatterns may be null, and correlateDerivative dereferences it, so the
        // outputs are filled with zeros instead.
        if (mDerivatives == Derivatives::Pending)
            correlateDerivative(k, mDerivativeCcfs[k].data());
        else
            std::fill(mDerivativeCcfs[k].begin(), mDerivativeCcfs[k].end(), 0.0);
    }
    // Set only after the loop, so that an exception halfway leaves the old state and the next read
    // computes the outputs again.
    mDerivatives = Derivatives::Current;
}

std::vector<double> const& ThirdOrderCrossCorrelation::getGradientCcf(std::size_t r) const {
    if (r >= mNumDofs)
        throw std::out_of_range("ThirdOrderCrossCorrelation::getGradientCcf: " + std::to_string(r) +
                                " is not one of the " + std::to_string(mNumDofs) + " degrees of freedom");
    ensureDerivatives();
    return mDerivativeCcfs[r];
}

std::vector<double> const& ThirdOrderCrossCorrelation::getHessianCcf(std::size_t r, std::size_t c) const {
    if (r >= mNumDofs || c >= mNumDofs)
        throw std::out_of_range("ThirdOrderCrossCorrelation::getHessianCcf: (" + std::to_string(r) + ", " +
                                std::to_string(c) + ") is not a pair of the " + std::to_string(mNumDofs) +
                                " degrees of freedom");
    ensureDerivatives();
    return mDerivativeCcfs[mNumDofs + PatternSpectra::pairIndex(r, c, mNumDofs)];
}

// The index v is not checked here; getGradAndHessian, which takes it from its caller, checks it
// first.
void ThirdOrderCrossCorrelation::readDerivatives(std::size_t v, arma::Col<double>& g, arma::Mat<double>& H) const {
    ensureDerivatives();
    g.set_size(mNumDofs);
    H.set_size(mNumDofs, mNumDofs);
    for (std::size_t r = 0; r < mNumDofs; ++r) g(r) = mDerivativeCcfs[r][v];
    // k runs on across the rows: for M = 6, row 0 takes k = 6..11 and row 1, starting at c = 1,
    // takes k = 12..16. This must match the order in which correlateDerivative numbers the pairs.
    for (std::size_t r = 0, k = mNumDofs; r < mNumDofs; ++r)
        for (std::size_t c = r; c < mNumDofs; ++c, ++k) {
            H(r, c) = mDerivativeCcfs[k][v];
            H(c, r) = mDerivativeCcfs[k][v];
        }
}

void ThirdOrderCrossCorrelation::gatherDerivatives(std::vector<std::size_t> const& points,
                                                   std::vector<ZarvineFlexibleFitConformation>& records) const {
    // Outputs that are computed, or allocated to be, serve the harvest; an
    // object that has never needed them correlates into the scratch instead.
    const bool oneAtATime = mDerivatives == Derivatives::Pending && mDerivativeCcfs.empty();
    if (oneAtATime)
        mScratch.resize(mCcf.size());
    else
        ensureDerivatives();
    // With oneAtATime each call overwrites the same scratch, so a returned pointer is good only
    // until the next call. That is why the outputs form the outer loops and the points the inner
    // ones. mDerivatives stays Pending on this road, because no output is kept.
    auto output = [&](std::size_t k) -> double const* {
        if (!oneAtATime) return mDerivativeCcfs[k].data();
        correlateDerivative(k, mScratch.data());
        return mScratch.data();
    };
    for (std::size_t r = 0; r < mNumDofs; ++r) {
        double const* values = output(r);
        for (std::size_t i = 0; i < points.size(); ++i) records[i].mGradient(r) = values[points[i]];
    }
    for (std::size_t r = 0, k = mNumDofs; r < mNumDofs; ++r)
        for (std::size_t c = r; c < mNumDofs; ++c, ++k) {
            double const* values = output(k);
            for (std::size_t i = 0; i < points.size(); ++i) {
                records[i].mHessian(r, c) = values[points[i]];
                records[i].mHessian(c, r) = values[points[i]];
            }
        }
}

double ThirdOrderCrossCorrelation::getSoftMaximumGradientAndHessian(arma::Col<double>& g, arma::Mat<double>& H,
                                                                    double beta) const {
    // Has to run before the sizes are taken: mDerivativeCcfs may be empty until then, and its size
    // minus mNumDofs would wrap around.
    ensureDerivatives();
    std::vector<double const*> gradients(mNumDofs), hessians(mDerivativeCcfs.size() - mNumDofs);
    for (std::size_t r = 0; r < mNumDofs; ++r) gradients[r] = mDerivativeCcfs[r].data();
    for (std::size_t p = 0; p < hessians.size(); ++p) hessians[p] = mDerivativeCcfs[mNumDofs + p].data();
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
        // The first record triggers the full computation; for the later ones ensureDerivatives
        // returns at once.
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
                                                  double beta, double gamma, double floor) const {
    const HarvestPlan plan = planHarvest(mCcf, mCandidateThreshold, set, floor);
    std::vector<ZarvineFlexibleFitConformation> records;
    records.reserve(plan.entering.size());
    // gatherDerivatives writes single elements, so the gradient and Hessian get their sizes here
    // and their values later.
    auto shape = [this](ZarvineFlexibleFitConformation& record, std::size_t) {
        record.mGradient.set_size(mNumDofs);
        record.mHessian.set_size(mNumDofs, mNumDofs);
    };
    for (std::size_t v : plan.entering)
        records.push_back(makeRecord<ZarvineFlexibleFitConformation>(v, alpha, beta, gamma, shape));
    // records follows the order of plan.entering, which lets gatherDerivatives match records and
    // points by index. With nothing entering, no derivative correlation is run.
    if (!records.empty()) gatherDerivatives(plan.entering, records);
    applyHarvest(set, plan, records);
}
