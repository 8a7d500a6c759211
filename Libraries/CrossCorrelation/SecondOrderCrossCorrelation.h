#ifndef VARNELO_CROSSCORRELATION_SECONDORDERCROSSCORRELATION_H
#define VARNELO_CROSSCORRELATION_SECONDORDERCROSSCORRELATION_H

#include <armadillo>
#include <array>
#include <memory>
#include <vector>

#include "CrossCorrelation/CrossCorrelationBase.h"
#include "CrossCorrelation/FlexibleFitConformation.h"
#include "CrossCorrelation/LimitedSizeSet.h"
#include "CrossCorrelation/PatternSpectra.h"

// The correlation of a target map with the simulated density of the
// structure and with its M first-derivative maps over all grid translations
// (CrossCorrelationBase.h): gradient output r at point v is the derivative of
// the correlation at v with respect to degree of freedom r.  Its records
// carry that gradient and, as Hessian, the constant P I, P the mean of the
// target at construction.
//
// One execution transforms the target once and runs 1 + M inverse
// transforms; the derivative maps are transformed when they are evaluated
// (only their spectra are kept), the value map at the first execution after
// it changed.
//
// Calling order of the objective: construct without evaluation (main
// thread) -> per evaluation: setOffGridDof -> execute ->
// getSoftMaximumGradient -> destroy (main thread).
//
// Memory: besides the first order's, M gradient outputs and M spectra (about
// 2 M N doubles); the evaluation briefly holds M more maps.
class SecondOrderCrossCorrelation : public CrossCorrelationBase {
public:
    // As the first order's constructor; P is taken from the target now.
    SecondOrderCrossCorrelation(double* target, std::shared_ptr<cGrid const> grid,
                                std::vector<std::array<double, 3>> const& positions, double sigma,
                                std::shared_ptr<NormalModeEngine const> modes, bool evaluate);
    ~SecondOrderCrossCorrelation();

    // Evaluates the value and gradient maps of the density model.
    void initPatternEdm();
    // Moves the structure by (t, w, q) and evaluates the maps again.
    void setOffGridDof(std::array<double, 3> const& t, std::array<double, 3> const& w, arma::Col<double> const& q);

    void execute();
    // Logs " Computing the Cross Correlation via FFT ", then executes.
    void execute(cInfo& info);

    // The largest correlation value; g (already of M elements, not resized:
    // Armadillo's index error otherwise) gets the gradient outputs at its
    // point, the lowest flat index among equal values.
    double getMaximumGradient(arma::Col<double>& g) const;
    // The soft maximum with sharpness beta; g := its gradient (M values).
    double getSoftMaximumGradient(arma::Col<double>& g, double beta) const;

    // Records as the third order's, with the gradient outputs at the point
    // and the constant Hessian.
    std::vector<ZarvineFlexibleFitConformation> getAllConformations() const;
    std::vector<ZarvineFlexibleFitConformation> getAllConformations(unsigned long count) const;
    void addConformations(LimitedSizeSet<ZarvineFlexibleFitConformation>& set, double alpha, double beta,
                          double gamma) const;

    // Gradient output r (N values) of the latest execution.
    std::vector<double> const& getGradientCcf(std::size_t r) const { return mGradientCcfs.at(r); }
    arma::Mat<double> const& getConstantHessian() const { return mConstantHessian; }

private:
    void evaluatePatterns();
    void addDerivatives(ZarvineFlexibleFitConformation& record, std::size_t v) const;

    std::vector<std::vector<double>> mGradientCcfs;
    arma::Mat<double> mConstantHessian;
    // Null until the maps are first evaluated: the gradient outputs are then 0.
    std::shared_ptr<PatternSpectra> mGradientSpectra;
    // An object that evaluates its maps again (the moves of the multistep
    // search) keeps them from its second evaluation on, so that the later
    // ones allocate nothing; one evaluated once keeps only the spectra.
    PatternSpectra::EvaluationMaps mEvaluationMaps;
};

#endif
