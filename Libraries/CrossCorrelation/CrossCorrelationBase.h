#ifndef VARNELO_CROSSCORRELATION_CROSSCORRELATIONBASE_H
#define VARNELO_CROSSCORRELATION_CROSSCORRELATIONBASE_H

#include <armadillo>
#include <array>
#include <cstddef>
#include <memory>
#include <utility>
#include <vector>

#include "CrossCorrelation/CandidateHarvest.h"
#include "CrossCorrelation/ElectronDensity.h"
#include "CrossCorrelation/LimitedSizeSet.h"
#include "FFTWrapper/RealCorssCorelationEngine.h"
#include "Math/cGrid.h"
#include "Math/cVector3.h"

class NormalModeEngine;
class PatternSpectra;
class cInfo;

// What the correlations of the first, second and third order share: the
// target map, the simulated density of the structure with its value map, the
// correlation of the two for every grid translation at once by FFT, the
// off-grid displacement of the structure, the maximum and soft maximum of the
// correlation, and the making of candidate records.
//
// Terms: N grid points, point v at flat index (i*ny + j)*nz + k; n normal
// modes and M = 6 + n degrees of freedom (translation x, y, z, infinitesimal
// rotation about x, y, z through the rotation centre, one amplitude per
// mode).  Output point v is the correlation
//
//   ccf[v] = 1/(2 pi)^3 * sum_x target(x) * pattern((x + t) mod grid),  t = (i, j, k),
//
// the score of the structure moved by the translation that the record of v
// reports (FlexibleFitConformation::getTau).
//
// Threads: construction and destruction make and destroy FFT plans, so they
// run on the main thread only, never while another thread plans; everything
// else runs on one thread at a time per object (a worker on its own object)
// without locks.  The grid and the modes are shared read-only.
class CrossCorrelationBase {
public:
    CrossCorrelationBase(CrossCorrelationBase const&) = delete;
    CrossCorrelationBase& operator=(CrossCorrelationBase const&) = delete;

    // The density model of the structure; the driver evaluates it to write
    // the simulated density map.
    ElectronDensity const& getDensity() const { return mDensity; }
    // How many threads the evaluations of the structure's maps share, the
    // patterns among them (ElectronDensity::setEvaluationThreads).
    void setPatternThreads(unsigned int n) { mDensity.setEvaluationThreads(n); }
    std::size_t getNumDofs() const { return mNumDofs; }
    // The value map of the structure at the current displacement.
    std::vector<double> const& getPattern() const { return mPattern; }
    // The correlation of the latest execution.
    std::vector<double> const& getCcf() const { return mCcf; }

    double getMaximum() const;
    // The soft maximum of the correlation with sharpness beta (SoftMaximum.h).
    double getSoftMaximum(double beta) const;

    // Moves the centre of the rotations of the density model; the maps
    // follow at their next evaluation.
    void setRotationCenter(cVector3 const& centre);

    // The score a translation must exceed to become a candidate;
    // ElectronDensity::EPSILON until set.  A score is linear in the target's
    // values, so the caller sets a bar in the unit of the map it correlates.
    void setCandidateThreshold(double threshold) { mCandidateThreshold = threshold; }
    double getCandidateThreshold() const { return mCandidateThreshold; }

protected:
    // target: N values on grid, owned by the caller, who may rewrite them
    // between executions and keeps them alive; it must have the FFTW
    // alignment of a std::vector's data.  positions are read only here.
    CrossCorrelationBase(double* target, std::shared_ptr<cGrid const> grid,
                         std::vector<std::array<double, 3>> const& positions, double sigma,
                         std::shared_ptr<NormalModeEngine const> modes);
    ~CrossCorrelationBase();

    // Moves the density model to the displacement (t, w, q) and keeps it; q
    // must hold n amplitudes (Armadillo's size error otherwise, before any
    // change).
    void moveStructure(std::array<double, 3> const& t, std::array<double, 3> const& w, arma::Col<double> const& q);
    bool isDisplacedBy(std::array<double, 3> const& t, std::array<double, 3> const& w,
                       arma::Col<double> const& q) const;
    // The value correlation: the target is transformed on every call.  The
    // value map's spectrum is that of patterns when given (evaluated with
    // the current value map, and shared by the objects on one structure);
    // otherwise the engine's own, transformed again when the value map is
    // marked as changed, which clears the mark.  Afterwards the engine's
    // first spectrum is the target's.
    void correlateValue(PatternSpectra const* patterns);
    static void logExecution(cInfo& info);

    // The record of point v: its score, indices, the displacement and the
    // angles; complete(record, v) adds what the order delivers.
    template <typename Record, typename Complete>
    Record makeRecord(std::size_t v, double alpha, double beta, double gamma, Complete& complete) const;
    // Every point in flat-index order, without threshold or angles.
    template <typename Record, typename Complete>
    std::vector<Record> allRecords(Complete complete) const;
    // The candidates of the correlation offered to set (CandidateHarvest.h),
    // above the candidate threshold.
    template <typename Record, typename Complete>
    void harvest(LimitedSizeSet<Record>& set, double alpha, double beta, double gamma, Complete complete) const;
    // The best candidates, at most count, best first.
    template <typename Record, typename Complete>
    std::vector<Record> bestRecords(unsigned long count, Complete complete) const;

    double* mTarget;
    std::shared_ptr<cGrid const> mGrid;
    std::shared_ptr<NormalModeEngine const> mNormalModes;
    std::size_t mNumDofs;
    ElectronDensity mDensity;
    // N values each, allocated once: the engine's plans hold their addresses.
    std::vector<double> mPattern;
    std::vector<double> mCcf;
    // First input the target, second the value map, output the correlation.
    // Its first spectrum serves every correlation of an execution, its second
    // holds the value map's spectrum and its product buffer is the object's
    // one scratch spectrum.  Mutable: correlations computed on demand by
    // the const queries of the third order use that scratch too.
    mutable dft::RealCorssCorelationEngine mEngine;
    std::array<double, 3> mTranslation;
    std::array<double, 3> mRotation;
    arma::Col<double> mAmplitudes;
    // The value map changed since the last execution that transformed it
    // (for the objects without pattern spectra).
    bool mPatternChanged;
    double mCandidateThreshold;
};

template <typename Record, typename Complete>
Record CrossCorrelationBase::makeRecord(std::size_t v, double alpha, double beta, double gamma,
                                        Complete& complete) const {
    const auto index = mGrid->mFlatIndex2Index[v];
    Record record(mCcf[v], static_cast<int>(std::get<0>(index)), static_cast<int>(std::get<1>(index)),
                  static_cast<int>(std::get<2>(index)), mAmplitudes, mGrid);
    record.setRotation(alpha, beta, gamma);
    complete(record, v);
    record.setOffGridDof(mTranslation, mRotation, mAmplitudes);
    return record;
}

template <typename Record, typename Complete>
std::vector<Record> CrossCorrelationBase::allRecords(Complete complete) const {
    std::vector<Record> records;
    records.reserve(mCcf.size());
    for (std::size_t v = 0; v < mCcf.size(); ++v) records.push_back(makeRecord<Record>(v, 0.0, 0.0, 0.0, complete));
    return records;
}

template <typename Record, typename Complete>
void CrossCorrelationBase::harvest(LimitedSizeSet<Record>& set, double alpha, double beta, double gamma,
                                   Complete complete) const {
    harvestCandidates(mCcf, mCandidateThreshold, set,
                      [&](std::size_t v) { return makeRecord<Record>(v, alpha, beta, gamma, complete); });
}

template <typename Record, typename Complete>
std::vector<Record> CrossCorrelationBase::bestRecords(unsigned long count, Complete complete) const {
    LimitedSizeSet<Record> set(count);
    harvest(set, 0.0, 0.0, 0.0, complete);
    return set.toStdVector();
}

#endif
