#ifndef VARNELO_CROSSCORRELATION_THIRDORDERCROSSCORRELATION_H
#define VARNELO_CROSSCORRELATION_THIRDORDERCROSSCORRELATION_H

#include <armadillo>
#include <array>
#include <limits>
#include <memory>
#include <tuple>
#include <vector>

#include "CrossCorrelation/CrossCorrelationBase.h"
#include "CrossCorrelation/FlexibleFitConformation.h"
#include "CrossCorrelation/LimitedSizeSet.h"
#include "CrossCorrelation/PatternSpectra.h"

// The correlation of a target map with the simulated density of the
// structure over all grid translations (CrossCorrelationBase.h), with its
// gradient and Hessian with respect to the M degrees of freedom at every
// translation: the correlation is linear in the density, so correlating the
// target with the first- and second-derivative maps of the density
// (ElectronDensity::evalRigidFlexPairs) gives the derivatives of the
// correlation.
// The heart of the search: each worker correlates its rotated map and hands
// the good translations, with gradient and Hessian, to its best-first set.
//
// Inside: an execution transforms the target once and correlates it with
// the value map only, whose spectrum is one of the patterns (below); the
// target's spectrum is kept.  The derivative correlations (M gradients and,
// the Hessian being symmetric, one per unordered pair of degrees of freedom:
// M(M+1)/2) multiply that spectrum with the derivative maps' spectra.  The
// value map's and the derivative maps' spectra (the patterns) are made when
// the maps are evaluated and may be shared read-only by objects on the same
// structure (adoptPatterns), so that the workers of a scan read one copy of
// them.  The derivative correlations are computed only when something reads
// them:
//   - the harvest (addConformations) first runs the set's rule on the scores
//     alone (CandidateHarvest.h: planHarvest) and learns which points end in
//     the set; for a rotation that adds none it correlates nothing more,
//     otherwise it computes the derivative correlations one at a time into
//     one scratch output and reads each at those points only;
//   - every other reader of derivatives (the getters of gradient and Hessian,
//     the soft maximum's derivatives, getAllConformations) computes all
//     M + M(M+1)/2 outputs at its first call after an execution and
//     keeps them (and their memory) for the later reads; the harvest then
//     reads them too.
// The outputs of an execution stay those of its target and maps: new maps
// (setOffGridDof, initPatternEdm, adoptPatterns) first compute the outputs
// still pending, so in the multistep search a harvest that kept no record
// still costs its derivative correlations, at the next move.
//
// Memory with N grid points and spectra of about N/2 complex values
// (128^3 with no modes: M = 6, 16 MiB a map, 16.25 MiB a spectrum):
//   own:     value map, correlation, one scratch output (from the first
//            harvest that keeps a record on an object whose outputs were
//            never computed in full), the engine's spectra of the target
//            and of the product (33 MiB; its third spectrum, allocated but
//            never written, takes no memory), the density model (its
//            per-point table: 16 MiB plus the atoms);
//   patterns: 1 + M + M(M+1)/2 spectra (28, 455 MiB), held once by all the
//            objects that share them;
//   on demand: M + M(M+1)/2 derivative outputs (27, 432 MiB) for an object
//            whose derivatives are read in full (the objective's road);
//   while the maps are evaluated: M + M(M+1)/2 maps (27, 432 MiB), released
//            after an object's first evaluation and kept from its second on
//            (an object moved again and again, as in the multistep search,
//            thus allocates nothing per move).
// The caller's target buffer (16 MiB) comes on top.  Measured with the
// target, on the scan's road of execute and addConformations
// (CorrelationBenchmarks): 0.57 GiB for one slot, the peak of the
// evaluation included (each map is released as its spectrum is made), and
// 0.13 GiB for each further slot sharing the patterns.
//
// Calling sequence of the search driver (the structure at zero off-grid
// displacement for every slot, only the target buffer differing):
//   main thread:  construct one object per worker slot i on that slot's
//                 buffer, the same grid, positions, sigma and modes, without
//                 evaluation (the FFT plans are made here);
//   one worker (or the main thread), for slot 0:
//                 setRotationCenter(c); initPatternEdm();
//   after that (workers joined), for every other slot i, on any one thread
//   per object while slot 0 is idle:
//                 slot[i].setRotationCenter(c); slot[i].adoptPatterns(slot[0]);
//   worker i, per rotation: write the buffer (the multistep search also
//                 calls setOffGridDof, which gives slot i patterns of its own);
//                 execute(); addConformations(set_i, alpha, beta, gamma,
//                 floor) with the run's admission floor;
//   main thread:  destroy the objects, in any order.
// The patterns are then evaluated and transformed once per run, not once per
// slot.  Without worker threads the driver builds one object with the
// patterns evaluated at once and calls execute(cInfo&).  The objective of
// the multistep search calls setOffGridDof -> execute ->
// getSoftMaximumGradientAndHessian.
class ThirdOrderCrossCorrelation : public CrossCorrelationBase {
public:
    // target, grid, atom positions (angstroms), sigma, modes: as in
    // CrossCorrelationBase; evaluate: evaluate the patterns at once.
    ThirdOrderCrossCorrelation(double* target, std::shared_ptr<cGrid const> grid,
                               std::vector<std::array<double, 3>> const& positions, double sigma,
                               std::shared_ptr<NormalModeEngine const> modes, bool evaluate);
    ~ThirdOrderCrossCorrelation();

    // Evaluates the value, gradient and Hessian maps of the density model at
    // the current displacement and keeps their spectra.  Patterns shared with
    // other objects are left to them: this object gets its own.
    void initPatternEdm();
    // Moves the structure by translation t, rotation w and the n amplitudes
    // q, then evaluates the maps again as initPatternEdm does.
    void setOffGridDof(std::array<double, 3> const& t, std::array<double, 3> const& w, arma::Col<double> const& q);

    // Takes the patterns of source, which must have evaluated them (else
    // std::logic_error) on an equal grid with as many degrees of freedom
    // (else std::invalid_argument), for the same structure, sigma and
    // rotation centre: shares its derivative spectra, copies its value map
    // and takes its displacement.  The outputs follow at the next execution.
    // Neither object may be in use by another thread meanwhile.
    void adoptPatterns(ThirdOrderCrossCorrelation const& source);
    bool sharesPatternsWith(ThirdOrderCrossCorrelation const& other) const;

    // Correlates the target with the value map and keeps the target's
    // spectrum for the derivative correlations, which follow on demand.
    void execute();
    // Logs " Computing the Cross Correlation via FFT ", then executes.
    void execute(cInfo& info);

    // The soft maximum S of the correlation with sharpness beta; g := its
    // gradient (M values), H := its Hessian (M x M, symmetric).
    double getSoftMaximumGradientAndHessian(arma::Col<double>& g, arma::Mat<double>& H, double beta) const;
    // Gradient and Hessian outputs at point v (std::out_of_range unless v < N).
    std::tuple<arma::Col<double>, arma::Mat<double>> getGradAndHessian(unsigned long v) const;
    // The largest correlation value; g and H := the derivatives at its point,
    // the lowest flat index among equal values.
    double getMaximumGradientAndHessian(arma::Col<double>& g, arma::Mat<double>& H) const;

    // One record per point, in flat-index order, without threshold.
    std::vector<ZarvineFlexibleFitConformation> getAllConformations() const;
    // The best records among the points above the candidate threshold, at
    // most count, best first.
    std::vector<ZarvineFlexibleFitConformation> getAllConformations(unsigned long count) const;
    // The harvest of the search: offers the points above
    // the candidate threshold to set as records carrying the Euler angles
    // alpha, beta, gamma, the gradient, the Hessian and the displacement
    // (CandidateHarvest.h).  Only the records that end in the set are built,
    // and their derivatives read, so the set ends exactly as if every record
    // offered had been built.  Points scoring below floor are not offered
    // (planHarvest).
    void addConformations(LimitedSizeSet<ZarvineFlexibleFitConformation>& set, double alpha, double beta,
                          double gamma, double floor = -std::numeric_limits<double>::infinity()) const;

    // Derivative outputs of the latest execution (N values each), computed
    // in full at the first read; (r, c) and (c, r) are one output.  The
    // references stay valid for the object's life.  std::out_of_range for
    // an index not below M.
    std::vector<double> const& getGradientCcf(std::size_t r) const;
    std::vector<double> const& getHessianCcf(std::size_t r, std::size_t c) const;

private:
    // What the derivative outputs hold with respect to the latest execution.
    enum class Derivatives {
        Zero,     // all zero: no execution yet, or one before any evaluation
        Pending,  // still to be correlated (target spectrum and patterns kept)
        Current   // computed
    };

    void evaluatePatterns();
    // Computes the pending outputs before the patterns they stand for are
    // replaced.
    void settleDerivatives();
    // The derivative outputs of the latest execution, in full.
    void ensureDerivatives() const;
    void readDerivatives(std::size_t v, arma::Col<double>& g, arma::Mat<double>& H) const;
    // records[k].mGradient and mHessian (sized) := the derivatives at points[k].
    void gatherDerivatives(std::vector<std::size_t> const& points,
                           std::vector<ZarvineFlexibleFitConformation>& records) const;
    // Derivative correlation k of the current target spectrum into out:
    // gradient k for k < M, then the pairs in PatternSpectra::pairIndex order.
    void correlateDerivative(std::size_t k, double* out) const;

    // M gradient outputs, then one per unordered pair; empty until first
    // needed in full.
    mutable std::vector<std::vector<double>> mDerivativeCcfs;
    mutable Derivatives mDerivatives = Derivatives::Zero;
    // The harvest's one derivative correlation at a time; empty until needed.
    mutable std::vector<double> mScratch;
    // Null until the maps are first evaluated (the derivative outputs are then 0).
    std::shared_ptr<PatternSpectra> mPatterns;
    // An object that evaluates its maps again (the moves of the multistep
    // search) keeps them from its second evaluation on, so that the later
    // ones allocate nothing; one evaluated once keeps only the spectra.
    PatternSpectra::EvaluationMaps mEvaluationMaps;
};

#endif
