#include "NMAEngine/NormalModeEngine.h"

#include <Spectra/SymEigsSolver.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <iomanip>
#include <stdexcept>
#include <string>
#include <utility>

#include "IO/cInfo.h"
#include "Math/GeometryHelpers.h"
#include "Math/QCProtCoordinates.h"
#include "Math/QuaternionHelpers.h"
#include "Math/cMatrix33.h"
#include "Mechanics/NetworkFault.h"
#include "Mechanics/NetworkPieces.h"
#include "Mechanics/System.h"
#include "PDB/cPDBAtom.h"
#include "PDB/cTrajectory.h"
#include "QCProt/QCProt.h"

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

// An inertia tensor with a trace at most this small belongs to a block of
// one atom (or of none); its rotations are left out with an identity.
constexpr double kInertiaTraceFloor = 1e-11;

// Principal moments below this share of the largest are zero: the atoms lie
// on one line (two atoms always do), and the rotation about that line moves
// nothing.
constexpr double kSingularMomentRatio = 1e-10;

// Eigenvalues at most this share of the spectrum's scale are motions
// without restoring force: rigid-body motions, or motions of nothing.  Their
// rounding stays below 1e-14 of the scale; the softest true motions of a
// predicted model with long loops lie from 5e-7 of it up, below 1e-4 in
// absolute terms, where those of a compact protein begin.
constexpr double kZeroEigenvalueShare = 1e-8;

// "1 mode", "2 modes".
std::string counted(std::size_t n, const std::string& noun) {
    return std::to_string(n) + " " + noun + (n == 1 ? "" : "s");
}

// The smallest length with one decimal that is longer than the given one:
// springs join atoms closer than the cutoff, not at it.
std::string tenthAbove(double length) {
    char text[32];
    std::snprintf(text, sizeof text, "%.1f", (std::floor(10.0 * length) + 1.0) / 10.0);
    return text;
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
    if (mNumModes > 0 && mSystem->mHessian) refuseNetworkInPieces(positions, blockIds);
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

void NormalModeEngine::refuseNetworkInPieces(const std::vector<std::array<double, 3>>& positions,
                                             const std::vector<int>& blockIds) const {
    const NetworkPieces pieces = findNetworkPieces(*mSystem->mHessian, blockIds);
    if (pieces.count < 2) return;
    // Each piece moves freely against the others: the modes would be those
    // motions rather than the structure's own.
    throw NetworkFault("the normal modes cannot be computed: the elastic network falls apart into " +
                       std::to_string(pieces.count) +
                       " pieces that no spring joins; a cutoff of at least " +
                       tenthAbove(joiningDistance(pieces, positions)) + " A would join them into one");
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
        arma::SpMat<double> reduced = mProlongation.t() * (*mSystem->mHessian * mProlongation);
        const arma::uword dim = reduced.n_rows;
        const arma::uword wanted = mNumModes + mNumTrivialModes;
        // The mean eigenvalue over the block coordinates that move atoms.
        const arma::uword nullDirections = mNumTrivialModes - 6;
        const double trace = arma::trace(reduced);
        mSpectrumScale = dim > nullDirections && trace > 0.0 ? trace / (dim - nullDirections) : 1.0;
        if (dim <= DENSE_SOLVE_LIMIT || wanted + 1 >= dim) {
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
            // Solved at unit scale: the solver's convergence test has an
            // absolute floor, which would otherwise pass rounding noise of a
            // soft network (a small stiffness) as eigenvalues.
            reduced /= mSpectrumScale;
            arma::eigs_opts options;
            options.tol = 0.01;
            if (arma::eigs_sym(eigval, eigvec, reduced, wanted, "sm", options)) eigval *= mSpectrumScale;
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

    // The motions without restoring force come first, measured against the
    // spectrum's scale: the sparse solver returns any number of them, from
    // none to all, so neither their count nor a gap after them marks their
    // end, and a soft structure has true motions far below any fixed bound.
    mFirstMode = 0;
    if (hasHessian) {
        const double zero = kZeroEigenvalueShare * mSpectrumScale;
        while (mFirstMode < n && std::fabs(eigval[mFirstMode]) <= zero) ++mFirstMode;
    }
    if (mFirstMode + mNumModes > n) {
        // Without modes the run still has its rigid search; with modes asked
        // for it has nothing to go on with.
        if (mNumModes > 0) {
            std::string message = "the normal modes cannot be computed: " + counted(mNumModes, "mode") +
                                  (mNumModes == 1 ? " was" : " were") + " asked for, but the eigen-solve found " +
                                  counted(n, "eigenpair");
            if (mFirstMode > 0) {
                char share[64];
                std::snprintf(share, sizeof share, "%g of their mean, %g", kZeroEigenvalueShare, mSpectrumScale);
                message += " and the first " + std::to_string(mFirstMode) + " of them " +
                           (mFirstMode == 1 ? "is a motion" : "are motions") +
                           " without restoring force (eigenvalues of at most " + share + ")";
            }
            throw NetworkFault(message + "; the structure has " + counted(mProlongation.n_cols, "block coordinate") +
                               ", " + std::to_string(mNumTrivialModes) +
                               " of them without motion, and its elastic network holds it too loosely for that "
                               "many modes: choose a larger --cutoff, so that more springs hold it together, "
                               "fewer --nmodes, or fit its loosely held pieces one by one");
        }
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

// Deformations along the modes, amplitude fits and trajectory projection.

namespace {

// Amplitudes, turns and displacements below this are none.
constexpr double kNoMotion = 1e-11;
// Norm of the displacement along the modes on which the fitted screw finds
// each block's rigid motion.
constexpr double kProbe = 1e-4;

enum class AxisPoint { SmallAngle, Finite };

// A block's angular vector W and centre translation T for some amplitudes;
// turns is false when the block only translates.
struct BlockScrew {
    cVector3 W;
    cVector3 T;
    bool turns;
};

// The rigid motion r -> turn (r - centre) + centre + shift of one block.
struct RigidMotion {
    cMatrix33 turn;
    cVector3 centre;
    cVector3 shift;

    cVector3 operator()(cVector3 const& r) const { return turn * (r - centre) + centre + shift; }
};

// The screw of angle theta = |W| about the axis e = W / theta through an
// axis point p, with the slide h = (T . e) e along the axis, written as a
// turn about the block centre c followed by a shift of c by (I - R)(p - c) +
// h.  The finite axis point carries c to c + T exactly, so the shift is T
// (also where tan(theta / 2) vanishes: a whole number of turns only
// translates); for the small-angle point p - c = e x g / theta, with g = T - h,
// the shift is taken in closed form, which stays exact for small turns.
RigidMotion screwMotion(BlockScrew const& s, cVector3 const& c, AxisPoint form) {
    RigidMotion motion{cMatrix33(), c, s.T};
    motion.turn.setIdentity();
    if (!s.turns) return motion;
    const double theta = s.W.norm();
    const cVector3 e = s.W / theta;
    motion.turn.fromAxisAngle(e, std::fmod(theta, 2.0 * M_PI));
    if (form == AxisPoint::SmallAngle) {
        const cVector3 h = e * (s.T | e);
        const cVector3 g = s.T - h;
        const double half = std::sin(theta / 2.0);
        motion.shift = h + g * (std::sin(theta) / theta) + (e ^ g) * (2.0 * half * half / theta);
    }
    return motion;
}

cVector3 centreOf(NormalModeEngine const& engine, std::size_t b) {
    auto const& c = engine.mBlockCenters.at(b);
    return cVector3(c[0], c[1], c[2]);
}

// The block lists must exist and stay within the atoms given.
void checkBlockLists(NormalModeEngine const& engine, std::size_t nAtoms) {
    if (engine.mBlocks.empty())
        throw std::invalid_argument(
            "NormalModeEngine: no block atom lists; call loadCAlphaId2AtomId first");
    for (std::size_t b = 0; b < engine.mBlocks.size(); ++b)
        for (int t : engine.mBlocks[b])
            if (t < 0 || static_cast<std::size_t>(t) >= nAtoms)
                throw std::invalid_argument("NormalModeEngine: block " + std::to_string(b) +
                                            " lists atom " + std::to_string(t) +
                                            " of a structure of " + std::to_string(nAtoms) +
                                            " atoms");
}

// Moves every listed atom of in by its block's screw and hands the new
// position to place(atom index, position).  Blocks without atoms have
// nothing to move.
template <class ScrewOf, class Place>
void moveBlocks(NormalModeEngine const& engine, std::vector<cPDBAtom> const& in, ScrewOf screwOf,
                AxisPoint form, Place place) {
    for (std::size_t b = 0; b < engine.mBlocks.size(); ++b) {
        if (engine.mBlocks[b].empty()) continue;
        const RigidMotion motion = screwMotion(screwOf(b), centreOf(engine, b), form);
        for (int t : engine.mBlocks[b]) place(t, motion(in[t].mPosition));
    }
}

// The screw of block b for one mode with amplitude x.
BlockScrew modeScrew(NormalModeEngine const& engine, std::size_t b, int mode, double x) {
    const cVector3& rotation = engine.mBlockRotations.at(b).at(mode);
    return {rotation * x, engine.mBlockTranslations.at(b).at(mode) * x,
            rotation.norm() >= kNoMotion};
}

// The screw of block b for amplitudes a of norm aNorm over the first modes.
BlockScrew combinedScrew(NormalModeEngine const& engine, std::size_t b,
                         std::vector<double> const& a, double aNorm) {
    BlockScrew s{cVector3(0.0), cVector3(0.0), false};
    for (std::size_t j = 0; j < a.size(); ++j) {
        s.W += engine.mBlockRotations.at(b).at(j) * a[j];
        s.T += engine.mBlockTranslations.at(b).at(j) * a[j];
    }
    s.turns = s.W.norm() / aNorm >= kNoMotion;
    return s;
}

double normOf(std::vector<double> const& a) {
    double sum = 0.0;
    for (double v : a) sum += v * v;
    return std::sqrt(sum);
}

// An output atom list of another size than the input becomes a copy of it,
// so that every input atom has its place.
void fitToInput(std::vector<cPDBAtom>& out, std::vector<cPDBAtom> const& in) {
    if (out.size() != in.size()) out = in;
}

void copyPositions(std::vector<cPDBAtom> const& in, std::vector<cPDBAtom>& out) {
    fitToInput(out, in);
    for (std::size_t t = 0; t < in.size(); ++t) out[t].mPosition = in[t].mPosition;
}

void copyPositions(std::vector<cPDBAtom> const& in, cVector3* out) {
    for (std::size_t t = 0; t < in.size(); ++t) out[t] = in[t].mPosition;
}

template <class ScrewOf>
void moveAtoms(NormalModeEngine const& engine, std::vector<cPDBAtom>& out,
               std::vector<cPDBAtom> const& in, ScrewOf screwOf, AxisPoint form) {
    checkBlockLists(engine, in.size());
    fitToInput(out, in);
    moveBlocks(engine, in, screwOf, form,
               [&out](int t, cVector3 const& p) { out[t].mPosition = p; });
}

template <class ScrewOf>
void moveAtoms(NormalModeEngine const& engine, cVector3* out, std::vector<cPDBAtom> const& in,
               ScrewOf screwOf, AxisPoint form) {
    checkBlockLists(engine, in.size());
    moveBlocks(engine, in, screwOf, form, [out](int t, cVector3 const& p) { out[t] = p; });
}

// The screw motions of one mode with amplitude x; out is an atom list or a
// position array.
template <class Out>
void screwAlongMode(NormalModeEngine const& engine, int mode, double x, Out& out,
                    std::vector<cPDBAtom> const& in, AxisPoint form) {
    if (std::fabs(x) < kNoMotion) return copyPositions(in, out);
    moveAtoms(
        engine, out, in, [&](std::size_t b) { return modeScrew(engine, b, mode, x); }, form);
}

// The screw motions of several modes.
template <class Out>
void screwAlongModes(NormalModeEngine const& engine, std::vector<double> const& a, Out& out,
                     std::vector<cPDBAtom> const& in, AxisPoint form) {
    const double aNorm = normOf(a);
    if (a.empty() || aNorm < kNoMotion) return copyPositions(in, out);
    moveAtoms(
        engine, out, in, [&](std::size_t b) { return combinedScrew(engine, b, a, aNorm); }, form);
}

// A coordinate set of the superposition routines that frees itself.
using QcprotSet = std::unique_ptr<double*, void (*)(double**)>;

QcprotSet makeQcprotSet(std::size_t n) { return QcprotSet(new_qcprotAtoms(n), delete_qcprotAtoms); }

}  // namespace

void NormalModeEngine::loadCAlphaId2AtomId(const std::vector<int>& blockIds) {
    mBlocks.resize(countBlocks(blockIds));
    for (std::size_t j = 0; j < blockIds.size(); ++j)
        mBlocks[blockIds[j]].push_back(static_cast<int>(j));
}

void NormalModeEngine::shiftIndices(std::set<int>& atoms) {
    for (int a : atoms) mModes.insert_rows(3 * static_cast<arma::uword>(a), 3);
}

arma::Col<double> NormalModeEngine::getDisplacement(const arma::Col<double>& amplitudes) const {
    return mModes * amplitudes;
}

void NormalModeEngine::applyNonLinearTransformation(int mode, double amplitude,
                                                    std::vector<cPDBAtom>& out,
                                                    const std::vector<cPDBAtom>& in) const {
    screwAlongMode(*this, mode, amplitude, out, in, AxisPoint::SmallAngle);
}

void NormalModeEngine::applyNonLinearTransformation(int mode, double amplitude, cVector3* out,
                                                    const std::vector<cPDBAtom>& in) const {
    screwAlongMode(*this, mode, amplitude, out, in, AxisPoint::SmallAngle);
}

void NormalModeEngine::applyLargeNonLinearTransformation(int mode, double amplitude,
                                                         cVector3* out,
                                                         const std::vector<cPDBAtom>& in) const {
    screwAlongMode(*this, mode, amplitude, out, in, AxisPoint::Finite);
}

void NormalModeEngine::applyNonLinearTransformation(const std::vector<double>& amplitudes,
                                                    std::vector<cPDBAtom>& out,
                                                    const std::vector<cPDBAtom>& in) const {
    screwAlongModes(*this, amplitudes, out, in, AxisPoint::SmallAngle);
}

void NormalModeEngine::applyNonLinearTransformation(const std::vector<double>& amplitudes,
                                                    cVector3* out,
                                                    const std::vector<cPDBAtom>& in) const {
    screwAlongModes(*this, amplitudes, out, in, AxisPoint::SmallAngle);
}

void NormalModeEngine::applyLargeNonLinearTransformation(const std::vector<double>& amplitudes,
                                                         std::vector<cPDBAtom>& out,
                                                         const std::vector<cPDBAtom>& in) const {
    screwAlongModes(*this, amplitudes, out, in, AxisPoint::Finite);
}

void NormalModeEngine::applyNonLinearTransformation(const arma::Col<double>& amplitudes,
                                                    std::vector<cPDBAtom>& out,
                                                    const std::vector<cPDBAtom>& in) const {
    const arma::Col<double> u = mModes * amplitudes;
    const double length = arma::norm(u);
    if (length < kNoMotion) return copyPositions(in, out);
    checkBlockLists(*this, in.size());
    if (u.n_elem != 3 * in.size())
        throw std::invalid_argument("NormalModeEngine: modes of " + std::to_string(u.n_elem / 3) +
                                    " atoms for a structure of " + std::to_string(in.size()));

    // The probe displacement, and then the result, are built on a copy, so
    // that out may be in itself.
    std::vector<cPDBAtom> moved = in;
    for (std::size_t t = 0; t < in.size(); ++t)
        moved[t].mPosition += cVector3(u[3 * t], u[3 * t + 1], u[3 * t + 2]) * (kProbe / length);
    const double scale = length / kProbe;

    for (std::size_t b = 0; b < mBlocks.size(); ++b) {
        std::list<int> const& atoms = mBlocks[b];
        std::vector<double> weights;
        getBlockMasses(atoms, weights);
        double blockMass = 0.0;
        for (double w : weights) blockMass += w;
        if (atoms.empty() || blockMass <= 0.0) continue;

        const int n = static_cast<int>(atoms.size());
        QcprotSet start = makeQcprotSet(atoms.size());
        QcprotSet probe = makeQcprotSet(atoms.size());
        std2qcprot(in, atoms, start.get());
        std2qcprot(moved, atoms, probe.get());
        double startCentre[3], probeCentre[3];
        GetCenter(start.get(), n, weights.data(), startCentre);
        GetCenter(probe.get(), n, weights.data(), probeCentre);
        ShiftCoordsMinus(start.get(), n, startCentre);
        ShiftCoordsMinus(probe.get(), n, probeCentre);
        double A[9], rotation[9], rmsd = 0.0;
        // Left as no turn when the superposition defines none (one atom).
        double quaternion[4] = {1.0, 0.0, 0.0, 0.0};
        const double E0 = InnerProduct(A, start.get(), probe.get(), n, weights.data());
        FastCalcRMSDAndRotation(rotation, quaternion, A, &rmsd, E0, n, -1.0);
        arma::Col<double> axis(3);
        double theta = 0.0;
        quaternion2AxisAndAngle(quaternion, axis, theta);
        (mBlockTranslations.at(b).at(0) * amplitudes(0)).print();
        mBlockRotations.at(b).at(0).normalizedVersion().print();

        ShiftCoordsPlus(start.get(), n, startCentre);
        const cVector3 t(probeCentre[0] - startCentre[0], probeCentre[1] - startCentre[1],
                         probeCentre[2] - startCentre[2]);
        if (std::fabs(theta) < kNoMotion) {
            const cVector3 shift = t * scale;
            ShiftCoordsPlus(start.get(), n, &shift.x);
        } else {
            const cVector3 v(axis[0], axis[1], axis[2]);
            const cVector3 h = v * (t | v);
            const cVector3 g = t - h;
            const cVector3 p = cVector3(startCentre) + (v ^ g) / theta;
            double turn[4], turnMatrix[9];
            axisAndAngle2Quaternion(axis, std::fmod(scale * theta, 2.0 * M_PI), turn);
            quaternion2RotationMatrix(turn, turnMatrix);
            applyRotationMatrix(start.get(), n, turnMatrix, &p.x);
            const cVector3 slide = h * scale;
            ShiftCoordsPlus(start.get(), n, &slide.x);
        }
        qcprot2std(start.get(), atoms, moved);
    }
    fitToInput(out, in);
    for (std::size_t t = 0; t < in.size(); ++t) out[t].mPosition = moved[t].mPosition;
}

void NormalModeEngine::computeBestAmplitudes(int nModes, const std::vector<cPDBAtom>& current,
                                             const std::vector<cPDBAtom>& reference,
                                             std::vector<double>& amplitudes, double* rmsdBefore,
                                             double* rmsdAfter,
                                             std::vector<unsigned int>* atomIds) const {
    if (current.size() != reference.size() || (atomIds && atomIds->size() != current.size()))
        throw std::invalid_argument(
            "NormalModeEngine: " + std::to_string(current.size()) + " current and " +
            std::to_string(reference.size()) + " reference atoms" +
            (atomIds ? " for " + std::to_string(atomIds->size()) + " atom ids" : std::string()));
    const arma::Col<double>& sqrtMass = mSystem->mSqrtMass;
    // The network coordinate of the i-th atom of the conformations: weights,
    // masses and mode rows are all taken there.
    auto network = [atomIds](std::size_t i) -> arma::uword {
        return 3 * static_cast<arma::uword>(atomIds ? (*atomIds)[i] : i);
    };
    const std::size_t m = current.size();
    arma::Col<double> D(3 * m);
    double M = 0.0;
    for (std::size_t i = 0; i < m; ++i) {
        const cVector3 d = current[i].mPosition - reference[i].mPosition;
        const arma::uword row = network(i);
        D(3 * i) = sqrtMass(row) * d.x;
        D(3 * i + 1) = sqrtMass(row) * d.y;
        D(3 * i + 2) = sqrtMass(row) * d.z;
        M += mSystem->mMass(row);
    }
    const double before2 = arma::dot(D, D) / M;
    const double before = std::sqrt(before2);
    if (rmsdBefore) *rmsdBefore = before;
    // What the fit explains can exceed the total by rounding only.
    auto residual = [before2](double explained) {
        return std::sqrt(std::max(0.0, before2 - explained));
    };

    const arma::uword n =
        static_cast<arma::uword>(std::clamp<long>(nModes, 0, static_cast<long>(mModes.n_cols)));
    amplitudes.assign(n, 0.0);
    double after = before;
    if (!atomIds) {
        const arma::Mat<double> w = mModes.head_cols(n).eval().each_col() % sqrtMass;
        arma::Col<double> shares(n);
        for (arma::uword k = 0; k < n; ++k) {
            amplitudes[k] = arma::dot(w.col(k), D);
            shares(k) = amplitudes[k] * amplitudes[k] / M;
        }
        shares.print();
        after = residual(arma::accu(shares));
    } else {
        arma::Mat<double> W(3 * m, n);
        for (std::size_t i = 0; i < m; ++i)
            for (arma::uword c = 0; c < 3; ++c)
                for (arma::uword k = 0; k < n; ++k)
                    W(3 * i + c, k) = sqrtMass(network(i) + c) * mModes(network(i) + c, k);
        std::printf("%12.6f", before);
        for (arma::uword k = 1; k <= n; ++k) {
            const arma::Mat<double> Wk = W.head_cols(k);
            const arma::Col<double> a = arma::solve(Wk, D);
            after = residual(arma::dot(D, Wk * a) / M);
            std::printf("%12.6f", after);
            if (k == n) amplitudes.assign(a.begin(), a.end());
        }
        std::printf("\n");
    }
    if (rmsdAfter) *rmsdAfter = after;
}

void NormalModeEngine::computeMinMaxAmplitudes(cTrajectory* /*trajectory*/, int mode,
                                               double* minMax) const {
    minMax[0] = 0.0;
    minMax[1] = 0.0;
    const std::size_t nBlocks = mBlockMasses.size();
    double norm2 = 0.0;
    for (std::size_t b = 0; b < nBlocks; ++b)
        norm2 += mBlockTranslations.at(b).at(mode).norm2() + mBlockRotations.at(b).at(mode).norm2();
    for (arma::Col<double> const& f : mProjectedFrames) {
        double s = 0.0;
        for (std::size_t b = 0; b < nBlocks; ++b) {
            // A block without atoms has neither motion nor amplitude.
            if (mBlockMasses[b] <= 0.0) continue;
            const arma::uword o = 6 * b;
            const cVector3 translation =
                cVector3(f(o), f(o + 1), f(o + 2)) / std::sqrt(mBlockMasses[b]);
            const arma::Col<double> w = mBlockInertiaIsqrt[b] * f.subvec(o + 3, o + 5);
            s += (translation | mBlockTranslations[b][mode]) +
                 (cVector3(w[0], w[1], w[2]) | mBlockRotations[b][mode]);
        }
        s /= norm2;
        minMax[0] = std::min(minMax[0], s);
        minMax[1] = std::max(minMax[1], s);
    }
}

namespace {

// P^T y of the mass-weighted positions y(3i + c) = r_i,c f / mIsqrtMass[3i]
// of the trajectory's atoms, f = 1 / sqrt(number of frames).
template <class Position>
arma::Col<double> projectFrame(NormalModeEngine const& engine, cTrajectory const& trajectory,
                               Position position) {
    const int nFrames = static_cast<int>(trajectory.mFrames.size());
    const double f = 1.0 / std::sqrt(static_cast<double>(nFrames));
    arma::Col<double> y(3 * static_cast<arma::uword>(trajectory.mNumAtoms));
    for (int i = 0; i < trajectory.mNumAtoms; ++i)
        for (int c = 0; c < 3; ++c)
            y(3 * i + c) = position(i, c) * f / engine.mSystem->mIsqrtMass(3 * i);
    return engine.mProlongation.t() * y;
}

arma::Col<double> projectPositions(NormalModeEngine const& engine, cTrajectory const& trajectory,
                                   std::vector<std::array<double, 3>> const& positions) {
    if (positions.size() < static_cast<std::size_t>(std::max(0, trajectory.mNumAtoms)))
        throw std::invalid_argument("NormalModeEngine: a reference of " +
                                    std::to_string(positions.size()) +
                                    " atoms for a trajectory of " +
                                    std::to_string(trajectory.mNumAtoms));
    return projectFrame(engine, trajectory, [&](int i, int c) { return positions[i][c]; });
}

arma::Col<double> projectFrameOf(NormalModeEngine const& engine, cTrajectory const& trajectory,
                                 int frame) {
    cVector3 const* positions = trajectory.mFrames.at(frame);
    return projectFrame(engine, trajectory,
                        [positions](int i, int c) { return (&positions[i].x)[c]; });
}

}  // namespace

void NormalModeEngine::projectTrajectory(cTrajectory* trajectory,
                                         const std::vector<std::array<double, 3>>& reference) {
    projectAvTrajectory(trajectory, reference);
    for (std::size_t k = 0; k < trajectory->mFrames.size(); ++k)
        mProjectedFrames.push_back(projectFrameOf(*this, *trajectory, static_cast<int>(k)) -
                                   mProjectedReference);
}

void NormalModeEngine::projectTrajectory(cTrajectory* trajectory,
                                         const std::vector<std::array<double, 3>>& reference,
                                         int frame) {
    projectAvTrajectory(trajectory, reference);
    projectTrajectory(trajectory, frame);
}

void NormalModeEngine::projectTrajectory(cTrajectory* trajectory, int frame) {
    const double weight = trajectory->mWeights.at(mProjectedFrames.size());
    mProjectedFrames.push_back(
        (projectFrameOf(*this, *trajectory, frame) - mProjectedReference) * std::sqrt(weight));
}

void NormalModeEngine::projectAvTrajectory(cTrajectory* trajectory,
                                           const std::vector<std::array<double, 3>>& reference) {
    mProjectedFrames.reserve(trajectory->mFrames.size());
    mProjectedReference = projectPositions(*this, *trajectory, reference);
}

arma::Col<double> gererateRandomDeformations(const NormalModeEngine& engine, double energy) {
    const arma::uword n = engine.mNumModes;
    arma::Col<double> a(n);
    for (arma::uword i = 0; i < n; ++i) a(i) = myRand(-1.0, 1.0);
    a *= std::sqrt(energy) / arma::norm(a);
    return a / arma::sqrt(engine.mEigenvalues);
}

double modeSweepFactor(int frame) { return std::sin(frame * 2.0 * M_PI / (MODE_SWEEP_FRAMES - 1) - M_PI); }

void printAtomPositions(const std::vector<double>& amplitudes, const NormalModeEngine& engine,
                        const int& nAtoms, const int& nModes, const std::vector<cPDBAtom>& atoms,
                        std::ostream& out) {
    if (nAtoms > static_cast<int>(atoms.size()) ||
        3 * static_cast<arma::uword>(std::max(0, nAtoms)) > engine.mModes.n_rows ||
        nModes > static_cast<int>(amplitudes.size()) ||
        nModes > static_cast<int>(engine.mModes.n_cols))
        throw std::invalid_argument(
            "printAtomPositions: " + std::to_string(nAtoms) + " atoms and " +
            std::to_string(nModes) + " modes asked for, " + std::to_string(atoms.size()) +
            " atoms, " + std::to_string(amplitudes.size()) + " amplitudes and " +
            std::to_string(engine.mModes.n_cols) + " modes given");
    std::vector<cPDBAtom> frame(atoms.begin(), atoms.begin() + std::max(0, nAtoms));
    for (int i = 0; i < nModes; ++i) {
        const int k = MODE_SWEEP_FRAMES * i;
        for (int j = 0; j < MODE_SWEEP_FRAMES; ++j) {
            const double x = amplitudes[i] * modeSweepFactor(j);
            // MODEL record: the serial in columns 11-14.
            out << "MODEL     " << std::setw(4) << k + j + 1 << '\n';
            for (int a = 0; a < nAtoms; ++a) {
                frame[a].mPosition = atoms[a].mPosition + engine.getModeDirection(a, i) * x;
                out << &frame[a] << '\n';
            }
            out << "ENDMDL\n";
        }
    }
}
