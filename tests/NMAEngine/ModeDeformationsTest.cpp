#include <gtest/gtest.h>

#include <armadillo>
#include <cmath>
#include <cstdlib>
#include <functional>
#include <limits>
#include <memory>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "Math/cMatrix33.h"
#include "NMAEngine/NetworkFixtures.h"
#include "NMAEngine/NormalModeEngine.h"
#include "PDB/cTrajectory.h"

namespace {

// A structure of residue-like blobs with its modes and block atom lists.
struct Deformable {
    Structure s;
    std::unique_ptr<NormalModeEngine> engine;
};

Deformable deformable(unsigned nModes, unsigned seed = 5) {
    Deformable d{blobs(4, 5, seed), nullptr};
    d.engine = std::make_unique<NormalModeEngine>(d.s.network(), d.s.positions, d.s.masses,
                                                  d.s.blocks, nModes, 1.0, nullptr);
    d.engine->loadCAlphaId2AtomId(d.s.blocks);
    return d;
}

std::vector<cVector3> positionsOf(std::vector<cPDBAtom> const& atoms) {
    std::vector<cVector3> out;
    for (cPDBAtom const& a : atoms) out.push_back(a.mPosition);
    return out;
}

std::vector<cVector3> displaced(std::vector<cPDBAtom> const& atoms, arma::Col<double> const& u) {
    std::vector<cVector3> out = positionsOf(atoms);
    for (std::size_t t = 0; t < out.size(); ++t)
        out[t] += cVector3(u[3 * t], u[3 * t + 1], u[3 * t + 2]);
    return out;
}

double largestGap(std::vector<cVector3> const& a, std::vector<cVector3> const& b) {
    EXPECT_EQ(a.size(), b.size());
    double gap = 0.0;
    for (std::size_t t = 0; t < a.size() && t < b.size(); ++t)
        gap = std::max(gap, (a[t] - b[t]).norm());
    return gap;
}

// One of the deformation operations, seen as amplitudes in, positions out;
// the single-mode operations take the first amplitude along mode 0.
struct Operation {
    std::string name;
    std::function<std::vector<cVector3>(NormalModeEngine const&, std::vector<double> const&,
                                        std::vector<cPDBAtom> const&)>
        deform;
    bool singleMode;
};

std::vector<Operation> operations() {
    using In = std::vector<cPDBAtom> const&;
    using A = std::vector<double> const&;
    auto junk = [](In in) {
        return std::vector<cVector3>(in.size(), cVector3(std::numeric_limits<double>::quiet_NaN()));
    };
    return {
        {"one mode, atoms",
         [](NormalModeEngine const& e, A a, In in) {
             std::vector<cPDBAtom> out;
             e.applyNonLinearTransformation(0, a[0], out, in);
             return positionsOf(out);
         },
         true},
        {"one mode, array",
         [junk](NormalModeEngine const& e, A a, In in) {
             std::vector<cVector3> out = junk(in);
             e.applyNonLinearTransformation(0, a[0], out.data(), in);
             return out;
         },
         true},
        {"one mode, finite, array",
         [junk](NormalModeEngine const& e, A a, In in) {
             std::vector<cVector3> out = junk(in);
             e.applyLargeNonLinearTransformation(0, a[0], out.data(), in);
             return out;
         },
         true},
        {"modes, atoms",
         [](NormalModeEngine const& e, A a, In in) {
             std::vector<cPDBAtom> out;
             e.applyNonLinearTransformation(a, out, in);
             return positionsOf(out);
         },
         false},
        {"modes, array",
         [junk](NormalModeEngine const& e, A a, In in) {
             std::vector<cVector3> out = junk(in);
             e.applyNonLinearTransformation(a, out.data(), in);
             return out;
         },
         false},
        {"modes, finite, atoms",
         [](NormalModeEngine const& e, A a, In in) {
             // The right size already, but with no position of in's.
             std::vector<cPDBAtom> out = in;
             for (cPDBAtom& atom : out) atom.mPosition = cVector3(std::numeric_limits<double>::quiet_NaN());
             e.applyLargeNonLinearTransformation(a, out, in);
             return positionsOf(out);
         },
         false},
        {"fitted screw",
         [](NormalModeEngine const& e, A a, In in) {
             std::vector<cPDBAtom> out;
             testing::internal::CaptureStdout();
             e.applyNonLinearTransformation(arma::Col<double>(a), out, in);
             testing::internal::GetCapturedStdout();
             return positionsOf(out);
         },
         false},
    };
}

// The amplitudes an operation effectively uses.
std::vector<double> effective(Operation const& op, std::vector<double> a) {
    if (op.singleMode)
        for (std::size_t j = 1; j < a.size(); ++j) a[j] = 0.0;
    return a;
}

}  // namespace

TEST(ModeDeformations, BlockListsCollectTheAtomsOfEachId) {
    NormalModeEngine engine(0);
    engine.loadCAlphaId2AtomId({0, 2, 0, 2});
    ASSERT_EQ(engine.mBlocks.size(), 3u);
    EXPECT_EQ(engine.mBlocks[0], (std::list<int>{0, 2}));
    EXPECT_TRUE(engine.mBlocks[1].empty());
    EXPECT_EQ(engine.mBlocks[2], (std::list<int>{1, 3}));
    // Lists already present are extended.
    engine.loadCAlphaId2AtomId({0, 2, 0, 2});
    EXPECT_EQ(engine.mBlocks[2], (std::list<int>{1, 3, 1, 3}));
    EXPECT_THROW(engine.loadCAlphaId2AtomId({0, -1}), std::invalid_argument);
}

// Three zero rows per listed index, at the index's place in the larger list.
TEST(ModeDeformations, ShiftedIndicesAddStillAtoms) {
    NormalModeEngine engine(2);
    engine.mModes = arma::reshape(arma::regspace<arma::Col<double>>(1, 12), 6, 2);
    const arma::Mat<double> before = engine.mModes;
    std::set<int> still = {0, 2};
    engine.shiftIndices(still);
    ASSERT_EQ(engine.mModes.n_rows, 12u);
    EXPECT_EQ(arma::accu(arma::abs(engine.mModes.rows(0, 2))), 0.0);
    EXPECT_EQ(arma::accu(arma::abs(engine.mModes.rows(6, 8))), 0.0);
    EXPECT_TRUE(arma::approx_equal(engine.mModes.rows(3, 5), before.rows(0, 2), "absdiff", 0.0));
    EXPECT_TRUE(arma::approx_equal(engine.mModes.rows(9, 11), before.rows(3, 5), "absdiff", 0.0));
    std::set<int> beyond = {9};
    EXPECT_THROW(engine.shiftIndices(beyond), std::logic_error);
}

// Amplitudes below 1e-11 leave every atom where the input has it, whatever
// the output held.
TEST(ModeDeformations, ZeroAmplitudeLeavesEveryAtomInPlace) {
    Deformable d = deformable(3);
    const std::vector<cVector3> start = positionsOf(d.s.atoms);
    for (Operation const& op : operations())
        for (double x : {0.0, 1e-12, -5e-12}) {
            const std::vector<cVector3> out = op.deform(*d.engine, {x, x, 0.0}, d.s.atoms);
            EXPECT_EQ(largestGap(out, start), 0.0) << op.name << ", amplitude " << x;
        }
}

// A block whose angular vector is zero moves rigidly by its translation, in
// both axis-point forms; the other blocks still turn.
TEST(ModeDeformations, BlockWithoutTurnMovesByItsTranslation) {
    Deformable d = deformable(3);
    NormalModeEngine& engine = *d.engine;
    for (unsigned j = 0; j < 3; ++j) {
        engine.mBlockRotations[1][j] = cVector3(0.0);
        engine.mBlockTranslations[1][j] = cVector3(0.3 * j - 0.2, 0.5, 0.1 * j);
    }
    const std::vector<double> a = {1.5, -2.0, 0.7};
    for (Operation const& op : operations()) {
        if (op.name == "fitted screw") continue;
        const std::vector<double> used = effective(op, a);
        cVector3 T(0.0);
        for (unsigned j = 0; j < 3; ++j) T += engine.mBlockTranslations[1][j] * used[j];
        const std::vector<cVector3> out = op.deform(engine, a, d.s.atoms);
        bool othersMoved = false;
        for (std::size_t t = 0; t < out.size(); ++t) {
            if (d.s.blocks[t] == 1)
                EXPECT_LT((out[t] - (d.s.atoms[t].mPosition + T)).norm(), 1e-13) << op.name;
            else
                othersMoved |= (out[t] - d.s.atoms[t].mPosition).norm() > 1e-3;
        }
        EXPECT_TRUE(othersMoved) << op.name;
    }
}

// The two axis points against their definitions, for a block given a
// chosen angular vector and translation: with the small-angle point p = c +
// e x g / theta and with the finite one p = c + g / 2 + e x g / (2
// tan(theta / 2)), every atom goes to R (r - p) + p + h.  The finite form
// carries the block's centre to c + T exactly, also for a whole number of
// turns, where its axis point is not defined and the block only translates.
TEST(ModeDeformations, AxisPointsFollowTheirDefinitions) {
    Deformable d = deformable(2);
    NormalModeEngine& engine = *d.engine;
    const cVector3 T(1.0, 0.5, -0.7);
    for (double theta : {0.4, 2.5, 2 * M_PI, 4 * M_PI, 7.0}) {
        const cVector3 e = cVector3(0.2, -0.6, 0.75).normalizedVersion();
        engine.mBlockRotations[2][0] = e * theta;
        engine.mBlockTranslations[2][0] = T;
        const cVector3 c(engine.mBlockCenters[2].data());
        const cVector3 h = e * (T | e);
        const cVector3 g = T - h;
        cMatrix33 R;
        R.fromAxisAngle(e, std::fmod(theta, 2 * M_PI));
        const bool wholeTurns = std::fabs(std::remainder(theta, 2 * M_PI)) < 1e-9;

        std::vector<cPDBAtom> smallAngle;
        engine.applyNonLinearTransformation(0, 1.0, smallAngle, d.s.atoms);
        std::vector<cVector3> finite(d.s.atoms.size());
        engine.applyLargeNonLinearTransformation(0, 1.0, finite.data(), d.s.atoms);

        const cVector3 pSmall = c + (e ^ g) / theta;
        const cVector3 pFinite = c + g / 2.0 + (e ^ g) / (2.0 * std::tan(theta / 2.0));
        cVector3 centre(0.0);
        double mass = 0.0;
        for (std::size_t t = 0; t < d.s.atoms.size(); ++t) {
            if (d.s.blocks[t] != 2) continue;
            const cVector3 r = d.s.atoms[t].mPosition;
            EXPECT_LT((smallAngle[t].mPosition - (R * (r - pSmall) + pSmall + h)).norm(), 1e-12)
                << theta;
            if (wholeTurns)
                EXPECT_LT((finite[t] - (r + T)).norm(), 1e-12) << theta;
            else
                EXPECT_LT((finite[t] - (R * (r - pFinite) + pFinite + h)).norm(), 1e-12) << theta;
            centre += finite[t] * d.s.masses[t];
            mass += d.s.masses[t];
        }
        EXPECT_LT((centre / mass - (c + T)).norm(), 1e-12) << theta;
    }
}

// Small amplitudes of every screw motion agree with the linear displacement
// to second order: halving the amplitudes quarters the gap.
TEST(ModeDeformations, ScrewMotionsAgreeWithTheLinearDisplacementToSecondOrder) {
    Deformable d = deformable(3);
    const std::vector<double> direction = {0.7, -0.4, 0.5};
    for (Operation const& op : operations()) {
        std::vector<double> gaps;
        for (double x : {4.0, 2.0, 1.0}) {
            std::vector<double> a = effective(op, direction);
            for (double& v : a) v *= x;
            const std::vector<cVector3> linear =
                displaced(d.s.atoms, d.engine->getDisplacement(arma::Col<double>(a)));
            gaps.push_back(largestGap(op.deform(*d.engine, a, d.s.atoms), linear));
        }
        EXPECT_GT(gaps[2], 1e-6) << op.name;
        EXPECT_NEAR(gaps[0] / gaps[1], 4.0, 0.4) << op.name;
        EXPECT_NEAR(gaps[1] / gaps[2], 4.0, 0.4) << op.name;
    }
}

// The fitted screw finds each block's rigid motion from a probe along the
// modes; as the modes move blocks rigidly, it reproduces the screw of the
// blocks' own angular vectors and translations, also for large amplitudes.
// The probe turns a block by some 1e-5 rad, an angle read from the arc
// cosine of a quaternion's scalar part 1 - 1e-11, so it is known to a few
// parts in a million.  It prints two lines per block.
TEST(ModeDeformations, FittedScrewReproducesTheBlockScrew) {
    Deformable d = deformable(3);
    for (std::vector<double> a : {std::vector<double>{25.0, 0.0, 0.0},
                                  std::vector<double>{-12.0, 30.0, 8.0}}) {
        std::vector<cPDBAtom> fitted, screw;
        testing::internal::CaptureStdout();
        d.engine->applyNonLinearTransformation(arma::Col<double>(a), fitted, d.s.atoms);
        const std::string printed = testing::internal::GetCapturedStdout();
        d.engine->applyNonLinearTransformation(a, screw, d.s.atoms);
        const double moved = largestGap(positionsOf(screw), positionsOf(d.s.atoms));
        EXPECT_GT(moved, 1.0);
        EXPECT_LT(largestGap(positionsOf(fitted), positionsOf(screw)), 2e-5 * moved);
        std::istringstream lines(printed);
        int count = 0;
        for (std::string line; std::getline(lines, line);) count += line.rfind(" [", 0) == 0;
        EXPECT_EQ(count, 8);
    }
    // Written in place.
    std::vector<cPDBAtom> atoms = d.s.atoms, screw;
    testing::internal::CaptureStdout();
    d.engine->applyNonLinearTransformation(arma::Col<double>{5.0, 0.0, 0.0}, atoms, atoms);
    testing::internal::GetCapturedStdout();
    d.engine->applyNonLinearTransformation(0, 5.0, screw, d.s.atoms);
    EXPECT_LT(largestGap(positionsOf(atoms), positionsOf(screw)), 1e-5);
}

TEST(ModeDeformations, MisuseIsRefused) {
    Deformable d = deformable(2);
    std::vector<cPDBAtom> out;
    EXPECT_THROW(d.engine->applyNonLinearTransformation(2, 1.0, out, d.s.atoms),
                 std::out_of_range);
    EXPECT_THROW(d.engine->applyNonLinearTransformation(-1, 1.0, out, d.s.atoms),
                 std::out_of_range);
    EXPECT_THROW(d.engine->applyNonLinearTransformation(std::vector<double>{1, 1, 1}, out,
                                                        d.s.atoms),
                 std::out_of_range);
    const std::vector<cPDBAtom> fewer(d.s.atoms.begin(), d.s.atoms.end() - 1);
    EXPECT_THROW(d.engine->applyNonLinearTransformation(0, 1.0, out, fewer),
                 std::invalid_argument);
    EXPECT_THROW(d.engine->applyNonLinearTransformation(arma::Col<double>{1.0, 0.0}, out, fewer),
                 std::invalid_argument);
    Structure s = blobs(3, 4, 1);
    const NormalModeEngine withoutLists(s.network(), s.positions, s.masses, s.blocks, 1, 1.0,
                                        nullptr);
    EXPECT_THROW(withoutLists.applyNonLinearTransformation(0, 1.0, out, s.atoms),
                 std::invalid_argument);
}

// A structure deformed along known modes: without atom ids the projections
// give the amplitudes back and the RMSD left is what the other modes carry;
// with atom ids (a few atoms, out of order) the least-squares fit does,
// weighting every atom by its own mass.
TEST(ModeDeformations, BestAmplitudesRecoverKnownAmplitudes) {
    Deformable d = deformable(5);
    const arma::Col<double> truth = {0.8, -1.5, 0.3, 0.6, 0.0};
    const std::vector<cVector3> moved = displaced(d.s.atoms, d.engine->getDisplacement(truth));
    std::vector<cPDBAtom> current = d.s.atoms;
    for (std::size_t t = 0; t < current.size(); ++t) current[t].mPosition = moved[t];
    double totalMass = 0.0;
    for (double m : d.s.masses) totalMass += m;

    std::vector<double> amplitudes;
    double before = -1, after = -1;
    testing::internal::CaptureStdout();
    d.engine->computeBestAmplitudes(3, current, d.s.atoms, amplitudes, &before, &after, nullptr);
    std::string printed = testing::internal::GetCapturedStdout();
    ASSERT_EQ(amplitudes.size(), 3u);
    for (int k = 0; k < 3; ++k) EXPECT_NEAR(amplitudes[k], truth[k], 1e-10) << k;
    EXPECT_NEAR(before, std::sqrt(arma::dot(truth, truth) / totalMass), 1e-12);
    EXPECT_NEAR(after, std::sqrt(0.36 / totalMass), 1e-9);
    EXPECT_NE(printed.find("0.0"), std::string::npos);
    testing::internal::CaptureStdout();
    d.engine->computeBestAmplitudes(4, current, d.s.atoms, amplitudes, &before, &after, nullptr);
    testing::internal::GetCapturedStdout();
    EXPECT_GE(after, 0.0);
    EXPECT_LT(after, 1e-7);

    std::vector<unsigned int> ids = {7, 2, 11, 5, 0, 18, 13, 16};
    std::vector<cPDBAtom> subset, reference;
    double weighted = 0.0, mass = 0.0;
    for (unsigned id : ids) {
        subset.push_back(current[id]);
        reference.push_back(d.s.atoms[id]);
        weighted += d.s.masses[id] * (moved[id] - d.s.atoms[id].mPosition).norm2();
        mass += d.s.masses[id];
    }
    testing::internal::CaptureStdout();
    d.engine->computeBestAmplitudes(4, subset, reference, amplitudes, &before, &after, &ids);
    printed = testing::internal::GetCapturedStdout();
    ASSERT_EQ(amplitudes.size(), 4u);
    for (int k = 0; k < 4; ++k) EXPECT_NEAR(amplitudes[k], truth[k], 1e-8) << k;
    EXPECT_NEAR(before, std::sqrt(weighted / mass), 1e-12);
    EXPECT_LT(after, 1e-6);
    // rmsdBefore and the RMSD left after 1, 2, 3 and 4 modes, "%12.6f" each.
    ASSERT_EQ(printed.size(), 5u * 12u + 1u);
    std::istringstream fields(printed);
    std::vector<double> residuals;
    for (double v; fields >> v;) residuals.push_back(v);
    ASSERT_EQ(residuals.size(), 5u);
    EXPECT_NEAR(residuals[0], before, 1e-6);
    for (int k = 1; k < 5; ++k) EXPECT_LE(residuals[k], residuals[k - 1]) << k;
    EXPECT_NEAR(residuals[4], 0.0, 1e-6);

    EXPECT_THROW(d.engine->computeBestAmplitudes(3, subset, d.s.atoms, amplitudes, nullptr,
                                                 nullptr, nullptr),
                 std::invalid_argument);
    ids.pop_back();
    EXPECT_THROW(d.engine->computeBestAmplitudes(3, subset, reference, amplitudes, nullptr,
                                                 nullptr, &ids),
                 std::invalid_argument);
}

// Frames displaced along one mode by x_k project onto that mode's block
// eigenvector times x_k / sqrt(K); the extreme amplitudes of the mode are
// then the extremes of x_k / sqrt(K), with 0 always inside the range.
TEST(ModeDeformations, TrajectoryProjectionAndExtremeAmplitudes) {
    Deformable d = deformable(3);
    NormalModeEngine& engine = *d.engine;
    const std::vector<double> x = {0.5, -1.2, 0.3, 2.0};
    std::vector<std::vector<cVector3>> frames;
    cTrajectory trajectory;
    for (double v : x) {
        arma::Col<double> a(3, arma::fill::zeros);
        a[1] = v;
        frames.push_back(displaced(d.s.atoms, engine.getDisplacement(a)));
    }
    for (auto& f : frames) trajectory.mFrames.push_back(f.data());
    trajectory.mWeights = {1.0, 4.0, 9.0, 16.0};
    trajectory.mNumAtoms = static_cast<int>(d.s.atoms.size());

    double minMax[2] = {7, 7};
    engine.computeMinMaxAmplitudes(&trajectory, 1, minMax);
    EXPECT_EQ(minMax[0], 0.0);
    EXPECT_EQ(minMax[1], 0.0);

    engine.projectTrajectory(&trajectory, d.s.positions);
    ASSERT_EQ(engine.mProjectedFrames.size(), 4u);
    EXPECT_EQ(engine.mProjectedFrames[0].n_elem, 24u);
    engine.computeMinMaxAmplitudes(&trajectory, 1, minMax);
    EXPECT_NEAR(minMax[0], -1.2 / 2, 1e-10);
    EXPECT_NEAR(minMax[1], 2.0 / 2, 1e-10);
    const arma::Col<double> reference = engine.mProjectedReference;

    // Frame by frame, weighted by the square root of the next weight.
    engine.mProjectedFrames.clear();
    engine.mProjectedReference.reset();
    engine.projectAvTrajectory(&trajectory, d.s.positions);
    EXPECT_TRUE(engine.mProjectedFrames.empty());
    EXPECT_LT(arma::abs(engine.mProjectedReference - reference).max(), 1e-12);
    engine.projectTrajectory(&trajectory, d.s.positions, 2);
    engine.projectTrajectory(&trajectory, 3);
    ASSERT_EQ(engine.mProjectedFrames.size(), 2u);
    engine.computeMinMaxAmplitudes(&trajectory, 1, minMax);
    EXPECT_NEAR(minMax[0], 0.0, 1e-12);
    EXPECT_NEAR(minMax[1], 2.0 / 2 * 2, 1e-10);
    engine.mProjectedFrames.resize(1);
    engine.computeMinMaxAmplitudes(&trajectory, 1, minMax);
    EXPECT_NEAR(minMax[1], 0.3 / 2, 1e-10);

    EXPECT_THROW(engine.projectTrajectory(&trajectory, 4), std::out_of_range);
    const Positions fewer(d.s.positions.begin(), d.s.positions.end() - 1);
    EXPECT_THROW(engine.projectAvTrajectory(&trajectory, fewer), std::invalid_argument);
}

// The energy sum b_i^2 lambda_i of the random amplitudes is the one asked
// for.
TEST(ModeDeformations, RandomAmplitudesCarryTheRequestedEnergy) {
    std::srand(17);
    NormalModeEngine two(2);
    two.mEigenvalues = {1.0, 4.0};
    Deformable d = deformable(5);
    for (int draw = 0; draw < 5; ++draw) {
        const arma::Col<double> b = gererateRandomDeformations(two, 4.0);
        ASSERT_EQ(b.n_elem, 2u);
        EXPECT_NEAR(b[0] * b[0] * 1.0 + b[1] * b[1] * 4.0, 4.0, 1e-12);
        const arma::Col<double> c = gererateRandomDeformations(*d.engine, 2.5);
        ASSERT_EQ(c.n_elem, 5u);
        EXPECT_NEAR(arma::dot(arma::square(c), d.engine->mEigenvalues), 2.5, 1e-12);
    }
    EXPECT_EQ(gererateRandomDeformations(NormalModeEngine(0), 1.0).n_elem, 0u);
}

// One MODEL ... ENDMDL pair per frame, numbered 100 i + j + 1 with the
// serial in columns 11-14, each frame the atoms displaced along mode i by
// amplitude i times sin(2 pi j / 99 - pi).
TEST(ModeDeformations, AnimationWritesOneModelPerFrame) {
    Deformable d = deformable(2);
    for (std::size_t t = 0; t < d.s.atoms.size(); ++t) {
        d.s.atoms[t].mSerial = static_cast<int>(t) + 1;
        std::snprintf(d.s.atoms[t].mAtomName, sizeof d.s.atoms[t].mAtomName, "CA");
        std::snprintf(d.s.atoms[t].mResidueName, sizeof d.s.atoms[t].mResidueName, "ALA");
        d.s.atoms[t].mResidueSeq = d.s.blocks[t] + 1;
    }
    const std::vector<double> amplitudes = {30.0, -20.0};
    const int nAtoms = static_cast<int>(d.s.atoms.size());
    std::ostringstream out;
    printAtomPositions(amplitudes, *d.engine, nAtoms, 2, d.s.atoms, out);

    std::istringstream lines(out.str());
    std::string line;
    for (int i = 0; i < 2; ++i)
        for (int j = 0; j < 100; ++j) {
            char model[16];
            std::snprintf(model, sizeof model, "MODEL     %4d", 100 * i + j + 1);
            ASSERT_TRUE(std::getline(lines, line));
            ASSERT_EQ(line, model);
            const double s = std::sin(j * 2 * M_PI / 99 - M_PI);
            for (int a = 0; a < nAtoms; ++a) {
                ASSERT_TRUE(std::getline(lines, line));
                ASSERT_EQ(line.substr(0, 6), "ATOM  ");
                EXPECT_EQ(std::stoi(line.substr(6, 5)), a + 1);
                for (int c = 0; c < 3; ++c)
                    EXPECT_NEAR(std::stod(line.substr(30 + 8 * c, 8)),
                                (&d.s.atoms[a].mPosition.x)[c] +
                                    d.engine->mModes(3 * a + c, i) * amplitudes[i] * s,
                                6e-4)
                        << "model " << 100 * i + j + 1 << ", atom " << a;
            }
            ASSERT_TRUE(std::getline(lines, line));
            ASSERT_EQ(line, "ENDMDL");
        }
    EXPECT_FALSE(std::getline(lines, line));

    std::ostringstream refused;
    EXPECT_THROW(printAtomPositions(amplitudes, *d.engine, nAtoms + 1, 2, d.s.atoms, refused),
                 std::invalid_argument);
    EXPECT_THROW(printAtomPositions(amplitudes, *d.engine, nAtoms, 3, d.s.atoms, refused),
                 std::invalid_argument);
    EXPECT_TRUE(refused.str().empty());
}
