#include "NMAEngine/NormalModeEngine.h"

#include <Spectra/SymEigsSolver.h>

#include <algorithm>
#include <cmath>
#include <stdexcept>
#include <string>
#include <utility>

#include "IO/cInfo.h"
#include "Mechanics/NetworkFault.h"
#include "Mechanics/System.h"

namespace {

// Largest block id + 1 (an id that no atom carries makes an empty block);
// negative ids are refused.
std::size_t countBlocks(const std::vector<int>& blockIds) {
    int largest = -1;
    for (std::size_t t = 0; t < blockIds.size(); ++t) {
        if (blockIds[t] < 0)
            throw std::invalid_argument("NormalModeEngine: atom " + std::to_string(t) +
                                        " has the negative block id " + std::to_string(blockIds[t]));
        largest = std::max(largest, blockIds[t]);
    }
    return static_cast<std::size_t>(largest + 1);
}

// Up to this many block coordinates the projected Hessian is solved densely:
// a full decomposition of a few hundred rows takes milliseconds and, unlike
// the Lanczos solver, needs no spare rows beyond the pairs it returns.
constexpr arma::uword kDenseLimit = 600;

// An inertia tensor with a trace at most this small belongs to a block of
// one atom (or of none); its rotations are left out with an identity.
constexpr double kInertiaTraceFloor = 1e-11;

// Principal moments below this share of the largest are zero: the atoms lie
// on one line (two atoms always do), and the rotation about that line moves
// nothing.
constexpr double kSingularMomentRatio = 1e-10;

// Eigenvalues below this are rigid-body motions (or motions of nothing).
constexpr double kZeroEigenvalue = 1e-4;
// A drop of four orders of magnitude between neighbouring eigenvalues ends
// the near-zero ones.
constexpr double kEigenvalueGap = 1e-4;

std::string modeCountText(unsigned int n) {
    return std::to_string(n) + (n == 1 ? " mode" : " modes");
}

}  // namespace

NormalModeEngine::NormalModeEngine(std::shared_ptr<System const> system,
                                   const std::vector<std::array<double, 3>>& positions,
                                   const std::vector<double>& masses,
                                   const std::vector<int>& blockIds, unsigned int nModes,
                                   double temperature, cInfo* info)
    : mInfo(info), mSystem(std::move(system)), mTemperature(temperature) {
    if (3 * blockIds.size() != mSystem->mNumDof)
        throw std::invalid_argument("NormalModeEngine: " + std::to_string(blockIds.size()) +
                                    " atoms for a network of " +
                                    std::to_string(mSystem->mNumDof / 3));
    buildRTBProlongationMatrix(positions, masses, blockIds, info);
    // The block space, not the Cartesian one, bounds the modes there are.
    mNumModes = std::min<arma::uword>(nModes, mProlongation.n_cols);
    performNMA();
}

NormalModeEngine::NormalModeEngine(std::shared_ptr<System const> system, unsigned int nModes,
                                   double temperature)
    : mSystem(std::move(system)), mTemperature(temperature) {
    mProlongation = arma::speye<arma::SpMat<double>>(mSystem->mNumDof, mSystem->mNumDof);
    mNumModes = std::min(nModes, mSystem->mNumDof);
    performNMA();
}

NormalModeEngine::NormalModeEngine(std::shared_ptr<System const> system, unsigned int nModes,
                                   const arma::SpMat<double>& projection, double temperature)
    : mSystem(std::move(system)), mTemperature(temperature), mProlongation(projection) {
    mNumModes = std::min<arma::uword>(nModes, mProlongation.n_cols);
    // Columns that move nothing (the columns of P^T P less its trace) each
    // add a zero pair, to be asked for beside the six rigid-body ones.
    const double trace = arma::accu(arma::square(mProlongation));
    const long nullColumns = std::lround(static_cast<double>(mProlongation.n_cols) - trace);
    mNumTrivialModes = 6 + static_cast<unsigned int>(std::max(0L, nullColumns));
    performNMA();
}

NormalModeEngine::NormalModeEngine(unsigned int nModes) : mNumModes(nModes) {}

NormalModeEngine::~NormalModeEngine() = default;

void NormalModeEngine::buildRTBProlongationMatrix(
    const std::vector<std::array<double, 3>>& positions, const std::vector<double>& masses,
    const std::vector<int>& blockIds, cInfo* info) {
    const std::size_t n = blockIds.size();
    if (positions.size() != n || masses.size() != n)
        throw std::invalid_argument("NormalModeEngine: " + std::to_string(n) + " block ids, " +
                                    std::to_string(positions.size()) + " positions and " +
                                    std::to_string(masses.size()) + " masses must match");
    const std::size_t nBlocks = countBlocks(blockIds);
    mBlockMasses.assign(nBlocks, 0.0);
    mBlockCenters.assign(nBlocks, std::array<double, 3>{0.0, 0.0, 0.0});
    mBlockInertiaIsqrt.assign(nBlocks, arma::eye<arma::Mat<double>>(3, 3));

    // Masses and centres in one pass over the atoms, then the inertia
    // tensors in a second one: the cost does not grow with the block count.
    std::vector<std::array<double, 3>> moments(nBlocks, std::array<double, 3>{0.0, 0.0, 0.0});
    for (std::size_t t = 0; t < n; ++t) {
        const int b = blockIds[t];
        mBlockMasses[b] += masses[t];
        for (int c = 0; c < 3; ++c) moments[b][c] += masses[t] * positions[t][c];
    }
    for (std::size_t b = 0; b < nBlocks; ++b)
        if (mBlockMasses[b] > 0.0)
            for (int c = 0; c < 3; ++c) mBlockCenters[b][c] = moments[b][c] / mBlockMasses[b];

    // xx, yy, zz, xy, xz, yz
    std::vector<std::array<double, 6>> inertia(nBlocks, std::array<double, 6>{});
    for (std::size_t t = 0; t < n; ++t) {
        const int b = blockIds[t];
        const double m = masses[t];
        const double x = positions[t][0] - mBlockCenters[b][0];
        const double y = positions[t][1] - mBlockCenters[b][1];
        const double z = positions[t][2] - mBlockCenters[b][2];
        std::array<double, 6>& I = inertia[b];
        I[0] += m * (y * y + z * z);
        I[1] += m * (z * z + x * x);
        I[2] += m * (x * x + y * y);
        I[3] -= m * x * y;
        I[4] -= m * x * z;
        I[5] -= m * y * z;
    }

    // Rotations that move no atom (all three of a one-atom or empty block,
    // the one about the line of a collinear block) and the translations of
    // an empty block are null directions of the projection: each adds one
    // zero eigenvalue beside the six rigid-body motions of the structure.
    unsigned int nullDirections = 0;
    for (std::size_t b = 0; b < nBlocks; ++b) {
        if (mBlockMasses[b] <= 0.0) {
            nullDirections += 6;
            continue;
        }
        std::array<double, 6> const& J = inertia[b];
        if (J[0] + J[1] + J[2] <= kInertiaTraceFloor) {
            nullDirections += 3;
            continue;
        }
        arma::Mat<double> I = {{J[0], J[3], J[4]}, {J[3], J[1], J[5]}, {J[4], J[5], J[2]}};
        arma::Col<double> moment;
        arma::Mat<double> axes;
        if (!arma::eig_sym(moment, axes, I))
            throw std::runtime_error("NormalModeEngine: the inertia tensor of block " +
                                     std::to_string(b) + " has no eigen-decomposition");
        const double largestMoment = moment.max();
        arma::Col<double> scale(3);
        for (arma::uword k = 0; k < 3; ++k) {
            if (moment[k] > kSingularMomentRatio * largestMoment) {
                scale[k] = 1.0 / std::sqrt(moment[k]);
            } else {
                scale[k] = 0.0;
                ++nullDirections;
            }
        }
        mBlockInertiaIsqrt[b] = axes * arma::diagmat(scale) * axes.t();
    }
    mNumTrivialModes = 6 + nullDirections;

    const arma::uword nTriples = 12 * n;
    arma::Mat<arma::uword> locations(2, nTriples, arma::fill::none);
    arma::Col<double> values(nTriples, arma::fill::none);
    arma::uword k = 0;
    auto add = [&](arma::uword row, arma::uword column, double value) {
        locations(0, k) = row;
        locations(1, k) = column;
        values(k) = value;
        ++k;
    };
    for (std::size_t t = 0; t < n; ++t) {
        const arma::uword b = static_cast<arma::uword>(blockIds[t]);
        const double m = masses[t];
        const double translation = std::sqrt(m / mBlockMasses[b]);
        for (arma::uword i = 0; i < 3; ++i) add(3 * t + i, 6 * b + i, translation);
        const arma::Mat<double>& R = mBlockInertiaIsqrt[b];
        const double s[3] = {positions[t][0] - mBlockCenters[b][0],
                             positions[t][1] - mBlockCenters[b][1],
                             positions[t][2] - mBlockCenters[b][2]};
        const double sqrtMass = std::sqrt(m);
        for (arma::uword i = 0; i < 3; ++i) {
            const double a[3] = {R(i, 0), R(i, 1), R(i, 2)};
            add(3 * t + 0, 6 * b + 3 + i, sqrtMass * (a[1] * s[2] - a[2] * s[1]));
            add(3 * t + 1, 6 * b + 3 + i, sqrtMass * (a[2] * s[0] - a[0] * s[2]));
            add(3 * t + 2, 6 * b + 3 + i, sqrtMass * (a[0] * s[1] - a[1] * s[0]));
        }
    }
    if (info)
        info->printInfo(" Memory required for the RTB projection matrix",
                        static_cast<double>(nTriples) * 3.0 * 8.0 / 1024.0 / 1024.0, "Mb");
    mProlongation =
        arma::SpMat<double>(locations, values, 3 * n, 6 * nBlocks, true, true);
}

void NormalModeEngine::buildCAProlongationMatrix(const std::vector<double>& masses,
                                                 const std::vector<int>& blockIds) {
    const std::size_t n = blockIds.size();
    if (masses.size() != n)
        throw std::invalid_argument("NormalModeEngine: " + std::to_string(n) + " block ids and " +
                                    std::to_string(masses.size()) + " masses must match");
    const std::size_t nBlocks = countBlocks(blockIds);
    mBlockMasses.assign(nBlocks, 0.0);
    for (std::size_t t = 0; t < n; ++t) mBlockMasses[blockIds[t]] += masses[t];

    arma::Mat<arma::uword> locations(2, 3 * n, arma::fill::none);
    arma::Col<double> values(3 * n, arma::fill::none);
    for (std::size_t t = 0; t < n; ++t) {
        const arma::uword b = static_cast<arma::uword>(blockIds[t]);
        const double value = std::sqrt(masses[t] / mBlockMasses[b]);
        for (arma::uword c = 0; c < 3; ++c) {
            locations(0, 3 * t + c) = 3 * t + c;
            locations(1, 3 * t + c) = 3 * b + c;
            values(3 * t + c) = value;
        }
    }
    mProlongation = arma::SpMat<double>(locations, values, 3 * n, 3 * nBlocks, true, true);
}

void NormalModeEngine::diagonalize(arma::Col<double>& eigval, arma::Mat<double>& eigvec) {
    // Empty unless a solve succeeds: the linear-algebra library also empties
    // its outputs when its solve fails.
    eigval.reset();
    eigvec.reset();
    if (!mProjectedFrames.empty()) {
        // The solver cannot be asked for no pairs.
        if (mNumModes > 0) {
            Spectra::SymEigsSolver<NormalModeEngine> solver(*this, mNumModes, 2 * mNumModes);
            arma::Col<double> start = arma::randu<arma::Col<double>>(rows()) - 0.5;
            solver.init(start.memptr());
            solver.compute(Spectra::SortRule::LargestAlge, 1000, 1e-10);
            const Eigen::VectorXd values = solver.eigenvalues();
            const Eigen::MatrixXd vectors = solver.eigenvectors();
            eigval = arma::Col<double>(values.data(), values.size());
            eigvec = arma::Mat<double>(vectors.data(), vectors.rows(), vectors.cols());
        }
    } else if (mSystem->mHessian) {
        const arma::SpMat<double> reduced =
            mProlongation.t() * (*mSystem->mHessian * mProlongation);
        const arma::uword dim = reduced.n_rows;
        const arma::uword wanted = mNumModes + mNumTrivialModes;
        if (dim <= kDenseLimit || wanted + 1 >= dim) {
            // Small (or asked for nearly every pair): a full decomposition,
            // which never falls short of pairs.
            arma::Col<double> all;
            arma::Mat<double> allVectors;
            if (arma::eig_sym(all, allVectors, arma::Mat<double>(reduced))) {
                const arma::uword kept = std::min(wanted, dim);
                eigval = all.head(kept);
                eigvec = allVectors.head_cols(kept);
            }
        } else {
            arma::eigs_opts options;
            options.tol = 0.01;
            arma::eigs_sym(eigval, eigvec, reduced, wanted, "sm", options);
        }
    } else {
        if (!mSystem->mTrajectoryMatrix)
            throw std::invalid_argument(
                "NormalModeEngine: the network has neither a Hessian nor a trajectory matrix");
        const arma::Mat<double> reduced =
            arma::Mat<double>(mProlongation.t() * *mSystem->mTrajectoryMatrix) * mProlongation;
        arma::eig_sym(eigval, eigvec, reduced);
    }
    if (mInfo)
        for (arma::uword i = 0; i < eigval.n_elem; ++i)
            mInfo->printInfo((" Eigenvalue " + std::to_string(i) + " ").c_str(), eigval[i]);
}

void NormalModeEngine::performNMA() {
    arma::Col<double> eigval;
    arma::Mat<double> eigvec;
    diagonalize(eigval, eigvec);
    const arma::uword n = eigval.n_elem;
    const bool hasHessian = mSystem->mHessian != nullptr;

    // The near-zero eigenvalues end at the drop of four orders of magnitude
    // to the first true one.  Among themselves they are rounding noise (exact
    // zeros beside 1e-16 for the null directions of singular blocks), whose
    // neighbours can differ by as much, so the last drop from a near-zero
    // value counts, not the first.
    mFirstMode = 0;
    if (hasHessian && n > 0 && std::fabs(eigval[0]) < kZeroEigenvalue) {
        mFirstMode = static_cast<unsigned int>(n);
        for (arma::uword i = 0; i + 1 < n && std::fabs(eigval[i]) < kZeroEigenvalue; ++i)
            if (std::fabs(eigval[i] / eigval[i + 1]) < kEigenvalueGap)
                mFirstMode = static_cast<unsigned int>(i + 1);
    }
    if (mFirstMode + mNumModes > n) {
        // Without modes the run still has its rigid search; with modes asked
        // for it has nothing to go on with.
        if (mNumModes > 0)
            stopOnNetworkFault(
                "the normal modes cannot be computed: " + modeCountText(mNumModes) +
                " were asked for, the eigen-solve found " + std::to_string(n) +
                " eigenpairs and the first " + std::to_string(mFirstMode) +
                " of them are rigid-body motions (the structure has " +
                std::to_string(mProlongation.n_cols) + " block coordinates, " +
                std::to_string(mNumTrivialModes) + " of them without motion)");
    }

    // Column of the decomposition behind mode i: the first-mode rule with a
    // Hessian; the largest first for a trajectory's dense decomposition.
    const bool reversed = !hasHessian && mSystem->mTrajectoryMatrix != nullptr;
    auto column = [&](unsigned int i) -> arma::uword {
        if (hasHessian) return mFirstMode + i;
        return reversed ? n - 1 - i : i;
    };

    mBlockRotations.clear();
    mBlockTranslations.clear();
    const std::size_t nBlocks = mBlockInertiaIsqrt.size();
    if (nBlocks > 0 && mProlongation.n_cols == 6 * nBlocks) {
        mBlockRotations.assign(nBlocks, std::vector<cVector3>(mNumModes));
        mBlockTranslations.assign(nBlocks, std::vector<cVector3>(mNumModes));
        for (std::size_t g = 0; g < nBlocks; ++g) {
            const arma::Mat<double>& R = mBlockInertiaIsqrt[g];
            // A block without atoms has no centre to move.
            const double isqrtMass =
                mBlockMasses[g] > 0.0 ? 1.0 / std::sqrt(mBlockMasses[g]) : 0.0;
            for (unsigned int i = 0; i < mNumModes; ++i) {
                const arma::uword m = column(i);
                const arma::Col<double> w = R * eigvec.submat(6 * g + 3, m, 6 * g + 5, m);
                mBlockRotations[g][i] = cVector3(w[0], w[1], w[2]);
                mBlockTranslations[g][i] =
                    cVector3(eigvec(6 * g, m), eigvec(6 * g + 1, m), eigvec(6 * g + 2, m)) *
                    isqrtMass;
            }
        }
    }

    mEigenvalues.set_size(mNumModes);
    arma::Mat<double> kept(mProlongation.n_cols, mNumModes);
    for (unsigned int i = 0; i < mNumModes; ++i) {
        const arma::uword m = column(i);
        mEigenvalues[i] = hasHessian ? eigval[m] : 1.0 / eigval[m];
        kept.col(i) = eigvec.col(m);
    }
    mModes = arma::Mat<double>(mProlongation * kept);
    mModes.each_col() %= mSystem->mIsqrtMass;
}

arma::Mat<double> NormalModeEngine::getModesMatrix(int atom) const {
    arma::Mat<double> out(3, mNumModes);
    for (unsigned int j = 0; j < mNumModes; ++j)
        for (int r = 0; r < 3; ++r) out(r, j) = mModes(3 * atom + r, j);
    return out;
}

int NormalModeEngine::rows() const { return static_cast<int>(mProlongation.n_cols); }

int NormalModeEngine::cols() const { return static_cast<int>(mProlongation.n_cols); }

void NormalModeEngine::perform_op(const double* x_in, double* y_out) const {
    const arma::uword n = static_cast<arma::uword>(rows());
    const arma::Col<double> x(const_cast<double*>(x_in), n, false, true);
    arma::Col<double> y(y_out, n, false, true);
    y.zeros();
    for (arma::Col<double> const& v : mProjectedFrames) y += arma::dot(v, x) * v;
}

void NormalModeEngine::getBlockMasses(const std::list<int>& atoms,
                                      std::vector<double>& out) const {
    out.resize(atoms.size());
    std::size_t k = 0;
    for (int atom : atoms) out[k++] = mSystem->mMass(3 * atom);
}
