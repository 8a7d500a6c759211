#ifndef VARNELO_CROSSCORRELATION_FLEXIBLEFITCONFORMATION_H
#define VARNELO_CROSSCORRELATION_FLEXIBLEFITCONFORMATION_H

#include <array>
#include <memory>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include <armadillo>

#include "Math/cGrid.h"
#include "Math/cVector3.h"
#include "Optimization/ScaledTrustRegion.h"

// One candidate placement of the structure in the map: the rotation of the
// scan, the translation as a point of the correlation grid, the correlation
// score there, and the off-grid corrections (translation increment, rotation
// increment, mode amplitudes) with the flexible score they reach.
//
// Records are plain values: millions are built during a scan and thousands
// are copied between the bounded sets, so there are no virtual functions and
// copies and moves are member-wise (the grid is shared, never copied).  The
// moves are declared noexcept, which the linear-algebra library omits on its
// own moves although they neither allocate nor throw for memory a record
// owns; without it std::vector would deep-copy every record, Hessian
// included, whenever it grows.  The off-grid degree-of-freedom order is
// (translation x, y, z, rotation about x, y, z, one amplitude per mode).
class FlexibleFitConformation {
public:
    double mScore = -1.0;          // rigid score at the grid point
    // Flexible score; equal to the rigid score until a trust-region step
    // improves it, so a record that is never refined reports its rigid score.
    double mFlexScore = -1.0;
    int mI = 0, mJ = 0, mK = 0;    // grid indices of the translation
    double mAlpha = 0.0, mBeta = 0.0, mGamma = 0.0;     // Euler angles (rotationXYZ)
    double mDAlpha = 0.0, mDBeta = 0.0, mDGamma = 0.0;  // rotation increments
    arma::Col<double> mEta;                             // mode amplitudes
    std::array<double, 3> mDTau{{0.0, 0.0, 0.0}};       // ddx, ddy, ddz
    std::shared_ptr<const cGrid> mGrid;

    FlexibleFitConformation() = default;
    FlexibleFitConformation(const FlexibleFitConformation&) = default;
    FlexibleFitConformation(FlexibleFitConformation&&) noexcept = default;
    FlexibleFitConformation& operator=(const FlexibleFitConformation&) = default;
    FlexibleFitConformation& operator=(FlexibleFitConformation&&) noexcept = default;
    FlexibleFitConformation(double score, int i, int j, int k, const arma::Col<double>& eta,
                            std::shared_ptr<const cGrid> grid);
    FlexibleFitConformation(double score, int i, int j, int k, const arma::Col<double>& eta,
                            std::shared_ptr<const cGrid> grid, double alpha, double beta, double gamma);

    void setRotation(double alpha, double beta, double gamma) {
        mAlpha = alpha;
        mBeta = beta;
        mGamma = gamma;
    }

    // Sets (does not add) the off-grid translation, rotation increments and
    // amplitudes; passing the record's own mEta is safe.
    void setOffGridDof(const std::array<double, 3>& dTau, const std::array<double, 3>& dAngles,
                       const arma::Col<double>& eta);

    // (N - 1 - index) * cell size per axis, returned in reversed order: x holds
    // the z translation, z the x translation.  Throws std::logic_error for a
    // record without a grid.
    cVector3 getTau() const;

    // Order by rigid score only; equal scores and NaN are neither.
    bool operator<(const FlexibleFitConformation& other) const { return mScore < other.mScore; }
    bool operator>(const FlexibleFitConformation& other) const { return mScore > other.mScore; }

    std::string toString() const;

protected:
    // Maximises the quadratic model mScore + g'x + x'Hx/2 within the radius
    // and adds the step to the off-grid values when the model is concave
    // (H negative definite); otherwise the flexible score falls back to the
    // rigid score.  Returns whether the model was concave.  g must have
    // 6 + modes values and mEta at least the number of modes; a shorter mEta
    // throws the library's index error before the record changes.
    bool takeTrustRegionStep(const arma::Col<double>& g, const arma::Mat<double>& H, double radius);
    // The same step bounded by a scaled trust region instead of a Euclidean
    // radius over the degree-of-freedom vector.
    bool takeTrustRegionStep(const arma::Col<double>& g, const arma::Mat<double>& H, const ScaledTrustRegion& region);

    // The grid, or std::logic_error naming the operation when there is none.
    const cGrid& requireGrid(const char* operation) const;

private:
    // Adds a solved step (flag, step) to the record and sets the flexible
    // score from the model g, H.
    bool applyTrustRegionStep(const arma::Col<double>& g, const arma::Mat<double>& H,
                              const std::pair<bool, arma::Col<double>>& solution);
};

// The record as an indented text block, one field a line, each line flushed.
std::ostream& operator<<(std::ostream& out, const FlexibleFitConformation& conf);

// The record type of the search: it carries the gradient and Hessian of the
// correlation score at its grid point, assigned by the producer right after
// construction, and refines itself on that quadratic model.
class ZarvineFlexibleFitConformation : public FlexibleFitConformation {
public:
    arma::Mat<double> mHessian;   // M x M, M = 6 + modes
    arma::Col<double> mGradient;  // M values

    using FlexibleFitConformation::FlexibleFitConformation;
    ZarvineFlexibleFitConformation() = default;
    ZarvineFlexibleFitConformation(const ZarvineFlexibleFitConformation&) = default;
    ZarvineFlexibleFitConformation(ZarvineFlexibleFitConformation&&) noexcept = default;
    ZarvineFlexibleFitConformation& operator=(const ZarvineFlexibleFitConformation&) = default;
    ZarvineFlexibleFitConformation& operator=(ZarvineFlexibleFitConformation&&) noexcept = default;

    // One trust-region step on the recorded model; false (rigid score kept)
    // when the model is not concave.  Each call adds its step to the values
    // already held.
    bool solveConvexSubProblem(double radius);
    // The step within a scaled trust region: the search bounds it by how far
    // the atoms move (DisplacementMetric), since a Euclidean radius over
    // angstroms, radians and mode amplitudes together bounds nothing real.
    bool solveConvexSubProblem(const ScaledTrustRegion& region);
};

// The record without derivatives: it builds the same quadratic model by
// integrating the target map, shifted to the record's grid point, against raw
// derivative maps of the structure's density.
class NonZarvineFlexibleFitConformation : public FlexibleFitConformation {
public:
    using FlexibleFitConformation::FlexibleFitConformation;

    // The map circularly shifted by (mI, mJ, mK) on the record's grid; values
    // past the grid's point total stay 0.  A map shorter than the grid throws
    // std::length_error.
    std::vector<double> shiftValues(const std::vector<double>& map) const;

    // g[r] = <shifted map, gradientMaps[r]>, H(r, c) = <shifted map,
    // hessianMaps[r*M + c]>, M = gradientMaps.size(); then the trust-region
    // step of ZarvineFlexibleFitConformation on that model.  hessianMaps must
    // hold M*M maps (std::length_error otherwise) and every map the length of
    // the target map.
    bool solveConvexSubProblem(const std::vector<double>& map, const std::vector<std::vector<double>>& gradientMaps,
                               const std::vector<std::vector<double>>& hessianMaps, double radius);
};

#endif
