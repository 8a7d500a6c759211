/*
 * Correlates the target map with the simulated density of the structure and reads the result out
 * as records without derivatives. The density model fills the value map mPattern, execute
 * correlates it, and the three readers hand the base class the empty callback nothingToAdd where a
 * producer could attach extra data to each record. Moving the structure evaluates the map again at
 * once, so a new placement needs setOffGridDof, then execute, before any record is read.
 */
#include "CrossCorrelation/FirstOrderCrossCorrelation.h"

namespace {

// A record of this order carries no derivatives.
void nothingToAdd(NonZarvineFlexibleFitConformation&, std::size_t) {}

}  // namespace

FirstOrderCrossCorrelation::FirstOrderCrossCorrelation(double* target, std::shared_ptr<cGrid const> grid,
                                                       std::vector<std::array<double, 3>> const& positions,
                                                       double sigma, std::shared_ptr<NormalModeEngine const> modes,
                                                       bool evaluate)
    : CrossCorrelationBase(target, std::move(grid), positions, sigma, std::move(modes)) {
    // Without evaluate the value map is not filled here, so initPatternEdm or setOffGridDof has to
    // run before the first execute.
    if (evaluate) initPatternEdm();
}

FirstOrderCrossCorrelation::~FirstOrderCrossCorrelation() = default;

void FirstOrderCrossCorrelation::initPatternEdm() {
    mDensity.eval(mPattern);
    // The value map is transformed again only after a change; without the flag the next execution
    // would reuse the transform of the previous placement.
    mPatternChanged = true;
}

void FirstOrderCrossCorrelation::setOffGridDof(std::array<double, 3> const& t, std::array<double, 3> const& w,
                                               arma::Col<double> const& q) {
    moveStructure(t, w, q);
    initPatternEdm();
}

void FirstOrderCrossCorrelation::execute() { correlateValue(nullptr); }

void FirstOrderCrossCorrelation::execute(cInfo& info) {
    logExecution(info);
    execute();
}

std::vector<NonZarvineFlexibleFitConformation> FirstOrderCrossCorrelation::getAllConformations() const {
    return allRecords<NonZarvineFlexibleFitConformation>(nothingToAdd);
}

std::vector<NonZarvineFlexibleFitConformation> FirstOrderCrossCorrelation::getAllConformations(
    unsigned long count) const {
    return bestRecords<NonZarvineFlexibleFitConformation>(count, nothingToAdd);
}

void FirstOrderCrossCorrelation::addConformations(LimitedSizeSet<NonZarvineFlexibleFitConformation>& set, double alpha,
                                                  double beta, double gamma) const {
    harvest(set, alpha, beta, gamma, nothingToAdd);
}
