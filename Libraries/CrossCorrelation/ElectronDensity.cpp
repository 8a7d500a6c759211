/*
 * Builds a density on a grid as a sum of normalised Gaussians, one per atom, together with its
 * first and second derivatives in the off-grid degrees of freedom. The constructor prepares for
 * each atom a matrix that turns those degrees of freedom into a displacement, then the
 * displacements, and from them the norms and per-point atom lists that evaluate reads.
 * setOffGridDof renews displacements, norms and lists together, while setRotationCenter renews
 * only the matrices, so a new centre has to be set before the degrees of freedom that refer to it.
 * The public evaluations check their output sizes and share one templated pass over the grid. The
 * static map operations at the end use no object state and share one windowed copy.
 */
#include "CrossCorrelation/ElectronDensity.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <sstream>
#include <stdexcept>
#include <string>
#include <utility>

#include "CrossCorrelation/MapRotation.h"
#include "CrossCorrelation/ParallelFor.h"
#include "CrossCorrelation/fccf.h"
#include "Math/GeometryHelpers.h"
#include "NMAEngine/NormalModeEngine.h"

const double ElectronDensity::EPSILON = 1e-4;

namespace {

// In evaluate this factor cancels, because each atom's norm is the reciprocal of a sum that
// contains it too. Where it counts is the cut-off radius. For sigma = 1 it is 1 / sqrt(6.283^3),
// about 0.0635.
double peakAmplitude(double sigma) {
    const double width = 2.0 * M_PI * sigma;
    return 1.0 / std::sqrt(width * width * width);
}

// The grid points an atom reaches on one axis: the nearest point, truncated
// toward zero, and h points on each side, kept to the grid.  Worked out in
// doubles so that an atom far off the grid (or at a position that is not a
// number) cannot overflow an integer: it simply reaches no point.
bool reachedRange(double position, double min, double cell, double halfWidth, std::int64_t count,
                  std::int64_t& low, std::int64_t& high) {
    // With position 2.6, min 0, cell 1, half width 2 and 5 points, nearest is trunc(3.1) = 3 and
    // the range is 1 to 4, the upper end cut from 5 to the last index. Truncation toward zero
    // means that an atom less than 1.5 cells below the grid still has nearest point 0.
    const double nearest = std::trunc((position - min) / cell + 0.5);
    // The argument order matters: std::max and std::min return their first argument when a
    // comparison with NaN fails, so a NaN position stays NaN here instead of turning into a bound
    // of the grid.
    const double first = std::max(nearest - halfWidth, 0.0);
    const double last = std::min(nearest + halfWidth, static_cast<double>(count) - 1.0);
    // Written as a negation so that NaN is refused along with an empty range or an axis without
    // points. low and high are not set in that case.
    if (!(first <= last)) return false;
    // Both ends now lie between 0 and count - 1, so the conversions cannot overflow.
    low = static_cast<std::int64_t>(first);
    high = static_cast<std::int64_t>(last);
    return true;
}

// The box of grid points an atom reaches, lowest and highest index per axis.
struct ReachedBox {
    std::int64_t low[3];
    std::int64_t high[3];
    // False as soon as one axis misses the grid; low and high then describe no box and must not be
    // used.
    bool onGrid;
};

}  // namespace

// The cut-off check runs in the initialiser list, so an unusable sigma or threshold throws before
// the positions are read.
ElectronDensity::ElectronDensity(std::array<double, 3> const* positions, double sigma, unsigned long n,
                                 std::shared_ptr<const cGrid> grid, NormalModeEngine const& modes,
                                 arma::Col<double> const& q, double threshold)
    : mNumModes(modes.mNumModes),
      mSigma(sigma),
      mInvSigma2(1.0 / (sigma * sigma)),
      mTwoSigma2(2.0 * sigma * sigma),
      mPeak(peakAmplitude(sigma)),
      mCutoffDiameter(2.0 * checkedCutoffRadius(sigma, threshold)),
      mGrid(std::move(grid)) {
    mPositions.assign(positions, positions + n);
    mModeBlocks.resize(n);
    mDofMatrices.resize(n);
    mDofGram.resize(n);
    mAtomNorm.assign(n, 0.0);
    const cVector3 mean = getCenter(positions, n);
    const std::array<double, 3> centre{mean.x, mean.y, mean.z};
    for (std::size_t a = 0; a < n; ++a) {
        // The mode block has to be in place first, since rebuildDofMatrix joins it to the rigid
        // columns.
        mModeBlocks[a] = modes.getModesMatrix(static_cast<int>(a));
        rebuildDofMatrix(a, centre);
    }
    // The six leading zeros are the translation and rotation, so the atoms start displaced by the
    // modes alone. A q of the wrong length surfaces as a failed matrix product in
    // displacementsFor.
    arma::Col<double> v(6 + q.n_elem, arma::fill::zeros);
    if (q.n_elem > 0) v.tail(q.n_elem) = q;
    mDisplacements = displacementsFor(v);
    initAtomContributionMap();
}

// Solves A exp(-r^2 / (2 sigma^2)) = threshold for r. For sigma = 1 and threshold 1e-4, ln(1e-4 /
// 0.0635) is about -6.45, so r = sqrt(12.9), about 3.59.
double ElectronDensity::cutoffRadius(double sigma, double threshold) {
    return std::sqrt(-2.0 * sigma * sigma * std::log(threshold / peakAmplitude(sigma)));
}

bool ElectronDensity::hasCutoffRadius(double sigma, double threshold) {
    const double radius = cutoffRadius(sigma, threshold);
    // A threshold above the peak makes the root's argument negative and the radius NaN, a
    // threshold equal to the peak gives radius 0, and a threshold of 0 gives infinity; these tests
    // turn down all three.
    return std::isfinite(sigma) && sigma > 0.0 && std::isfinite(radius) && radius > 0.0;
}

double ElectronDensity::smallestSigmaReaching(double distance, double threshold) {
    // The negated test also sends a NaN distance to 0.
    if (!(distance > 0.0)) return 0.0;
    // r(sigma)^2 = 2 sigma^2 ln(A / threshold) grows while ln(A / threshold)
    // exceeds 3/4: up to the sigma below.
    const double widest = std::exp(-(0.75 + std::log(threshold)) / 1.5) / (2.0 * M_PI);
    // widest is where the derivative of r^2, sigma (4 ln(A / threshold) - 3), vanishes. At
    // threshold 1e-4 it is about 44.8, with radius 44.8 sqrt(1.5), about 54.9, the farthest any
    // sigma reaches. The negation also gives infinity when the radius is NaN, as for a threshold
    // that is not positive.
    if (!(cutoffRadius(widest, threshold) >= distance)) return std::numeric_limits<double>::infinity();
    // The bisection keeps one invariant: the radius at high reaches the distance, the radius at
    // low does not. It needs the radius to grow over the whole interval, which is why it starts at
    // widest and not above.
    double low = 0.0, high = widest;
    for (int i = 0; i < 200 && low < high; ++i) {
        const double middle = 0.5 * (low + high);
        // Once low and high are neighbouring doubles the midpoint rounds onto one of them and no
        // further progress is possible.
        if (middle <= low || middle >= high) break;
        if (cutoffRadius(middle, threshold) >= distance)
            high = middle;
        else
            low = middle;
    }
    // high, not low or the midpoint, because only high is known to reach the distance.
    return high;
}

// Shared by the constructor and getBoundingBox, so that a model and the box made for it accept the
// same pairs of sigma and threshold.
double ElectronDensity::checkedCutoffRadius(double sigma, double threshold) {
    if (!hasCutoffRadius(sigma, threshold)) {
        std::ostringstream message;
        message << "The Gaussian width sigma = " << sigma << " with the density threshold " << threshold
                << " has no cut-off radius: sigma must be a positive finite number whose peak amplitude"
                << " (2 pi sigma)^(-3/2) exceeds the threshold";
        throw std::invalid_argument(message.str());
    }
    return cutoffRadius(sigma, threshold);
}

// The getBoundingBox template calls this before it reads points[0], which an empty vector does not
// have.
void ElectronDensity::refuseEmpty(std::size_t points) {
    if (points == 0) throw std::invalid_argument("getBoundingBox needs at least one point");
}

cBBox ElectronDensity::getBoundingBox(arma::Col<double> const& coordinates, double sigma, double threshold,
                                      double factor) {
    // Integer division drops an incomplete triple: 7 entries make 2 points. Fewer than 3 entries
    // make none, which the call below refuses.
    std::vector<std::array<double, 3>> points(coordinates.n_elem / 3);
    for (std::size_t i = 0; i < points.size(); ++i)
        points[i] = {coordinates[3 * i], coordinates[3 * i + 1], coordinates[3 * i + 2]};
    return getBoundingBox(points, sigma, threshold, factor);
}

void ElectronDensity::rebuildDofMatrix(std::size_t atom, std::array<double, 3> const& centre) {
    // D is 3 x M and built from the undisplaced position, so it does not depend on the current
    // degrees of freedom. Both it and its Gram matrix D'D stay valid through every setOffGridDof
    // and change only with the centre.
    const arma::Mat<double> D = arma::join_rows(fccf::getRigidDofMatrix(mPositions[atom], centre), mModeBlocks[atom]);
    // Filled by hand so that the Gram matrix is exactly symmetric, which the
    // evaluation of the Hessian maps relies on.
    const arma::uword m = D.n_cols;
    arma::Mat<double> gram(m, m);
    for (arma::uword c = 0; c < m; ++c)
        for (arma::uword r = 0; r <= c; ++r)
            gram(r, c) = gram(c, r) = D(0, r) * D(0, c) + D(1, r) * D(1, c) + D(2, r) * D(2, c);
    mDofMatrices[atom] = D;
    mDofGram[atom] = std::move(gram);
}

std::vector<std::array<double, 3>> ElectronDensity::displacementsFor(arma::Col<double> const& v) const {
    std::vector<std::array<double, 3>> out(mPositions.size());
    for (std::size_t a = 0; a < out.size(); ++a) {
        const arma::Col<double> d = mDofMatrices[a] * v;
        out[a] = {d(0), d(1), d(2)};
    }
    return out;
}

void ElectronDensity::setOffGridDof(std::array<double, 3> const& t, std::array<double, 3> const& w,
                                    arma::Col<double> const& q) {
    // The order translation, rotation, modes is that of the columns of D and therefore also of the
    // gradient and Hessian maps.
    arma::Col<double> v(6 + q.n_elem);
    v.head(6) = arma::Col<double>{t[0], t[1], t[2], w[0], w[1], w[2]};
    if (q.n_elem > 0) v.tail(q.n_elem) = q;
    mDisplacements = displacementsFor(v);
    // Norms and lists belong to the displaced positions. Without the rebuild evaluate would
    // combine new positions with old norms, and an atom's weights would no longer add up to one.
    initAtomContributionMap();
}

// Derivatives use the new matrices from here on, while the atoms remain where the previous
// displacements put them until setOffGridDof runs.
void ElectronDensity::setRotationCenter(std::array<double, 3> const& c) {
    for (std::size_t a = 0; a < mPositions.size(); ++a) rebuildDofMatrix(a, c);
}

void ElectronDensity::setRotationCenter(cVector3 const& c) { setRotationCenter(std::array<double, 3>{c.x, c.y, c.z}); }

// A counting sort in two passes: the first counts the atoms at each point and sums their
// Gaussians, the second places the atom indices in one flat array. Both passes must walk the same
// boxes, or the runs would overlap.
void ElectronDensity::initAtomContributionMap() {
    const cGrid& grid = *mGrid;
    const std::size_t total = static_cast<std::size_t>(grid.getTotalSize());
    const std::int64_t counts[3] = {grid.nx, grid.ny, grid.nz};
    const double cell[3] = {grid.mCellDim.x, grid.mCellDim.y, grid.mCellDim.z};
    const double min[3] = {grid.mBBox.mMin.x, grid.mBBox.mMin.y, grid.mBBox.mMin.z};
    double halfWidth[3];
    // The cut-off diameter over two cells is the radius in whole cells: radius 3.59 on a cell of 1
    // gives 3, hence up to 7 points per axis. The reach is a box, so its corners can lie beyond
    // the radius and still count.
    for (int d = 0; d < 3; ++d) halfWidth[d] = std::floor(mCutoffDiameter / (2.0 * cell[d]));

    // First pass, atoms in ascending order: the reached box, the norm and the
    // number of atoms of every point.
    const std::size_t n = mPositions.size();
    std::vector<ReachedBox> boxes(n);
    // The extra entry gives the last point an end, so that every run can be read as offsets v to v
    // + 1.
    mVoxelOffsets.assign(total + 1, 0);
    for (std::size_t a = 0; a < n; ++a) {
        ReachedBox& box = boxes[a];
        double y[3];
        box.onGrid = true;
        for (int d = 0; d < 3; ++d) {
            y[d] = mPositions[a][d] + mDisplacements[a][d];
            // The && stops at the first axis that misses, leaving the remaining axes of the box
            // unset.
            box.onGrid = box.onGrid &&
                         reachedRange(y[d], min[d], cell[d], halfWidth[d], counts[d], box.low[d], box.high[d]);
        }
        double sum = 0.0;
        if (box.onGrid) {
            for (std::int64_t i = box.low[0]; i <= box.high[0]; ++i) {
                const double dx = min[0] + static_cast<double>(i) * cell[0] - y[0];
                for (std::int64_t j = box.low[1]; j <= box.high[1]; ++j) {
                    const double dy = min[1] + static_cast<double>(j) * cell[1] - y[1];
                    // Adding k to the start of a row relies on z being the fastest index, the same
                    // order in which evaluate counts its points.
                    const std::size_t row = static_cast<std::size_t>(grid.indexToFlatIndex(i, j, 0));
                    for (std::int64_t k = box.low[2]; k <= box.high[2]; ++k) {
                        const double dz = min[2] + static_cast<double>(k) * cell[2] - y[2];
                        // This must stay the same Gaussian over the same points as in evaluate;
                        // the weights add up to one only because the norm is the reciprocal of
                        // exactly that sum.
                        sum += mPeak * std::exp(-(dx * dx + dy * dy + dz * dz) / mTwoSigma2);
                        ++mVoxelOffsets[row + static_cast<std::size_t>(k)];
                    }
                }
            }
        }
        // An atom whose Gaussian underflows at every point it reaches (far
        // off the grid, or a sigma far below the cell size) adds nothing,
        // rather than infinite weights that turn the density into NaN.
        const double norm = 1.0 / sum;
        // An atom off the grid has sum 0, so norm is infinite and stored as 0. An atom that
        // reaches points but underflows at all of them stays in the lists with weight 0.
        mAtomNorm[a] = std::isfinite(norm) ? norm : 0.0;
    }

    // Each count becomes the end of its point's run; filling the runs from
    // their ends with the atoms in descending order turns every end into the
    // start and leaves each run in ascending atom order.
    for (std::size_t v = 1; v < total; ++v) mVoxelOffsets[v] += mVoxelOffsets[v - 1];
    if (total > 0) mVoxelOffsets[total] = mVoxelOffsets[total - 1];
    mVoxelAtoms.resize(mVoxelOffsets[total]);
    // Testing before decrementing lets the unsigned index run down to 0 and skips the loop when
    // there are no atoms.
    for (std::size_t a = n; a-- > 0;) {
        const ReachedBox& box = boxes[a];
        if (!box.onGrid) continue;
        for (std::int64_t i = box.low[0]; i <= box.high[0]; ++i)
            for (std::int64_t j = box.low[1]; j <= box.high[1]; ++j) {
                const std::size_t row = static_cast<std::size_t>(grid.indexToFlatIndex(i, j, 0));
                for (std::int64_t k = box.low[2]; k <= box.high[2]; ++k)
                    mVoxelAtoms[--mVoxelOffsets[row + static_cast<std::size_t>(k)]] = static_cast<int>(a);
            }
    }
}

void ElectronDensity::checkSizes(std::vector<double> const& values,
                                 std::vector<std::vector<double>> const* gradients,
                                 std::vector<std::vector<double>> const* hessians, bool pairs) const {
    const std::string total = std::to_string(mGrid->getTotalSize());
    const std::size_t points = static_cast<std::size_t>(mGrid->getTotalSize());
    const std::size_t m = mNumModes + 6;
    // With two modes m is 8, which makes 36 maps in the pair form and 64 in the full form.
    const std::size_t hessianCount = pairs ? m * (m + 1) / 2 : m * m;
    if (values.size() != points) throw std::length_error("values size must be " + total + ".");
    // Without gradients there can be no Hessian to check either; eval ends here.
    if (!gradients) return;
    if (gradients->size() != m) throw std::length_error("gradient dimension must be " + std::to_string(m) + ".");
    if (hessians && hessians->size() != hessianCount)
        throw std::length_error("hessian dimension must be " + std::to_string(hessianCount) + ".");
    // pair advances in the order (0,0), (0,1), .., (1,1), .., the same order in which evaluate
    // assigns the pair maps.
    for (std::size_t r = 0, pair = 0; r < m; ++r) {
        if ((*gradients)[r].size() != points)
            throw std::length_error("gradient[" + std::to_string(r) + "] size must be " + total + ".");
        if (!hessians) continue;
        for (std::size_t c = pairs ? r : 0; c < m; ++c, ++pair)
            if ((*hessians)[pairs ? pair : r * m + c].size() != points)
                throw std::length_error("hessian[" + std::to_string(r) + ", " + std::to_string(c) +
                                        "] size must be " + total + ".");
    }
}

void ElectronDensity::eval(std::vector<double>& values) const {
    // Each public evaluation checks first, since evaluate writes through raw pointers that carry
    // no length.
    checkSizes(values, nullptr, nullptr);
    evaluate<0>(values, nullptr, nullptr);
}

void ElectronDensity::evalRigidFlex(std::vector<double>& values,
                                    std::vector<std::vector<double>>& gradients) const {
    checkSizes(values, &gradients, nullptr);
    evaluate<1>(values, &gradients, nullptr);
}

void ElectronDensity::evalRigidFlex(std::vector<double>& values, std::vector<std::vector<double>>& gradients,
                                    std::vector<std::vector<double>>& hessians) const {
    checkSizes(values, &gradients, &hessians);
    evaluate<2>(values, &gradients, &hessians);
}

void ElectronDensity::evalRigidFlexPairs(std::vector<double>& values, std::vector<std::vector<double>>& gradients,
                                         std::vector<std::vector<double>>& hessianPairs) const {
    checkSizes(values, &gradients, &hessianPairs, true);
    evaluate<2>(values, &gradients, &hessianPairs, true);
}

// An atom's weight w has gradient w u and Hessian w (u u' - D'D / sigma^2), where u is the
// gradient of its exponent; the displacement is linear in the degrees of freedom, so no further
// term arises. The maps are the sums of these over the atoms listed at a point.
template <int tOrder>
void ElectronDensity::evaluate(std::vector<double>& values, std::vector<std::vector<double>>* gradients,
                               std::vector<std::vector<double>>* hessians, bool pairs) const {
    const cGrid& grid = *mGrid;
    // For order 0 m is 0, so the loops over m are empty and the null gradients pointer is never
    // followed.
    const std::size_t m = tOrder >= 1 ? mNumModes + 6 : 0;
    std::vector<double*> gradientOut(m);
    for (std::size_t r = 0; r < gradientOut.size(); ++r) gradientOut[r] = (*gradients)[r].data();
    // The Hessian entry (r, c), r <= c, goes to upperOut[r + c m] and, in
    // the full form, also to lowerOut[r + c m], the map (c, r).
    std::vector<double*> upperOut(tOrder >= 2 ? m * m : 0), lowerOut(pairs ? 0 : upperOut.size());
    for (std::size_t r = 0, pair = 0; r < m && tOrder >= 2; ++r)
        for (std::size_t c = r; c < m; ++c, ++pair) {
            upperOut[r + c * m] = (*hessians)[pairs ? pair : r * m + c].data();
            // Outputs are numbered by row, r * m + c, but the pointer tables by column, r + c * m,
            // to match H and the Gram matrix. On the diagonal both tables hold the same map, which
            // simply receives its value twice.
            if (!pairs) lowerOut[r + c * m] = (*hessians)[c * m + r].data();
        }
    const double cell[3] = {grid.mCellDim.x, grid.mCellDim.y, grid.mCellDim.z};
    const double min[3] = {grid.mBBox.mMin.x, grid.mBBox.mMin.y, grid.mBBox.mMin.z};
    // Handles one plane of constant x. Its writes stay within the ny * nz points of that plane and
    // its work arrays are local, so planes can run on different threads without sharing anything
    // they write.
    const auto evaluatePlane = [&](std::size_t i) {
        // Per point: the gradient G, the upper triangle of the Hessian H
        // (column major, entry (r, c) at r + c m) and the atom's u.
        std::vector<double> G(m), H(tOrder >= 2 ? m * m : 0), u(m);
        const double x = min[0] + static_cast<double>(i) * cell[0];
        std::size_t v = i * grid.ny * grid.nz;
        for (std::size_t j = 0; j < grid.ny; ++j) {
            const double y = min[1] + static_cast<double>(j) * cell[1];
            for (std::size_t k = 0; k < grid.nz; ++k, ++v) {
                const double z = min[2] + static_cast<double>(k) * cell[2];
                const std::size_t first = mVoxelOffsets[v], last = mVoxelOffsets[v + 1];
                double value = 0.0;
                if (tOrder >= 1) std::fill(G.begin(), G.end(), 0.0);
                // Clearing m * m entries is skipped where no atom contributes. H then still holds
                // sums from an earlier point and must not be read.
                if (tOrder >= 2 && first != last) std::fill(H.begin(), H.end(), 0.0);
                for (std::size_t e = first; e < last; ++e) {
                    const int a = mVoxelAtoms[e];
                    const std::array<double, 3>& p = mPositions[a];
                    const std::array<double, 3>& d = mDisplacements[a];
                    // y_a - x_v
                    const double dx = p[0] + d[0] - x, dy = p[1] + d[1] - y, dz = p[2] + d[2] - z;
                    const double w = std::exp(-(dx * dx + dy * dy + dz * dz) / mTwoSigma2) * mPeak * mAtomNorm[a];
                    value += w;
                    if (tOrder == 0) continue;
                    const double* D = mDofMatrices[a].memptr();
                    for (std::size_t r = 0; r < m; ++r) {
                        // D is stored by columns, so degree of freedom r starts at 3r. For sigma =
                        // 2 and an atom 1 beyond the point along x, the x translation has u =
                        // -0.25: moving farther away lowers the weight.
                        u[r] = -mInvSigma2 * (D[3 * r] * dx + D[3 * r + 1] * dy + D[3 * r + 2] * dz);
                        G[r] += w * u[r];
                    }
                    if (tOrder < 2) continue;
                    const double* gram = mDofGram[a].memptr();
                    // Only the upper triangle is summed. Continuing the example, u^2 - 1 / sigma^2
                    // = 0.0625 - 0.25, so the atom adds -0.1875 w to the entry (0, 0).
                    for (std::size_t c = 0; c < m; ++c)
                        for (std::size_t r = 0; r <= c; ++r)
                            H[r + c * m] += w * (u[r] * u[c] - mInvSigma2 * gram[r + c * m]);
                }
                // Values are assigned, not added, and points without atoms receive 0, so callers
                // need not clear the outputs.
                values[v] = value;
                for (std::size_t r = 0; r < m; ++r) gradientOut[r][v] = G[r];
                if (tOrder < 2) continue;
                for (std::size_t c = 0; c < m; ++c)
                    for (std::size_t r = 0; r <= c; ++r) {
                        // Writes the 0 that H itself does not hold at a point without atoms.
                        const double h = first != last ? H[r + c * m] : 0.0;
                        upperOut[r + c * m][v] = h;
                        if (!pairs) lowerOut[r + c * m][v] = h;
                    }
            }
        }
    };
    parallelFor(grid.nx, mEvaluationThreads, evaluatePlane);
}

arma::Col<double> ElectronDensity::evalRigidFlexGradYFunction(int atom, std::array<double, 3> const& point) const {
    // at() throws for an index out of range, including a negative one, which becomes huge in the
    // conversion; the two unchecked accesses below depend on it.
    const arma::Mat<double>& D = mDofMatrices.at(static_cast<std::size_t>(atom));
    const std::array<double, 3>& p = mPositions[atom];
    const std::array<double, 3>& d = mDisplacements[atom];
    const double dx = p[0] + d[0] - point[0], dy = p[1] + d[1] - point[1], dz = p[2] + d[2] - point[2];
    arma::Col<double> u(D.n_cols);
    // The same u as in evaluate, without the weight: multiplied by the atom's weight at the point
    // it gives that atom's share of the gradient maps.
    for (arma::uword r = 0; r < D.n_cols; ++r) u(r) = -mInvSigma2 * (D(0, r) * dx + D(1, r) * dy + D(2, r) * dz);
    return u;
}

namespace {

std::string countsOf(cGrid const& grid) {
    return "(" + std::to_string(grid.nx) + ", " + std::to_string(grid.ny) + ", " + std::to_string(grid.nz) + ")";
}

void refuseLargerGrid(char const* operation, char const* smallName, cGrid const& smallGrid, char const* largeName,
                      cGrid const& largeGrid) {
    // Only point counts are compared, not cell sizes or origins; equal counts pass.
    if (smallGrid.nx > largeGrid.nx || smallGrid.ny > largeGrid.ny || smallGrid.nz > largeGrid.nz)
        throw std::invalid_argument(std::string(operation) + ": the point counts of the " + smallName + " " +
                                    countsOf(smallGrid) + " must not exceed those of the " + largeName + " " +
                                    countsOf(largeGrid) + " on any axis.");
}

// Clears the whole of out, then copies the map points that the window shows
// (window point (a, b, c) is map point (a, b, c) + offset), a run of each row
// at a time.
void copyInto(double const* values, cGrid const& grid, std::array<std::int64_t, 3> const& offset, cGrid const& window,
              double* out) {
    const std::int64_t total = window.getTotalSize();
    // Clearing comes before the map is read, so values and out must not overlap.
    if (total > 0) std::fill_n(out, total, 0.0);
    // The window's z range that shows the map. For 4 map points and a window of 6, offset 2 gives
    // 0 to 2 (map points 2 and 3) and offset -1 gives 1 to 5 (the whole map).
    const std::int64_t first = std::clamp<std::int64_t>(-offset[2], 0, window.nz);
    const std::int64_t end = std::clamp<std::int64_t>(static_cast<std::int64_t>(grid.nz) - offset[2], 0, window.nz);
    // No overlap along z leaves the window all zero, as it was just cleared.
    if (first >= end) return;
    for (std::int64_t a = 0; a < window.nx; ++a) {
        const std::int64_t i = a + offset[0];
        if (i < 0 || i >= grid.nx) continue;
        for (std::int64_t b = 0; b < window.ny; ++b) {
            const std::int64_t j = b + offset[1];
            if (j < 0 || j >= grid.ny) continue;
            // One copy per row works because points along z are contiguous in both grids.
            double const* run = values + grid.indexToFlatIndex(i, j, first + offset[2]);
            std::copy(run, run + (end - first), out + window.indexToFlatIndex(a, b, first));
        }
    }
}

void checkLength(char const* operation, char const* gridName, std::vector<double> const& values, cGrid const& grid) {
    if (static_cast<std::int64_t>(values.size()) != grid.getTotalSize())
        throw std::length_error(std::string(operation) + ": the values must hold the " + gridName + "'s point total " +
                                std::to_string(grid.getTotalSize()) + ", not " + std::to_string(values.size()) + ".");
}

}  // namespace

void ElectronDensity::zeroPadd(double const* values, cGrid const& smallGrid, cGrid const& largeGrid, double* out) {
    refuseLargerGrid("ElectronDensity::zeroPadd", "small grid", smallGrid, "large grid", largeGrid);
    copyInto(values, smallGrid, {{0, 0, 0}}, largeGrid, out);
}

void ElectronDensity::zeroPadd(std::vector<double> const& values, cGrid const& smallGrid, cGrid const& largeGrid,
                               std::vector<double>& out) {
    refuseLargerGrid("ElectronDensity::zeroPadd", "small grid", smallGrid, "large grid", largeGrid);
    checkLength("ElectronDensity::zeroPadd", "small grid", values, smallGrid);
    // Both refusals come before the resize, so that a refused call does not alter out. values has
    // to be a different vector, or the clearing in copyInto would erase the map.
    out.resize(static_cast<std::size_t>(largeGrid.getTotalSize()));
    copyInto(values.data(), smallGrid, {{0, 0, 0}}, largeGrid, out.data());
}

void ElectronDensity::rotateNonZeroPadded(std::vector<double> const& values, cGrid const& grid,
                                          std::array<double, 3> const& angles, cGrid const& padded, double* out,
                                          double level) {
    refuseLargerGrid("ElectronDensity::rotateNonZeroPadded", "map grid", grid, "padded grid", padded);
    const CroppedMap map(values, grid);
    MapRotation rotation(map);
    // The zero offset puts the turned map in the low corner of the padded grid, the same placement
    // as zeroPadd.
    rotation.turn(angles, level, {{0, 0, 0}}, padded, out);
}
