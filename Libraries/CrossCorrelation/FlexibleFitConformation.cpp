/*
 * Holds one candidate placement and refines it off the grid by a trust-region step on a quadratic
 * model of its score. The gradient and Hessian of that model are either stored in the record or
 * integrated from the shifted target map and derivative maps. Both ways meet in
 * applyTrustRegionStep, which adds the solved step to the increments and amplitudes and sets the
 * flexible score. The grid is needed only for the translation and the map shift, which obtain it
 * through requireGrid.
 */
#include "CrossCorrelation/FlexibleFitConformation.h"

#include <algorithm>
#include <cstdint>
#include <sstream>
#include <stdexcept>
#include <utility>

#include "CrossCorrelation/fccf.h"
#include "Optimization/TrustRegionSolver.h"

FlexibleFitConformation::FlexibleFitConformation(double score, int i, int j, int k, const arma::Col<double>& eta,
                                                 std::shared_ptr<const cGrid> grid)
    : FlexibleFitConformation(score, i, j, k, eta, std::move(grid), 0.0, 0.0, 0.0) {}

FlexibleFitConformation::FlexibleFitConformation(double score, int i, int j, int k, const arma::Col<double>& eta,
                                                 std::shared_ptr<const cGrid> grid, double alpha, double beta,
                                                 double gamma)
    : mScore(score), mFlexScore(score), mI(i), mJ(j), mK(k), mAlpha(alpha), mBeta(beta), mGamma(gamma),
      mEta(eta), mGrid(std::move(grid)) {}

void FlexibleFitConformation::setOffGridDof(const std::array<double, 3>& dTau, const std::array<double, 3>& dAngles,
                                            const arma::Col<double>& eta) {
    mDTau = dTau;
    mDAlpha = dAngles[0];
    mDBeta = dAngles[1];
    mDGamma = dAngles[2];
    mEta = eta;
}

const cGrid& FlexibleFitConformation::requireGrid(const char* operation) const {
    // A default-constructed record holds a null grid pointer, which would otherwise be
    // dereferenced by the caller.
    if (!mGrid) throw std::logic_error(std::string("FlexibleFitConformation::") + operation + ": the record has no grid");
    return *mGrid;
}

cVector3 FlexibleFitConformation::getTau() const {
    const cGrid& grid = requireGrid("getTau");
    // The index runs against the translation: with nx = 64 and a cell of 2.0, mI = 63 gives 0 and
    // mI = 60 gives 6. The cast keeps the difference signed, so mI = 64 gives -2 rather than a
    // huge unsigned value.
    const double tauX = (static_cast<int>(grid.nx) - 1 - mI) * grid.mCellDim.x;
    const double tauY = (static_cast<int>(grid.ny) - 1 - mJ) * grid.mCellDim.y;
    const double tauZ = (static_cast<int>(grid.nz) - 1 - mK) * grid.mCellDim.z;
    return cVector3(tauZ, tauY, tauX);
}

std::string FlexibleFitConformation::toString() const {
    std::ostringstream out;
    out << *this;
    return out.str();
}

std::ostream& operator<<(std::ostream& out, const FlexibleFitConformation& conf) {
    // Taken before anything is written, so a record without a grid leaves no
    // half-written block behind.
    const cVector3 tau = conf.getTau();
    out << std::endl;
    out << "\t* Rigid score = " << conf.mScore << std::endl;
    out << "\t* Flex score = " << conf.mFlexScore << std::endl;
    // getTau returns the axes reversed, so tau.z is the x translation and belongs beside mI.
    out << "\t* dx    = " << tau.z << "\t[i=" << conf.mI << "]" << std::endl;
    out << "\t* dy    = " << tau.y << "\t[j=" << conf.mJ << "]" << std::endl;
    out << "\t* dz    = " << tau.x << "\t[k=" << conf.mK << "]" << std::endl;
    out << "\t* ddx   = " << conf.mDTau[0] << std::endl;
    out << "\t* ddy   = " << conf.mDTau[1] << std::endl;
    out << "\t* ddz   = " << conf.mDTau[2] << std::endl;
    out << "\t* alpha = " << conf.mAlpha << std::endl;
    out << "\t* beta  = " << conf.mBeta << std::endl;
    out << "\t* gamma = " << conf.mGamma << std::endl;
    out << "\t* dalpha = " << conf.mDAlpha << std::endl;
    out << "\t* dbeta  = " << conf.mDBeta << std::endl;
    out << "\t* dgamma = " << conf.mDGamma << std::endl;
    // The transpose prints the amplitudes as a row; Armadillo ends that row with its own newline,
    // so only a flush follows.
    out << "\t* eta   = " << conf.mEta.t();
    out.flush();
    return out;
}

// The solvers minimise p'H'p - 2g''p; with g' = g/2 and H' = -H/2 that is the
// negated model of the score, so their step maximises the score.
bool FlexibleFitConformation::takeTrustRegionStep(const arma::Col<double>& g, const arma::Mat<double>& H,
                                                  double radius) {
    // In one dimension, g = 4 and H = -2 become g' = 2 and H' = 1. Then p*p - 4p is least at p =
    // 2, radius permitting, which is where 4p - p*p, the gain in score, is largest.
    return applyTrustRegionStep(g, H, TrustRegionSolver::solveConvexSubProblem(0.5 * g, -0.5 * H, radius));
}

bool FlexibleFitConformation::takeTrustRegionStep(const arma::Col<double>& g, const arma::Mat<double>& H,
                                                  const ScaledTrustRegion& region) {
    return applyTrustRegionStep(g, H, region.solveConvexSubProblem(0.5 * g, -0.5 * H));
}

bool FlexibleFitConformation::applyTrustRegionStep(const arma::Col<double>& g, const arma::Mat<double>& H,
                                                   const std::pair<bool, arma::Col<double>>& solution) {
    if (!solution.first) {
        mFlexScore = mScore;
        return false;
    }
    const arma::Col<double>& x = solution.second;

    // A step that does not fit the record (fewer than six degrees of freedom,
    // too few amplitudes) throws the library's index error before the first
    // value changes: the rigid part is read first, and the amplitudes are
    // updated from the highest index down, so only the first access can fail.
    const double rigid[6] = {x(0), x(1), x(2), x(3), x(4), x(5)};
    // The comparison comes before the decrement, so eight values visit i = 7 and 6, adding to
    // mEta(1) and mEta(0), and exactly six values leave mEta alone. Counting down with an unsigned
    // index is safe from wrapping because the loop stops at 6.
    for (arma::uword i = x.n_elem; i-- > 6;) mEta(i - 6) += x(i);
    mDTau[0] += rigid[0];
    mDTau[1] += rigid[1];
    mDTau[2] += rigid[2];
    mDAlpha += rigid[3];
    mDBeta += rigid[4];
    mDGamma += rigid[5];
    // The model takes g and H as passed in, not the halved pair given to the solver. With a rigid
    // score of 10, g = 4, H = -2 and x = 2 this is (8 + 10) - 4 = 14.
    mFlexScore = (arma::dot(g, x) + mScore) + 0.5 * arma::dot(x, H * x);
    return true;
}

bool ZarvineFlexibleFitConformation::solveConvexSubProblem(double radius) {
    // No constructor fills mGradient and mHessian, so both must be assigned before this call.
    return takeTrustRegionStep(mGradient, mHessian, radius);
}

bool ZarvineFlexibleFitConformation::solveConvexSubProblem(const ScaledTrustRegion& region) {
    return takeTrustRegionStep(mGradient, mHessian, region);
}

// Moves the value at (i, j, k) to (i + mI, j + mJ, k + mK), each index taken modulo its axis, and
// leaves the input map unchanged.
std::vector<double> NonZarvineFlexibleFitConformation::shiftValues(const std::vector<double>& map) const {
    const cGrid& grid = requireGrid("shiftValues");
    const std::int64_t nx = grid.nx, ny = grid.ny, nz = grid.nz;
    if (static_cast<std::int64_t>(map.size()) < grid.getTotalSize())
        throw std::length_error("iig >= shiftedValues.size()");

    std::vector<double> shifted(map.size(), 0.0);
    // An axis without points would make the remainders below divide by zero.
    if (grid.getTotalSize() == 0) return shifted;

    const auto wrap = [](int index, std::int64_t n) {
        // The C++ remainder keeps the sign of the index: for n = 8, -1 yields -1 and is lifted to
        // 7, while 9 yields 1. The run lengths below need a shift within 0..n-1.
        const std::int64_t s = index % n;
        return s < 0 ? s + n : s;
    };
    const std::int64_t si = wrap(mI, nx), sj = wrap(mJ, ny), sk = wrap(mK, nz);
    // Along k the shift moves a row as two contiguous runs.
    for (std::int64_t i = 0; i < nx; ++i) {
        const std::int64_t ti = (i + si) % nx;
        for (std::int64_t j = 0; j < ny; ++j) {
            const std::int64_t tj = (j + sj) % ny;
            const double* source = map.data() + (i * ny + j) * nz;
            double* target = shifted.data() + (ti * ny + tj) * nz;
            // With nz = 8 and sk = 3, source values 0..4 land at 3..7 and the next copy brings
            // 5..7 round to 0..2. With sk = 0 the second copy is empty.
            std::copy(source, source + (nz - sk), target + sk);
            std::copy(source + (nz - sk), source + nz, target);
        }
    }
    return shifted;
}

bool NonZarvineFlexibleFitConformation::solveConvexSubProblem(const std::vector<double>& map,
                                                              const std::vector<std::vector<double>>& gradientMaps,
                                                              const std::vector<std::vector<double>>& hessianMaps,
                                                              double radius) {
    const arma::uword m = gradientMaps.size();
    // Checked before the shift and the integrals, so that r * m + c below stays within
    // hessianMaps.
    if (hessianMaps.size() != m * m)
        throw std::length_error("hessian dimension must be " + std::to_string(m * m) + ".");
    // One shifted copy serves all m + m * m integrals, 56 of them for m = 7.
    const std::vector<double> shifted = shiftValues(map);

    arma::Col<double> g(m);
    arma::Mat<double> H(m, m);
    for (arma::uword r = 0; r < m; ++r) {
        g(r) = fccf::getIntegral(shifted, gradientMaps[r], false);
        // The Hessian maps are stored row by row: for m = 7, entry (1, 2) reads map 9. Both
        // triangles are integrated, so H is as symmetric as the maps supplied.
        for (arma::uword c = 0; c < m; ++c) H(r, c) = fccf::getIntegral(shifted, hessianMaps[r * m + c], false);
    }
    return takeTrustRegionStep(g, H, radius);
}
