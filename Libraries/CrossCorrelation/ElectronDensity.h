#ifndef VARNELO_CROSSCORRELATION_ELECTRONDENSITY_H
#define VARNELO_CROSSCORRELATION_ELECTRONDENSITY_H

#include <algorithm>
#include <armadillo>
#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "Math/cBBox.h"
#include "Math/cGrid.h"
#include "Math/cVector3.h"

class NormalModeEngine;

// Simulated electron density of a structure on a grid: one isotropic
// Gaussian of width sigma per atom, cut off where it falls to a threshold and
// normalised so that each atom's weights over the points it reaches add up
// to one.  The density also comes with its exact first and second
// derivatives with respect to the off-grid degrees of freedom (translation,
// infinitesimal rotation about the rotation centre, one amplitude per normal
// mode; M = 6 + modes of them), the per-atom norms held constant.
//
// The model is linear in the degrees of freedom: atom a moves by d_a = D_a v,
// D_a = [getRigidDofMatrix(p_a, centre) | the atom's mode block].
//
// Each worker thread owns its object: the evaluations are const and write
// only their outputs; setOffGridDof and setRotationCenter must not run while
// the object is evaluated.
class ElectronDensity {
public:
    // Density threshold of every model (it fixes the Gaussian cut-off), and
    // the score a translation must exceed to become a candidate in a map
    // whose largest absolute value is 1 (the search scales the bar with its
    // map: CrossCorrelationBase::setCandidateThreshold).
    static const double EPSILON;

    // The positions are copied; the initial displacement of every atom is its
    // mode block times q, the rotation centre the mean of the positions.
    // Throws std::invalid_argument when sigma and the threshold give no
    // cut-off radius (see cutoffRadius), and Armadillo's size error when q
    // does not have one entry per mode.
    ElectronDensity(std::array<double, 3> const* positions, double sigma, unsigned long n,
                    std::shared_ptr<const cGrid> grid, NormalModeEngine const& modes,
                    arma::Col<double> const& q, double threshold);

    // The outputs must be presized: values to the grid's point total,
    // gradients to M maps, hessians to M*M maps (pair (r, c) at r*M + c), each
    // map to the point total.  A wrong size throws std::length_error before
    // anything is written.
    void eval(std::vector<double>& values) const;
    void evalRigidFlex(std::vector<double>& values, std::vector<std::vector<double>>& gradients) const;
    void evalRigidFlex(std::vector<double>& values, std::vector<std::vector<double>>& gradients,
                       std::vector<std::vector<double>>& hessians) const;
    // The same maps, but the Hessian only once per unordered pair (the maps
    // are symmetric): hessianPairs holds M(M+1)/2 maps in the order (0,0),
    // (0,1), .., (0,M-1), (1,1), .., (M-1,M-1), each equal to the full form's
    // map (r, c).  Sizes are checked as above (hessianPairs instead of
    // hessians).
    void evalRigidFlexPairs(std::vector<double>& values, std::vector<std::vector<double>>& gradients,
                            std::vector<std::vector<double>>& hessianPairs) const;
    // How many threads the evaluations above share (1, the default, runs on
    // the caller's thread alone).  Each grid point is summed in the same
    // order whatever the count, so the maps are the same to the last bit.
    // For an evaluation that the other workers wait for; 0 counts as 1.
    void setEvaluationThreads(unsigned int n) { mEvaluationThreads = n == 0 ? 1 : n; }
    unsigned int getEvaluationThreads() const { return mEvaluationThreads; }
    // u = -(1/sigma^2) D_a^T (y_a - point): the gradient of the Gaussian
    // exponent of atom a at the point with respect to the degrees of freedom.
    arma::Col<double> evalRigidFlexGradYFunction(int atom, std::array<double, 3> const& point) const;

    // Sets (does not add) every atom's displacement to t + w x (p - c) plus
    // its mode block times q, and rebuilds the voxel lists.  A q of the wrong
    // length throws Armadillo's size error and leaves the object unchanged.
    void setOffGridDof(std::array<double, 3> const& t, std::array<double, 3> const& w,
                       arma::Col<double> const& q);
    // Moves the centre of the rotations; displacements and voxel lists follow
    // at the next setOffGridDof.
    void setRotationCenter(std::array<double, 3> const& c);
    void setRotationCenter(cVector3 const& c);
    void initAtomContributionMap();

    // sqrt(-2 sigma^2 ln(threshold / A)), A = (2 pi sigma)^(-3/2): the
    // distance at which the Gaussian falls to the threshold.  Not a positive
    // finite number when the threshold is at or above the peak A, or not
    // positive; NaN for a sigma that is not positive.
    static double cutoffRadius(double sigma, double threshold);
    // Whether sigma is a positive finite width whose cut-off radius for the
    // threshold is a positive finite number (Gaussians wider than about
    // 73.87 Angstrom stay below the threshold 1e-4 everywhere).
    static bool hasCutoffRadius(double sigma, double threshold);
    // The smallest sigma whose cut-off radius for the threshold reaches the
    // distance (the radius grows with sigma up to its largest value, some
    // 54.9 Angstrom at 1e-4, and falls beyond); +infinity when no sigma
    // reaches that far.  An atom never lies farther than half a cell
    // diagonal from its nearest grid point, so a sigma below the value for
    // that distance can leave an atom with no grid point above the
    // threshold: its Gaussian underflows on the grid.
    static double smallestSigmaReaching(double distance, double threshold);

    // The box around the points grown by factor * the cut-off radius on
    // every side.  Throws std::invalid_argument when sigma and the threshold
    // give no cut-off radius, or when there is no point.
    template <typename tPoint>
    static cBBox getBoundingBox(std::vector<tPoint> const& points, double sigma, double threshold,
                                double factor);
    // The points are the consecutive (x, y, z) triples of the column; a
    // trailing incomplete triple is ignored.
    static cBBox getBoundingBox(arma::Col<double> const& coordinates, double sigma, double threshold,
                                double factor);

    // Map operations of the search, which turns the target map rather than
    // the structure; they use no object state and are reentrant.
    //
    // Zero padding: point (i, j, k) of the small grid goes to point (i, j, k)
    // of the large grid, so the map sits in the low corner of the large grid
    // and every other value is 0.  A small grid with more points than the
    // large one on some axis is refused with std::invalid_argument before
    // anything is written.
    //
    // values holds the small grid's point total and out the large grid's (the
    // pointers cannot be checked); out is cleared whole, then the map is
    // copied in.
    static void zeroPadd(double const* values, cGrid const& smallGrid, cGrid const& largeGrid, double* out);
    // out is resized to the large grid's point total and holds nothing but
    // the padded map, whatever it held before.  values of another length than
    // the small grid's point total are refused with std::length_error, out
    // untouched.
    static void zeroPadd(std::vector<double> const& values, cGrid const& smallGrid, cGrid const& largeGrid,
                         std::vector<double>& out);
    // out (the padded grid's point total) := the map r turned about the
    // centre c of its grid's box, r(x) = map(c + R (x - c)) with
    // R = rotationXYZ(angles), interpolated trilinearly (0 where c + R (x - c)
    // is not strictly inside the box); then fccf::filterValues(r, level), so
    // the filter sees the statistics of the turned map (what turned out of
    // the box counts as 0); then zero padded.  Refusals (the padding's, and
    // the interpolation's std::length_error for a map whose length is not
    // the grid's point total) leave out untouched.  The search keeps a
    // MapRotation per worker instead, which does the same without finding
    // the map's non-zero box again for every rotation.
    static void rotateNonZeroPadded(std::vector<double> const& values, cGrid const& grid,
                                    std::array<double, 3> const& angles, cGrid const& padded, double* out,
                                    double level);

private:
    // The cut-off radius, refused with std::invalid_argument when sigma is not
    // a positive finite number or the radius not a positive finite one.
    static double checkedCutoffRadius(double sigma, double threshold);
    static void refuseEmpty(std::size_t points);

    void rebuildDofMatrix(std::size_t atom, std::array<double, 3> const& centre);
    // d_a = D_a v for every atom, into a new vector (the object is untouched
    // when a product fails).
    std::vector<std::array<double, 3>> displacementsFor(arma::Col<double> const& v) const;
    // pairs: hessians holds one map per unordered pair instead of M*M.
    void checkSizes(std::vector<double> const& values, std::vector<std::vector<double>> const* gradients,
                    std::vector<std::vector<double>> const* hessians, bool pairs = false) const;
    // One pass over the grid: the density and, up to tOrder, its gradient and
    // Hessian maps (the outputs of the orders not asked for may be null;
    // pairs as in checkSizes).
    template <int tOrder>
    void evaluate(std::vector<double>& values, std::vector<std::vector<double>>* gradients,
                  std::vector<std::vector<double>>* hessians, bool pairs = false) const;

    // The atoms that contribute to grid point v are mVoxelAtoms[k] for
    // mVoxelOffsets[v] <= k < mVoxelOffsets[v + 1], in ascending order: the
    // per-point lists kept in two flat arrays.
    std::vector<std::size_t> mVoxelOffsets;
    std::vector<int> mVoxelAtoms;
    std::vector<std::array<double, 3>> mPositions;
    std::vector<arma::Mat<double>> mModeBlocks;
    std::vector<arma::Mat<double>> mDofMatrices;
    std::vector<arma::Mat<double>> mDofGram;
    std::vector<std::array<double, 3>> mDisplacements;
    std::size_t mNumModes;
    double mSigma;
    double mInvSigma2;
    double mTwoSigma2;
    unsigned int mEvaluationThreads = 1;
    double mPeak;
    std::vector<double> mAtomNorm;
    double mCutoffDiameter;
    std::shared_ptr<const cGrid> mGrid;
};

template <typename tPoint>
cBBox ElectronDensity::getBoundingBox(std::vector<tPoint> const& points, double sigma, double threshold,
                                      double factor) {
    const double margin = checkedCutoffRadius(sigma, threshold) * factor;
    refuseEmpty(points.size());
    cVector3 low(points[0][0] - margin, points[0][1] - margin, points[0][2] - margin);
    cVector3 high(points[0][0] + margin, points[0][1] + margin, points[0][2] + margin);
    for (tPoint const& p : points) {
        low = cVector3(std::min(low.x, p[0] - margin), std::min(low.y, p[1] - margin),
                       std::min(low.z, p[2] - margin));
        high = cVector3(std::max(high.x, p[0] + margin), std::max(high.y, p[1] + margin),
                        std::max(high.z, p[2] + margin));
    }
    return cBBox(low, high);
}

#endif
