#include <gtest/gtest.h>

#include <armadillo>
#include <array>
#include <cmath>
#include <cstdio>
#include <list>
#include <memory>
#include <random>
#include <string>
#include <tuple>
#include <vector>

#include "IO/cInfo.h"
#include "Mechanics/NetworkFault.h"
#include "Mechanics/RigidMotions.h"
#include "Mechanics/System.h"
#include "NMAEngine/NetworkFixtures.h"
#include "NMAEngine/NormalModeEngine.h"
#include "PDB/cTrajectory.h"

namespace {

arma::Mat<double> reducedHessian(NormalModeEngine const& engine) {
    return arma::Mat<double>(engine.mProlongation.t() *
                             (*engine.mSystem->mHessian * engine.mProlongation));
}

// The checks that every mode set of a block projection must pass: the kept
// eigenvalues are those of a dense solve of the projected matrix from the
// first kept pair on; every mode moves each block rigidly, by its block's
// translation and angular vector; the modes are mass-orthonormal and free
// of rigid-body motion of the whole structure.
void expectSoundModes(NormalModeEngine const& engine, Structure const& s, double tolerance) {
    const arma::uword nModes = engine.mNumModes;
    ASSERT_EQ(engine.mModes.n_rows, 3 * s.positions.size());
    ASSERT_EQ(engine.mModes.n_cols, nModes);
    ASSERT_EQ(engine.mEigenvalues.n_elem, nModes);
    if (nModes == 0) return;

    const arma::Col<double> dense = arma::eig_sym(reducedHessian(engine));
    const arma::uword zero = arma::accu(arma::abs(dense) < 1e-10);
    EXPECT_EQ(zero, engine.mNumTrivialModes);
    EXPECT_LT(relativeGap(engine.mEigenvalues, dense.subvec(zero, zero + nModes - 1)), tolerance);
    EXPECT_GT(engine.mEigenvalues.min(), 1e-4);

    for (std::size_t t = 0; t < s.positions.size(); ++t) {
        const int b = s.blocks[t];
        const auto& c = engine.mBlockCenters[b];
        const cVector3 arm(s.positions[t][0] - c[0], s.positions[t][1] - c[1],
                           s.positions[t][2] - c[2]);
        const arma::Mat<double> slice = engine.getModesMatrix(static_cast<int>(t));
        for (arma::uword i = 0; i < nModes; ++i) {
            const cVector3 rigid =
                engine.mBlockTranslations[b][i] + (engine.mBlockRotations[b][i] ^ arm);
            EXPECT_NEAR(slice(0, i), rigid.x, 1e-10);
            EXPECT_NEAR(slice(1, i), rigid.y, 1e-10);
            EXPECT_NEAR(slice(2, i), rigid.z, 1e-10);
        }
    }

    const arma::Mat<double> gram =
        engine.mModes.t() * (engine.mModes.each_col() % engine.mSystem->mMass);
    EXPECT_LT(arma::abs(gram - arma::eye(nModes, nModes)).max(), tolerance);

    for (int motion = 0; motion < 6; ++motion) {
        const arma::Col<double> u = rigidMotion(motion, s.positions, engine.mSystem->mMass);
        const arma::Col<double> overlap = engine.mModes.t() * u / arma::norm(u);
        EXPECT_LT(arma::abs(overlap).max(), tolerance) << "rigid motion " << motion;
    }
}

TEST(NormalModeEngine, SmallClusterGivesSoundModes) {
    Structure s = blobs(5, 5, 3);
    const NormalModeEngine engine(s.network(), s.positions, s.masses, s.blocks, 6, 1.0, nullptr);
    EXPECT_EQ(engine.mNumTrivialModes, 6u);
    EXPECT_EQ(engine.mFirstMode, 6u);
    EXPECT_EQ(engine.mNumModes, 6u);
    const arma::SpMat<double>& P = engine.mProlongation;
    ASSERT_EQ(P.n_rows, 75u);
    ASSERT_EQ(P.n_cols, 30u);
    EXPECT_LT(arma::abs(arma::Mat<double>(P.t() * P) - arma::eye(30, 30)).max(), 1e-12);
    expectSoundModes(engine, s, 1e-10);
    EXPECT_EQ(engine.mBlockRotations.size(), 5u);
    EXPECT_EQ(engine.mBlockTranslations[4].size(), 6u);
}

// The block masses, centres and inverse square roots of inertia against
// their definitions.
TEST(NormalModeEngine, BlockDataFollowTheirDefinitions) {
    Structure s = blobs(3, 4, 8);
    const NormalModeEngine engine(s.network(), s.positions, s.masses, s.blocks, 0, 1.0, nullptr);
    for (int b = 0; b < 3; ++b) {
        double M = 0;
        arma::Col<double> c(3, arma::fill::zeros);
        for (std::size_t t = 0; t < s.blocks.size(); ++t)
            if (s.blocks[t] == b) {
                M += s.masses[t];
                c += s.masses[t] * arma::Col<double>(s.positions[t].data(), 3);
            }
        c /= M;
        arma::Mat<double> I(3, 3, arma::fill::zeros);
        for (std::size_t t = 0; t < s.blocks.size(); ++t)
            if (s.blocks[t] == b) {
                const arma::Col<double> r = arma::Col<double>(s.positions[t].data(), 3) - c;
                I += s.masses[t] * (arma::dot(r, r) * arma::eye(3, 3) - r * r.t());
            }
        EXPECT_NEAR(engine.mBlockMasses[b], M, 1e-12);
        for (int k = 0; k < 3; ++k) EXPECT_NEAR(engine.mBlockCenters[b][k], c[k], 1e-12);
        const arma::Mat<double>& R = engine.mBlockInertiaIsqrt[b];
        EXPECT_LT(arma::abs(R * I * R - arma::eye(3, 3)).max(), 1e-10);
        EXPECT_LT(arma::abs(R - R.t()).max(), 1e-12);
    }
}

// pdb1ake: 214 residue blocks, beyond the dense limit, so the sparse
// Lanczos solver runs; its eigenvalues (tolerance 0.01) match a dense solve.
// Lanczos finds only some copies of the six-fold zero eigenvalue, which the
// first-mode rule skips all the same.
TEST(NormalModeEngine, RealStructureGivesSoundModes) {
    Structure s = loadAke();
    const NormalModeEngine engine(s.network(), s.positions, s.masses, s.blocks, 10, 1.0, nullptr);
    ASSERT_EQ(engine.mProlongation.n_cols, 6u * 214u);
    EXPECT_LE(engine.mFirstMode, 6u);
    const arma::SpMat<double>& P = engine.mProlongation;
    EXPECT_LT(arma::abs(arma::Mat<double>(P.t() * P) - arma::eye(P.n_cols, P.n_cols)).max(),
              1e-12);
    EXPECT_TRUE(engine.mEigenvalues.is_sorted("ascend"));
    expectSoundModes(engine, s, 1e-6);
}

// No modes asked for: the six rigid-body pairs are still computed and
// logged, and the mode matrices have no columns.
TEST(NormalModeEngine, NoModesStillSolvesAndLogs) {
    Structure s = blobs(3, 4, 2);
    cInfo log(80);
    log.mQuiet = false;
    testing::internal::CaptureStdout();
    const NormalModeEngine engine(s.network(), s.positions, s.masses, s.blocks, 0, 1.0, &log);
    std::fflush(stdout);
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(engine.mModes.n_rows, 36u);
    EXPECT_EQ(engine.mModes.n_cols, 0u);
    EXPECT_TRUE(engine.mEigenvalues.is_empty());
    EXPECT_EQ(engine.getModesMatrix(11).n_rows, 3u);
    EXPECT_EQ(engine.getModesMatrix(11).n_cols, 0u);
    for (int i = 0; i < 6; ++i)
        EXPECT_NE(out.find(" Eigenvalue " + std::to_string(i) + " ."), std::string::npos) << i;
    EXPECT_EQ(out.find(" Eigenvalue 6 "), std::string::npos);
    char memory[64];
    std::snprintf(memory, sizeof memory, " : %g Mb", 12.0 * 12 * 3 * 8 / 1024 / 1024);
    EXPECT_NE(out.find(" Memory required for the RTB projection matrix"), std::string::npos);
    EXPECT_NE(out.find(memory), std::string::npos);
}

TEST(NormalModeEngine, QuietLogPrintsNothing) {
    Structure s = blobs(3, 4, 2);
    cInfo log(80);
    log.mQuiet = true;
    testing::internal::CaptureStdout();
    const NormalModeEngine engine(s.network(), s.positions, s.masses, s.blocks, 2, 1.0, &log);
    std::fflush(stdout);
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(out.find("Eigenvalue"), std::string::npos);
    EXPECT_EQ(engine.mNumModes, 2u);
}

TEST(NormalModeEngine, ModeSliceOutsideTheStructureRaisesAnIndexError) {
    Structure s = blobs(3, 4, 2);
    const NormalModeEngine engine(s.network(), s.positions, s.masses, s.blocks, 2, 1.0, nullptr);
    EXPECT_NO_THROW(engine.getModesMatrix(11));
    EXPECT_THROW(engine.getModesMatrix(12), std::logic_error);
    EXPECT_THROW(engine.getModesMatrix(-1), std::logic_error);
}

// One structure with every kind of singular block: one atom (three null
// rotations), two atoms and three atoms on a line (one null rotation each).
// The solver is asked for those null pairs too, the first-mode rule skips
// them, and the kept modes are sound.
TEST(NormalModeEngine, SingularBlocksAddNullPairsThatAreSkipped) {
    Structure s = blobs(2, 5, 4);
    s.add({1.0, 2.5, 0.5}, 24.305f, 2);
    s.add({4.0, 2.0, 1.0}, 12.011f, 3);
    s.add({5.2, 2.0, 1.0}, 15.999f, 3);
    for (int k = 0; k < 3; ++k) s.add({1.0 + 1.3 * k, -2.0 + 0.4 * k, -1.0}, 12.011f, 4);
    const NormalModeEngine engine(s.network(), s.positions, s.masses, s.blocks, 8, 1.0, nullptr);
    EXPECT_EQ(engine.mNumTrivialModes, 6u + 3u + 1u + 1u);
    EXPECT_EQ(arma::abs(engine.mBlockInertiaIsqrt[2] - arma::eye(3, 3)).max(), 0.0);
    const arma::SpMat<double>& P = engine.mProlongation;
    EXPECT_EQ(arma::accu(arma::abs(arma::Mat<double>(P.cols(15, 17)))), 0.0);
    // With the pseudo-inverse, P^T P is a projector whose trace counts the
    // block coordinates that move atoms.
    const arma::Mat<double> PtP(P.t() * P);
    EXPECT_LT(arma::abs(PtP * PtP - PtP).max(), 1e-10);
    EXPECT_NEAR(arma::trace(PtP), 30.0 - 5.0, 1e-10);
    expectSoundModes(engine, s, 1e-10);
}

// Many one-atom blocks (ions, say): a dense solve gives exact zeros for
// their null rotations among the rounding noise of the other zero pairs;
// none of those is kept as a mode.
TEST(NormalModeEngine, ManyOneAtomBlocksGiveNoNullModes) {
    for (unsigned seed : {1u, 2u, 3u, 4u, 5u, 6u}) {
        Structure s = blobs(4, 5, seed);
        std::mt19937 rng(seed);
        std::uniform_real_distribution<double> u(-1.5, 1.5);
        for (int k = 0; k < 4; ++k) s.add({3 * u(rng), 3 + u(rng), u(rng)}, 24.305f, 4 + k);
        const NormalModeEngine engine(s.network(), s.positions, s.masses, s.blocks, 3, 1.0,
                                      nullptr);
        EXPECT_EQ(engine.mNumTrivialModes, 18u);
        EXPECT_EQ(engine.mFirstMode, 18u) << "seed " << seed;
        expectSoundModes(engine, s, 1e-10);
    }
}

TEST(NormalModeEngine, EquilateralTriangleBlockHasOrthonormalColumns) {
    Structure s = blobs(2, 4, 6);
    const double h = std::sqrt(3.0) / 2.0 * 1.5;
    s.add({1.0, 3.0, 0.0}, 12.011f, 2);
    s.add({2.5, 3.0, 0.0}, 12.011f, 2);
    s.add({1.75, 3.0 + h, 0.0}, 12.011f, 2);
    const NormalModeEngine engine(s.network(), s.positions, s.masses, s.blocks, 0, 1.0, nullptr);
    const arma::Mat<double> columns(engine.mProlongation.cols(12, 17));
    EXPECT_LT(arma::abs(columns.t() * columns - arma::eye(6, 6)).max(), 1e-12);
    EXPECT_EQ(engine.mNumTrivialModes, 6u);
}

// Block ids {0, 0, 2}: block 1 carries no atom.
TEST(NormalModeEngine, EmptyBlockHasNoMassAndNoEntries) {
    Structure s;
    s.add({0, 0, 0}, 12.011f, 0);
    s.add({1.5, 0.3, 0}, 14.007f, 0);
    s.add({0.4, 1.4, 0.9}, 15.999f, 2);
    const NormalModeEngine engine(s.network(), s.positions, s.masses, s.blocks, 0, 1.0, nullptr);
    EXPECT_EQ(engine.mBlockMasses[1], 0.0);
    EXPECT_EQ(arma::abs(engine.mBlockInertiaIsqrt[1] - arma::eye(3, 3)).max(), 0.0);
    EXPECT_EQ(arma::SpMat<double>(engine.mProlongation.cols(6, 11)).n_nonzero, 0u);
    EXPECT_EQ(engine.mProlongation.n_cols, 18u);
    EXPECT_EQ(engine.mNumTrivialModes, 6u + 6u + 3u + 1u);
}

// The translation part of a block's eigenvector, over the square root of
// the block mass, moves all its atoms alike.
TEST(NormalModeEngine, TranslationOfABlockMovesItsAtomsAlike) {
    Structure s = blobs(4, 3, 9);
    const NormalModeEngine engine(s.network(), s.positions, s.masses, s.blocks, 3, 1.0, nullptr);
    const arma::SpMat<double>& P = engine.mProlongation;
    arma::Col<double> e(P.n_cols, arma::fill::zeros);
    e[6 * 2 + 1] = 1.0;
    const arma::Col<double> u = arma::Col<double>(P * e) % engine.mSystem->mIsqrtMass;
    for (std::size_t t = 0; t < s.blocks.size(); ++t)
        for (int c = 0; c < 3; ++c)
            EXPECT_NEAR(u[3 * t + c],
                        s.blocks[t] == 2 && c == 1 ? 1.0 / std::sqrt(engine.mBlockMasses[2]) : 0.0,
                        1e-14);
}

// One residue, or a few, with no modes asked for: the run goes on without
// modes however few block coordinates there are.
TEST(NormalModeEngine, TinyStructuresWithoutModesDoNotFail) {
    for (int nBlocks : {1, 2}) {
        Structure s = blobs(nBlocks, 5, 12);
        const NormalModeEngine engine(s.network(), s.positions, s.masses, s.blocks, 0, 1.0,
                                      nullptr);
        EXPECT_EQ(engine.mNumModes, 0u);
        EXPECT_EQ(engine.mModes.n_rows, 15u * nBlocks);
        EXPECT_EQ(engine.mModes.n_cols, 0u);
    }
    Structure pair;
    pair.add({0, 0, 0}, 12.011f, 0);
    pair.add({1.5, 0, 0}, 12.011f, 0);
    const NormalModeEngine engine(pair.network(), pair.positions, pair.masses, pair.blocks, 0,
                                  1.0, nullptr);
    EXPECT_EQ(engine.mModes.n_cols, 0u);
}

// Every internal motion of the block space can be asked for: 6B - 6.
TEST(NormalModeEngine, AllInternalBlockModesCanBeAskedFor) {
    Structure s = blobs(3, 5, 14);
    const NormalModeEngine engine(s.network(), s.positions, s.masses, s.blocks, 12, 1.0, nullptr);
    EXPECT_EQ(engine.mNumModes, 12u);
    expectSoundModes(engine, s, 1e-10);
}

// More modes than the block space has internal motions: the request is
// clamped to 6B and the engine throws a NetworkFault instead of reading past
// the pairs found, also with a quiet log.
TEST(NormalModeEngine, MoreModesThanTheBlocksAllowThrow) {
    struct Case {
        int nBlocks;
        unsigned nModes;
    };
    for (Case c : {Case{1, 1}, Case{1, 20}, Case{2, 7}, Case{3, 13}, Case{3, 1000}}) {
        Structure s = blobs(c.nBlocks, 5, 12);
        auto network = s.network();
        cInfo quiet(80);
        quiet.mQuiet = true;
        try {
            NormalModeEngine(network, s.positions, s.masses, s.blocks, c.nModes, 1.0, &quiet);
            ADD_FAILURE() << "no NetworkFault for " << c.nBlocks << " blocks, " << c.nModes << " modes";
        } catch (NetworkFault const& e) {
            EXPECT_EQ(std::string(e.what()).rfind("Error : ", 0), 0u) << e.what();
        }
    }
}

// Two clusters of blobs 30 A apart along x, each with an outpost atom on
// the x axis (at 10 and 22.5 A) that its own cluster reaches within 10 A:
// the outposts are the closest atoms of the two, 12.5 A apart, so a network
// within 10 A falls apart into two pieces and 12.6 A is the shortest cutoff
// with one decimal that joins them.
TEST(NormalModeEngine, NetworkInPiecesIsRefusedNamingTheJoiningCutoff) {
    Structure s = blobs(2, 5, 31);
    const std::size_t n = s.positions.size();
    for (std::size_t t = 0; t < n; ++t)
        s.add({s.positions[t][0] + 30.0, s.positions[t][1], s.positions[t][2]},
              static_cast<float>(s.masses[t]), s.blocks[t] + 3);
    s.add({10.0, 0.0, 0.0}, 12.011f, 2);
    s.add({22.5, 0.0, 0.0}, 12.011f, 5);
    auto network = s.network(10.0);
    cInfo quiet(80);
    quiet.mQuiet = true;
    try {
        NormalModeEngine(network, s.positions, s.masses, s.blocks, 3, 1.0, &quiet);
        ADD_FAILURE() << "a network in pieces gave modes";
    } catch (NetworkFault const& e) {
        EXPECT_STREQ(e.what(),
                     "Error : the normal modes cannot be computed: the elastic network falls apart into 2 pieces "
                     "that no spring joins; a cutoff of at least 12.6 A would join them into one");
    }
    // A rigid fit needs no modes and goes on.
    const NormalModeEngine rigid(network, s.positions, s.masses, s.blocks, 0, 1.0, &quiet);
    EXPECT_EQ(rigid.mModes.n_cols, 0u);
    // Springs that reach across make one network again (many of them: the
    // one spring between the outposts alone would leave a hinge with motions
    // that no spring resists).
    const NormalModeEngine joined(s.network(30.0), s.positions, s.masses, s.blocks, 3, 1.0, nullptr);
    expectSoundModes(joined, s, 1e-10);
}

// Ten single-atom blocks on a helix with the rise and turn of an alpha helix
// (3.8 A between neighbours): within a cutoff of 4 A only neighbours are
// joined, nine springs for 30 coordinates, so every pair found moves without
// restoring force and the refusal names the cure; within 10 A the helix is
// held, and the same modes are found.
TEST(NormalModeEngine, LooseNetworkIsRefusedNamingTheRemedy) {
    Structure s;
    for (int k = 0; k < 10; ++k)
        s.add({2.3 * std::cos(k * 100.0 * M_PI / 180.0), 2.3 * std::sin(k * 100.0 * M_PI / 180.0), 1.5 * k}, 12.011f,
              k);
    cInfo quiet(80);
    quiet.mQuiet = true;
    const auto loose = s.network(4.0);
    for (const auto& [modes, asked, found] :
         {std::tuple<unsigned, const char*, const char*>{1, "1 mode was", "37 eigenpairs and the first 37 of them"},
          {2, "2 modes were", "38 eigenpairs and the first 38 of them"}}) {
        try {
            NormalModeEngine(loose, s.positions, s.masses, s.blocks, modes, 1.0, &quiet);
            ADD_FAILURE() << "a loose network gave " << modes << " modes";
        } catch (NetworkFault const& e) {
            const std::string what = e.what();
            EXPECT_EQ(what.rfind(std::string("Error : the normal modes cannot be computed: ") + asked +
                                     " asked for, but the eigen-solve found " + found +
                                     " are motions without restoring force (eigenvalues of at most 1e-08 of their "
                                     "mean, ",
                                 0),
                      0u)
                << what;
            const std::string end =
                "; the structure has 60 block coordinates, 36 of them without motion, and its elastic network holds "
                "it too loosely for that many modes: choose a larger --cutoff, so that more springs hold it "
                "together, fewer --nmodes, or fit its loosely held pieces one by one";
            EXPECT_EQ(what.substr(what.size() - std::min(what.size(), end.size())), end) << what;
        }
    }
    const NormalModeEngine engine(s.network(10.0), s.positions, s.masses, s.blocks, 2, 1.0, &quiet);
    expectSoundModes(engine, s, 1e-10);
}

// A network whose Hessian is diagonal with chosen values, solved in the full
// Cartesian space, shows the first-mode rule on known eigenvalues: those of
// at most 1e-8 of the mean eigenvalue are motions without restoring force
// and are skipped, however many there are and whatever the scale; all others
// are true motions, however far below 1e-4 they lie.
TEST(NormalModeEngine, FirstModeRuleSkipsNearZeroEigenvaluesUpToTheTrueOnes) {
    struct Case {
        std::vector<double> diagonal;
        unsigned firstMode;
    };
    auto scaled = [](std::vector<double> values, double factor) {
        for (double& v : values) v *= factor;
        return values;
    };
    const std::vector<double> six = {1e-12, 2e-12, 1e-12, 3e-12, 1e-12, 2e-12, 0.05, 0.09, 0.1, 0.2, 0.3, 0.4};
    const std::vector<double> none = {1e-3, 0.02, 0.05, 0.09, 0.1, 0.2, 0.3, 0.4, 0.5, 0.6, 0.7, 0.8};
    const std::vector<Case> cases = {
        {six, 6},
        {none, 0},
        {{1e-9, 0.02, 0.05, 0.09, 0.1, 0.2, 0.3, 0.4, 0.5, 0.6, 0.7, 0.8}, 1},
        // Rounding noise of both signs with an exact zero and a tiny value
        // among it: all of it lies far below the scale and is skipped.
        {{-3e-16, 0.0, 2e-16, 1e-22, 3e-16, 1e-16, 0.05, 0.09, 0.1, 0.2, 0.3, 0.4}, 6},
        // The spectrum of the predicted model Q99J21 (one chain with long
        // loops) at a cutoff of 15 A, as a dense solve gives it: six rounding
        // zeros, then true motions from 5e-6 on, with no drop of four orders
        // after them; its largest values set the scale.
        {{-2.9e-14, -1.9e-14, -1.1e-14, -9.2e-15, 1.9e-14, 2.8e-14, 5.131e-6, 1.621e-5, 6.244e-5,
          1.442e-4, 6.498e-4, 12.0, 21.7, 21.7, 21.7},
         6},
        // The same model at 10 A as the sparse solver gave it: none of the
        // zeros, and the lowest true motions all below 1e-4.
        {{1.259e-6, 2.763e-6, 1.136e-5, 2.320e-5, 5.130e-5, 7.601e-5, 1.005e-4, 1.123e-4, 3.562e-4,
          7.66, 7.66, 7.66},
         0},
        // A soft network (small stiffness) and a stiff one: the same motions.
        {scaled(six, 1e6), 6},
        {scaled(six, 1e-6), 6},
        {scaled(none, 1e-6), 0},
    };
    for (Case const& c : cases) {
        const arma::uword n = c.diagonal.size();
        arma::Mat<double> unused(n, n, arma::fill::eye);
        cTrajectory trajectory;
        trajectory.mMatrix = &unused;
        auto system = std::make_shared<System>(&trajectory, std::vector<double>(n / 3, 1.0), nullptr);
        system->mTrajectoryMatrix = nullptr;
        system->mHessian = std::make_unique<arma::SpMat<double>>(
            arma::diagmat(arma::Col<double>(c.diagonal)));
        const NormalModeEngine engine(system, 2, 1.0);
        EXPECT_EQ(engine.mFirstMode, c.firstMode) << c.diagonal[0];
        const arma::Col<double> sorted = arma::sort(arma::Col<double>(c.diagonal));
        EXPECT_DOUBLE_EQ(engine.mEigenvalues[0], sorted[c.firstMode]);
        EXPECT_DOUBLE_EQ(engine.mEigenvalues[1], sorted[c.firstMode + 1]);
        EXPECT_EQ(engine.mProlongation.n_cols, n);
        EXPECT_TRUE(engine.mBlockRotations.empty());
    }
}

// The Cartesian solve of a small network: the same eigenvalues as a dense
// solve of the Hessian itself.
TEST(NormalModeEngine, IdentityProjectionSolvesTheFullHessian) {
    Structure s = blobs(2, 4, 21);
    const NormalModeEngine engine(s.network(), 5, 1.0);
    const arma::Col<double> dense = arma::eig_sym(arma::Mat<double>(*engine.mSystem->mHessian));
    EXPECT_EQ(engine.mFirstMode, 6u);
    EXPECT_LT(relativeGap(engine.mEigenvalues, dense.subvec(6, 10)), 1e-10);
    const arma::Mat<double> gram =
        engine.mModes.t() * (engine.mModes.each_col() % engine.mSystem->mMass);
    EXPECT_LT(arma::abs(gram - arma::eye(5, 5)).max(), 1e-10);
}

// A given projection with three null columns asks for three more pairs and
// keeps the modes of the projection without them.
TEST(NormalModeEngine, GivenProjectionCountsItsNullColumns) {
    Structure s = blobs(3, 4, 22);
    auto network = s.network();
    const NormalModeEngine rtb(network, s.positions, s.masses, s.blocks, 0, 1.0, nullptr);
    arma::SpMat<double> P = rtb.mProlongation;
    P.resize(P.n_rows, P.n_cols + 3);
    const NormalModeEngine engine(network, 2, P, 1.0);
    EXPECT_EQ(engine.mNumTrivialModes, 9u);
    EXPECT_EQ(engine.mNumModes, 2u);
    // The null columns add exact zero pairs but change no other eigenvalue.
    const NormalModeEngine two(network, s.positions, s.masses, s.blocks, 2, 1.0, nullptr);
    EXPECT_LT(relativeGap(engine.mEigenvalues, two.mEigenvalues), 1e-10);
}

TEST(NormalModeEngine, TranslationOnlyProjection) {
    Structure s = blobs(3, 4, 23);
    NormalModeEngine engine(s.network(), s.positions, s.masses, s.blocks, 0, 1.0, nullptr);
    engine.buildCAProlongationMatrix(s.masses, s.blocks);
    const arma::SpMat<double>& P = engine.mProlongation;
    ASSERT_EQ(P.n_rows, 36u);
    ASSERT_EQ(P.n_cols, 9u);
    for (std::size_t t = 0; t < s.blocks.size(); ++t)
        for (int c = 0; c < 3; ++c)
            EXPECT_DOUBLE_EQ(P(3 * t + c, 3 * s.blocks[t] + c),
                             std::sqrt(s.masses[t] / engine.mBlockMasses[s.blocks[t]]));
    EXPECT_EQ(P.n_nonzero, 36u);
    EXPECT_LT(arma::abs(arma::Mat<double>(P.t() * P) - arma::eye(9, 9)).max(), 1e-12);
}

// A network built from a trajectory: the dense decomposition of P^T T P,
// largest eigenvalue first, stored as 1 / eigenvalue.
TEST(NormalModeEngine, TrajectoryMatrixGivesTheLargestComponentsFirst) {
    const arma::Col<double> spectrum = {0.5, 1, 2, 3, 4, 5, 6, 8, 9};
    const arma::Mat<double> Q = arma::orth(arma::randn<arma::Mat<double>>(9, 9));
    arma::Mat<double> covariance = Q * arma::diagmat(spectrum) * Q.t();
    covariance = arma::symmatu(covariance);
    cTrajectory trajectory;
    trajectory.mMatrix = &covariance;
    auto system = std::make_shared<System const>(&trajectory, std::vector<double>(3, 4.0), nullptr);
    const NormalModeEngine engine(system, 3, 1.0);
    ASSERT_EQ(engine.mEigenvalues.n_elem, 3u);
    EXPECT_NEAR(engine.mEigenvalues[0], 1.0 / 9, 1e-12);
    EXPECT_NEAR(engine.mEigenvalues[1], 1.0 / 8, 1e-12);
    EXPECT_NEAR(engine.mEigenvalues[2], 1.0 / 6, 1e-12);
    // Cartesian vectors are the eigenvectors over the square roots of the masses.
    const arma::Col<double> v = engine.mModes.col(0) * 2.0;
    EXPECT_NEAR(std::fabs(arma::dot(v, Q.col(8))), 1.0, 1e-10);
}

// Projected frames switch the solve to the Lanczos solver with the engine as
// operator: the largest eigenvalues of the sum of v v^T.
TEST(NormalModeEngine, ProjectedFramesAreSolvedWithTheEngineAsOperator) {
    arma::Mat<double> unused(30, 30, arma::fill::eye);
    cTrajectory trajectory;
    trajectory.mMatrix = &unused;
    auto system = std::make_shared<System>(&trajectory, std::vector<double>(10, 1.0), nullptr);
    NormalModeEngine engine(system, 3, 1.0);
    arma::arma_rng::set_seed(7);
    arma::Mat<double> sum(30, 30, arma::fill::zeros);
    for (int k = 0; k < 12; ++k) {
        engine.mProjectedFrames.push_back(arma::randn<arma::Col<double>>(30));
        sum += engine.mProjectedFrames.back() * engine.mProjectedFrames.back().t();
    }
    arma::Col<double> x = arma::randn<arma::Col<double>>(30), y(30);
    engine.perform_op(x.memptr(), y.memptr());
    EXPECT_LT(arma::norm(y - sum * x), 1e-10 * arma::norm(y));
    EXPECT_EQ(engine.rows(), 30);
    EXPECT_EQ(engine.cols(), 30);

    engine.performNMA();
    const arma::Col<double> dense = arma::eig_sym(sum);
    ASSERT_EQ(engine.mEigenvalues.n_elem, 3u);
    const arma::Col<double> found = arma::sort(1.0 / engine.mEigenvalues, "descend");
    EXPECT_LT(relativeGap(found, arma::Col<double>(arma::flipud(dense.tail(3)))), 1e-8);
}

TEST(NormalModeEngine, BlockMassesOfAnAtomList) {
    Structure s = blobs(2, 4, 24);
    const NormalModeEngine engine(s.network(), s.positions, s.masses, s.blocks, 0, 1.0, nullptr);
    std::vector<double> out = {99.0};
    engine.getBlockMasses(std::list<int>{5, 0, 7}, out);
    EXPECT_EQ(out, (std::vector<double>{s.masses[5], s.masses[0], s.masses[7]}));
}

TEST(NormalModeEngine, EngineWithoutNetworkGivesEmptySlices) {
    const NormalModeEngine engine(0);
    EXPECT_EQ(engine.mNumModes, 0u);
    EXPECT_EQ(engine.getModesMatrix(41).n_cols, 0u);
    EXPECT_EQ(engine.getModesMatrix(41).n_rows, 3u);
    EXPECT_FALSE(engine.mSystem);
    EXPECT_NEAR(NormalModeEngine::BOLTZMANN_CONSTANT, 0.0083144621, 0.0);
}

TEST(NormalModeEngine, MismatchedInputIsRefused) {
    Structure s = blobs(2, 4, 25);
    auto network = s.network();
    std::vector<int> negative = s.blocks;
    negative[3] = -1;
    EXPECT_THROW(NormalModeEngine(network, s.positions, s.masses, negative, 0, 1.0, nullptr),
                 std::invalid_argument);
    std::vector<double> fewer(s.masses.begin(), s.masses.end() - 1);
    EXPECT_THROW(NormalModeEngine(network, s.positions, fewer, s.blocks, 0, 1.0, nullptr),
                 std::invalid_argument);
}

}  // namespace
