#ifndef VARNELO_CROSSCORRELATION_FIRSTORDERCROSSCORRELATION_H
#define VARNELO_CROSSCORRELATION_FIRSTORDERCROSSCORRELATION_H

#include <armadillo>
#include <array>
#include <memory>
#include <vector>

#include "CrossCorrelation/CrossCorrelationBase.h"
#include "CrossCorrelation/FlexibleFitConformation.h"
#include "CrossCorrelation/LimitedSizeSet.h"

// The value-only correlation of a target map with the simulated density of
// the structure over all grid translations (CrossCorrelationBase.h): the
// cheap value of the cross-correlation objective, one FFT correlation per
// execution (the target transformed every time, the value map only after
// it changed).
//
// Calling order of the objective: construct without evaluation (main
// thread) -> setRotationCenter -> initPatternEdm (or the first
// setOffGridDof) -> per evaluation: setOffGridDof -> execute ->
// getSoftMaximum -> destroy (main thread).
//
// Memory: the value map, the correlation, the density model and one engine
// (three spectra): about 5 N doubles plus the model.
class FirstOrderCrossCorrelation : public CrossCorrelationBase {
public:
    // target, grid, atom positions (angstroms), sigma, modes: as in
    // CrossCorrelationBase; evaluate: evaluate the value map at once.
    FirstOrderCrossCorrelation(double* target, std::shared_ptr<cGrid const> grid,
                               std::vector<std::array<double, 3>> const& positions, double sigma,
                               std::shared_ptr<NormalModeEngine const> modes, bool evaluate);
    ~FirstOrderCrossCorrelation();

    // Evaluates the value map of the density model and marks it changed.
    void initPatternEdm();
    // Moves the structure by translation t, rotation w and the n amplitudes
    // q, evaluates the value map again and marks it changed.
    void setOffGridDof(std::array<double, 3> const& t, std::array<double, 3> const& w, arma::Col<double> const& q);

    void execute();
    // Logs the section title " Computing the Cross Correlation via FFT ",
    // then executes.
    void execute(cInfo& info);

    // One record per point, in flat-index order, without threshold.
    std::vector<NonZarvineFlexibleFitConformation> getAllConformations() const;
    // The best records among the points above the candidate threshold, at
    // most count, best first.
    std::vector<NonZarvineFlexibleFitConformation> getAllConformations(unsigned long count) const;
    // Offers the points above the candidate threshold to set as records
    // carrying the Euler angles alpha, beta, gamma (CandidateHarvest.h).
    void addConformations(LimitedSizeSet<NonZarvineFlexibleFitConformation>& set, double alpha, double beta,
                          double gamma) const;
};

#endif
