#ifndef VARNELO_APPLICATION_KORDIZARVINE_H
#define VARNELO_APPLICATION_KORDIZARVINE_H

#include <armadillo>
#include <array>
#include <atomic>
#include <exception>
#include <limits>
#include <memory>
#include <mutex>
#include <vector>

#include "Application/Kordi.h"
#include "CrossCorrelation/FlexibleFitConformation.h"
#include "CrossCorrelation/LimitedSizeSet.h"

class CrossCorrelationOracle;
class ThirdOrderCrossCorrelation;

// The search driver of the program: one third-order cross-correlation per
// worker slot correlates the slot's rotated map with the structure's density
// and its derivative maps, so that every good translation becomes a record
// with the gradient and Hessian of its score; each slot keeps its best
// records in its own bounded set.  After the scan the sets are merged into
// one best-first list of solutions, which clustering may thin out and the
// refinement improves by one trust-region step on each record's quadratic
// model.  With "multistep" each slot holds a cross-correlation objective
// instead, and before a rotation is correlated the structure is moved off
// the grid by a trust-region minimisation of its negated soft maximum.
//
// Memory: the derivative patterns of the structure are evaluated once, by
// whichever worker of the initialisation stage comes first, on slot 0's
// object, and every other slot shares them (ThirdOrderCrossCorrelation.h);
// a 128^3 correlation grid with no modes takes about 0.57 GiB for slot 0
// and 0.13 GiB for each further slot.  The multistep objectives move their
// structure per rotation, so each slot evaluates patterns of its own.
class KordiZarvine : public Kordi {
public:
    KordiZarvine(int argc, char** argv, int width);
    ~KordiZarvine() override;

    void initThreaded() override;
    // min(number of solutions, solution capacity).
    unsigned long getNSolutions() const override;
    // min(nclusters, number of solutions).
    unsigned long getNClusteres() const override;
    // threaded: one correlation object (or objective) per slot on the slot's
    // padded map buffer, which must be in place; otherwise one object on the
    // padded map with its patterns evaluated at once.  Main thread only: the
    // FFT plans are made here.
    void initCrossCorrelation(bool threaded) override;
    // Centres slot i's object on the map's box and gives it the structure's
    // patterns; slot 0's call also writes "density.map" into the working
    // directory, as a file of the run's result set (a failure ends the run).
    void threadedInitCrossCorrelation(unsigned long i) override;
    // One trust-region step of solution k on its recorded model, within the
    // trust region of initThreadedRefineTopConformations; a model that is
    // not concave is counted.
    void refineTopConformation(unsigned long i, unsigned long k) override;
    void clusterSolutions() override;
    void computeCrossCorrelation() override;
    void threadedComputeCrossCorrelation(unsigned long i) override;
    // Offers the translations of slot i's latest correlation to slot i's set,
    // except those scoring below the admission floor, which the call raises
    // to the set's worst score once the set is full.
    void threadedGetTopConformationsOpt(unsigned long i) override;
    // Releases the correlation objects (main thread) and merges the slots'
    // sets into the solutions.
    void mergeConformationOpt() override;

    // Multistep only: moves slot i's third-order correlation to the minimum
    // of its objective for the map now in the slot's buffer, found by a
    // trust-region minimisation in the scaled variables of the trust region
    // of initThreadedRefineTopConformations.
    // std::domain_error when the slot has no objective.
    void initOffGridDof(unsigned long i);

    cVector3 getConformationTau(unsigned long k) const override;
    std::array<double, 3> getConformationAngle(unsigned long k) const override;
    const std::array<double, 3>& getConformationDTau(unsigned long k) const override;
    cMatrix33 getConformationRotation(unsigned long k) const override;
    arma::Col<double> getConformationIRotation(unsigned long k) const override;
    std::shared_ptr<const cGrid> getConformationGrid(unsigned long k) const override;
    arma::Col<double> getConformationEta(unsigned long k) const override;
    double getConformationScore(unsigned long k) const override;
    double getConformationFlexScore(unsigned long k) const override;

protected:
    // The correlation object that slot i harvests (with multistep, that of
    // the slot's objective); std::logic_error when the slot has none.
    ThirdOrderCrossCorrelation& slotCorrelation(unsigned long i) const;

    std::unique_ptr<ThirdOrderCrossCorrelation> m_ccf;
    std::vector<ZarvineFlexibleFitConformation> m_solutions;
    std::vector<std::unique_ptr<ThirdOrderCrossCorrelation>> m_threadedCcf;
    std::vector<std::shared_ptr<CrossCorrelationOracle>> m_local_ccf;
    std::vector<LimitedSizeSet<ZarvineFlexibleFitConformation>> m_threadedTopConformations;

private:
    // Slot i's objective (multistep); std::domain_error when the slot has
    // none.
    const std::shared_ptr<CrossCorrelationOracle>& slotOracle(unsigned long i) const;
    // Evaluates the patterns on slot 0's object once per run, from the first
    // worker that asks; the others wait for it and share the result, or its
    // failure.
    void prepareSharedPatterns(const cVector3& centre);
    // "density.map": the simulated density of the structure at rest, in the
    // map's frame and on its grid (the correlation grid may be smaller than
    // the map's).
    void writeSimulatedDensity();

    // The highest worst score of a full slot set so far.  The merge keeps the
    // best scores of all the sets, as many as one set holds; a full set
    // holds that many at or above its worst score and only ever trades them
    // for better ones, so a point scoring below the floor may enter a slot's
    // set but never the merged solutions: it is not offered, which spares
    // its derivative correlations.  Without it every slot would correlate
    // the derivatives of as many records as the whole run keeps.
    std::atomic<double> m_admissionFloor{-std::numeric_limits<double>::infinity()};
    std::mutex m_patternMutex;
    bool m_patternsReady = false;
    std::exception_ptr m_patternError;
};

#endif
