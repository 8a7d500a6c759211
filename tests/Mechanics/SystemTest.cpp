/*
 * Checks the mass-weighted Hessian that System builds from a network of springs, and the networks
 * it refuses. Positions become either a hand-written edge list or atoms that are searched for
 * neighbours, and both forms lead to a System whose matrix is compared with hand-worked values,
 * numerical derivatives and the rigid-body motions. An edge list must hold each pair in both
 * orders, since an atom counts as connected by the entries in which it comes first. The fault
 * tests run the build inside networkFaultOf, which turns the thrown NetworkFault into its message.
 */
#include <gtest/gtest.h>

#include <armadillo>
#include <array>
#include <cmath>
#include <random>
#include <string>
#include <vector>

#include "IO/cInfo.h"
#include "Mechanics/NeighbourList.h"
#include "Mechanics/NetworkFault.h"
#include "Mechanics/RigidMotions.h"
#include "Mechanics/System.h"
#include "PDB/AtomListConversions.h"
#include "PDB/StructureLoader.h"
#include "PDB/cAtomGrid.h"
#include "PDB/cTrajectory.h"

namespace {

using Positions = std::vector<std::array<double, 3>>;
using Edges = NeighbourList<std::array<double, 3>>;

double squaredDistance(std::array<double, 3> const& a, std::array<double, 3> const& b) {
    const double dx = a[0] - b[0], dy = a[1] - b[1], dz = a[2] - b[2];
    return dx * dx + dy * dy + dz * dz;
}

// The listed pairs in the given orders: {a, b} is the entry with a first.
Edges edgesOf(Positions const& p, std::vector<std::array<int, 2>> const& ordered) {
    Edges list;
    // Nothing adds the reverse order: {0, 1} alone gives a one-way entry, which the fault cases
    // use on purpose.
    for (auto const& e : ordered)
        list.mEntries.push_back(
            {p[e[0]], p[e[1]], e[0], e[1], squaredDistance(p[e[0]], p[e[1]])});
    return list;
}

std::vector<cPDBAtom> atomsAt(Positions const& p, std::vector<float> const& masses) {
    std::vector<cPDBAtom> atoms(p.size());
    for (std::size_t i = 0; i < p.size(); ++i) {
        atoms[i].mPosition = cVector3(p[i][0], p[i][1], p[i][2]);
        atoms[i].mMass = masses[i];
        atoms[i].mIndex = static_cast<int>(i);
    }
    return atoms;
}

// Gradient of the spring energy sum over pairs closer than the cutoff of
// gamma / 2 (|r_i - r_j| - |r0_i - r0_j|)^2, at coordinates x.
arma::Col<double> springGradient(arma::Col<double> const& x, Positions const& rest,
                                 double cutoff, double gamma) {
    const arma::uword n = rest.size();
    arma::Col<double> g(3 * n, arma::fill::zeros);
    for (arma::uword i = 0; i < n; ++i)
        for (arma::uword j = i + 1; j < n; ++j) {
            const double r0 = std::sqrt(squaredDistance(rest[i], rest[j]));
            // The cutoff tests the rest length, not the present one, so a small step in x cannot
            // add or drop a spring.
            if (r0 >= cutoff) continue;
            const arma::Col<double> d = x.subvec(3 * i, 3 * i + 2) - x.subvec(3 * j, 3 * j + 2);
            const double r = arma::norm(d);
            // The derivative of gamma / 2 (r - r0)^2 with respect to r_i is gamma (r - r0) along
            // the unit vector d / r. With gamma 1, r0 = 2 and r = 3 it has length 1. The two atoms
            // must not coincide, as r divides.
            const arma::Col<double> f = gamma * (r - r0) / r * d;
            g.subvec(3 * i, 3 * i + 2) += f;
            g.subvec(3 * j, 3 * j + 2) -= f;
        }
    return g;
}

Positions randomCluster(unsigned n, double box, unsigned seed) {
    std::mt19937 rng(seed);
    std::uniform_real_distribution<double> u(0.0, box);
    Positions p(n);
    // The braces draw x, y and z in that order. A seed repeats its cluster with one standard
    // library, but the standard leaves the distribution's exact values open, so another library
    // may give other points.
    for (auto& r : p) r = {u(rng), u(rng), u(rng)};
    return p;
}

TEST(System, TwoAtomsAlongXGiveTheHandWorkedMatrix) {
    const Positions p = {{0, 0, 0}, {2, 0, 0}};
    const System system(edgesOf(p, {{0, 1}, {1, 0}}), {4.0, 1.0}, 1.0, nullptr);
    ASSERT_TRUE(system.mHessian);
    const arma::Mat<double> H(*system.mHessian);
    arma::Mat<double> expected(6, 6, arma::fill::zeros);
    // The spring lies along x, so the y and z rows stay zero. Each x value is the stiffness over
    // the root of the product of the two masses: 1 / 4 for atom 0, 1 / 1 for atom 1 and -1 /
    // sqrt(4 * 1) = -0.5 between them.
    expected(0, 0) = 0.25;
    expected(3, 3) = 1.0;
    expected(0, 3) = expected(3, 0) = -0.5;
    EXPECT_EQ(arma::abs(H - expected).max(), 0.0);
    // 9 values per entry and per atom, the zeros included.
    EXPECT_EQ(system.mHessian->n_nonzero, 36u);
    EXPECT_EQ(system.mNumDof, 6u);
    EXPECT_EQ(system.mStiffness, 1.0);
    EXPECT_EQ(system.mTrajectoryMatrix, nullptr);
    const arma::Col<double> mass = {4, 4, 4, 1, 1, 1};
    EXPECT_EQ(arma::abs(system.mMass - mass).max(), 0.0);
    EXPECT_EQ(arma::abs(system.mSqrtMass - arma::sqrt(mass)).max(), 0.0);
    EXPECT_EQ(arma::abs(system.mIsqrtMass - 1.0 / arma::sqrt(mass)).max(), 0.0);
}

TEST(System, NoEntriesAndNoAtomsGiveAnEmptyMatrixAndAZeroMemoryLine) {
    cInfo log(80);
    log.mQuiet = false;
    testing::internal::CaptureStdout();
    // No atoms at all is a valid empty network, unlike one atom without entries, which is a fault.
    const System system(Edges(), {}, 1.0, &log);
    std::fflush(stdout);
    const std::string out = testing::internal::GetCapturedStdout();
    ASSERT_TRUE(system.mHessian);
    EXPECT_EQ(system.mHessian->n_rows, 0u);
    EXPECT_EQ(system.mHessian->n_cols, 0u);
    EXPECT_NE(out.find(" Memory required for the Hessian matrix"), std::string::npos);
    EXPECT_NE(out.find(" : 0 Mb"), std::string::npos);
}

// The mass-weighted second derivatives of the spring energy, by central
// differences of its gradient, on a cluster searched by the cell grid.
TEST(System, HessianIsTheMassWeightedSecondDerivativeOfTheSprings) {
    const Positions p = randomCluster(7, 6.0, 11);
    const std::vector<float> masses = {12.011f, 14.007f, 15.999f, 32.06f, 12.011f, 1.0f, 30.97f};
    std::vector<cPDBAtom> atoms = atomsAt(p, masses);
    const double cutoff = 5.5, gamma = 2.5;
    const System system(atoms, cutoff, gamma, nullptr);
    const arma::Mat<double> H(*system.mHessian);

    arma::Col<double> x(3 * p.size());
    for (std::size_t i = 0; i < p.size(); ++i)
        for (int c = 0; c < 3; ++c) x[3 * i + c] = p[i][c];
    // The central difference errs by the order of h^2, 1e-10, and by rounding of about 1e-16 / h,
    // 1e-11; both lie far below the tolerance of 1e-7.
    const double h = 1e-5;
    for (arma::uword a = 0; a < x.n_elem; ++a) {
        arma::Col<double> up = x, down = x;
        up[a] += h;
        down[a] -= h;
        // Column a of the unweighted second derivative; the comparison below divides it by the
        // roots of both masses.
        const arma::Col<double> column = (springGradient(up, p, cutoff, gamma) -
                                          springGradient(down, p, cutoff, gamma)) /
                                         (2 * h);
        for (arma::uword b = 0; b < x.n_elem; ++b)
            EXPECT_NEAR(H(b, a), column[b] * system.mIsqrtMass[a] * system.mIsqrtMass[b], 1e-7)
                << "row " << b << " column " << a;
    }
}

// A connected cluster: symmetric, with exactly the six rigid-body motions
// (translations and rotations) as its zero modes.
TEST(System, ConnectedClusterHasExactlySixZeroModes) {
    const Positions p = randomCluster(9, 7.0, 5);
    std::vector<cPDBAtom> atoms = atomsAt(p, std::vector<float>(9, 12.011f));
    const System system(atoms, 10.0, 1.0, nullptr);
    const arma::Mat<double> H(*system.mHessian);
    EXPECT_LT(arma::abs(H - H.t()).max(), 1e-14);
    // eig_sym returns the eigenvalues in ascending order, so lambda[6] is the smallest one beyond
    // the six zero modes.
    const arma::Col<double> lambda = arma::eig_sym(H);
    const double scale = lambda.max();
    // Absolute values are needed because rounding can push a zero eigenvalue slightly below zero.
    const arma::uword zero = arma::accu(arma::abs(lambda) < 1e-10 * scale);
    EXPECT_EQ(zero, 6u);
    // The gap from 1e-10 to 1e-4 of the largest eigenvalue keeps the count of six from hanging on
    // the threshold.
    EXPECT_GT(lambda[6], 1e-4 * scale);
    EXPECT_EQ(arma::rank(H, 1e-10 * scale), 3 * p.size() - 6);
}

// On a real structure the rigid-body motions, weighted by the square roots
// of the masses, are null vectors of the mass-weighted Hessian.
TEST(System, RigidMotionsAreNullVectorsOnARealStructure) {
    std::vector<cPDBAtom> atoms;
    std::vector<double> masses;
    std::vector<int> blocks;
    loadFromPDB((std::string(VARNELO_TEST_DATA_DIR) + "/structures/pdb1ake.pdb").c_str(), atoms,
                masses, blocks);
    const int n = static_cast<int>(atoms.size());
    cAtomGrid grid;
    ASSERT_TRUE(grid.initPointer(atoms.data(), n, nullptr, 10.0));
    cPDBAtom::cNeighbourList pairs;
    grid.constructNeighbourList(atoms.data(), n, &pairs);
    const Edges list(pairs);
    const System system(list, masses, 1.0, nullptr);
    const arma::SpMat<double>& H = *system.mHessian;
    EXPECT_EQ(H.n_nonzero, 9 * (list.mEntries.size() + atoms.size()));
    EXPECT_LT(arma::abs(arma::SpMat<double>(H - H.t())).max(), 1e-12);

    const Positions positions = pdbAtoms2Positions(atoms);
    for (int motion = 0; motion < 6; ++motion) {
        // Translations leave each spring vector unchanged, and a rotation changes it at right
        // angles to itself, so no length changes to first order. The matrix divides by the roots
        // of the masses, and the weights cancel that.
        const arma::Col<double> u = rigidMotion(motion, positions, system.mSqrtMass);
        const arma::Col<double> Hu = H * u;
        EXPECT_LT(arma::norm(Hu), 1e-10 * arma::norm(u)) << "motion " << motion;
    }
}

TEST(System, AtomMassesAreTakenInSinglePrecision) {
    const Positions p = {{0, 0, 0}, {1.5, 0.5, 0}};
    std::vector<cPDBAtom> atoms = atomsAt(p, {12.011f, 15.999f});
    const System system(atoms, 4.0, 1.0, nullptr);
    for (int i = 0; i < 2; ++i) {
        const float m = atoms[i].mMass;
        EXPECT_EQ(system.mMass[3 * i + 2], static_cast<double>(m));
        // The inverse root is taken in float and then widened, while the root below is taken in
        // double, so the two are not exact reciprocals.
        EXPECT_EQ(system.mIsqrtMass[3 * i + 1], 1.0 / static_cast<double>(std::sqrt(m)));
        EXPECT_EQ(system.mSqrtMass[3 * i], std::sqrt(static_cast<double>(m)));
    }
}

TEST(System, TrajectoryFormKeepsTheMatrixAndHasNoHessian) {
    arma::Mat<double> covariance(6, 6, arma::fill::eye);
    cTrajectory trajectory;
    trajectory.mMatrix = &covariance;
    const System system(&trajectory, {2.0, 8.0}, nullptr);
    EXPECT_FALSE(system.mHessian);
    // The same address comes back, so the matrix is not copied and must outlive its use through
    // the System.
    EXPECT_EQ(system.mTrajectoryMatrix, &covariance);
    EXPECT_EQ(system.mNumDof, 6u);
    EXPECT_EQ(system.mIsqrtMass[4], 1.0 / std::sqrt(8.0));
}

// The message of the NetworkFault that build throws; a test failure when it
// throws none.
template <class Build>
std::string networkFaultOf(Build const& build) {
    try {
        build();
    } catch (NetworkFault const& e) {
        return e.what();
    }
    ADD_FAILURE() << "no NetworkFault thrown";
    return "";
}

// Structures that give no sound network throw a NetworkFault that names the
// fault after "Error : ", also while the log is quiet.
TEST(SystemFault, FaultyNetworksThrow) {
    const Positions p = {{0, 0, 0}, {3, 0, 0}, {0, 3, 0}};
    const std::vector<double> m(3, 12.0);
    struct Case {
        const char* name;
        Edges list;
        std::vector<double> masses;
        const char* message;
    };
    // Atoms 0 and 1 lie 1e-7 apart and still count as one spot, so the check has a tolerance.
    const Positions same = {{1, 1, 1}, {1, 1, 1 + 1e-7}, {4, 1, 1}};
    // In the one-order case atom 1 is only ever the second of a pair, {0, 1}, so it counts as
    // having no neighbour. In the index case there are two masses, so index 2 is outside 0..1, and
    // {1, 2} and {2, 1} are the 2 entries reported.
    const std::vector<Case> cases = {
        {"isolated atom", edgesOf(p, {{0, 1}, {1, 0}}), m,
         "Error : atom 2 has no neighbour within the cutoff of the elastic network"},
        {"one atom, no entries", Edges(), {12.0},
         "Error : atom 0 has no neighbour within the cutoff of the elastic network"},
        {"pair in one order only", edgesOf(p, {{0, 1}, {0, 2}, {2, 0}}), m,
         "Error : atom 1 has no neighbour within the cutoff of the elastic network"},
        {"index outside the atoms", edgesOf(p, {{0, 1}, {1, 0}, {1, 2}, {2, 1}}), {12.0, 12.0},
         "Error : the neighbour list has 2 entries with an atom index outside 0..1 or pairing an atom with itself"},
        {"two atoms on one spot",
         edgesOf(same, {{0, 1}, {1, 0}, {0, 2}, {2, 0}, {1, 2}, {2, 1}}), m,
         "Error : atoms 0 and 1 are at the same position; the elastic network needs distinct positions"},
    };
    for (Case const& c : cases) {
        cInfo quiet(80);
        quiet.mQuiet = true;
        EXPECT_EQ(networkFaultOf([&] { System(c.list, c.masses, 1.0, &quiet); }), c.message) << c.name;
        EXPECT_EQ(networkFaultOf([&] { System(c.list, c.masses, 1.0, nullptr); }), c.message) << c.name;
    }
}

// The same faults, found before any network is built, so that a caller can
// refuse the structure in its own terms.
TEST(NetworkDefect, NamesTheFirstFaultOfAnEdgeList) {
    const Positions p = {{0, 0, 0}, {3, 0, 0}, {0, 3, 0}};
    // Atoms 0 and 2 coincide here, with atom 1 between them in the array, so one case can hold
    // both a coincident pair and an isolated atom.
    const Positions same = {{1, 1, 1}, {4, 1, 1}, {1, 1, 1 + 1e-7}};
    using Kind = NetworkDefect::Kind;
    struct Case {
        const char* name;
        Edges list;
        std::size_t atoms;
        Kind kind;
        // An atom slot that the fault does not use holds -1.
        int atomA, atomB;
    };
    const std::vector<Case> cases = {
        {"sound triangle", edgesOf(p, {{0, 1}, {1, 0}, {0, 2}, {2, 0}, {1, 2}, {2, 1}}), 3, Kind::None, -1, -1},
        {"isolated atom", edgesOf(p, {{0, 1}, {1, 0}}), 3, Kind::IsolatedAtom, 2, -1},
        {"one atom, no entries", Edges(), 1, Kind::IsolatedAtom, 0, -1},
        {"pair in one order only", edgesOf(p, {{0, 1}, {0, 2}, {2, 0}}), 3, Kind::IsolatedAtom, 1, -1},
        // Before the isolated atom 1: the coincident pair comes first.
        {"two atoms on one spot", edgesOf(same, {{0, 2}, {2, 0}}), 3, Kind::CoincidentAtoms, 0, 2},
        {"no atoms", Edges(), 0, Kind::None, -1, -1},
    };
    for (Case const& c : cases) {
        const NetworkDefect defect = findNetworkDefect(c.list, c.atoms);
        EXPECT_EQ(defect.kind, c.kind) << c.name;
        EXPECT_EQ(defect.atomA, c.atomA) << c.name;
        EXPECT_EQ(defect.atomB, c.atomB) << c.name;
    }
}

// The count in the log line is that of the values emitted: 9 (E + N - 1)
// with one isolated atom.
TEST(SystemFault, IsolatedAtomLogsTheValueCount) {
    const Positions p = {{0, 0, 0}, {3, 0, 0}, {0, 30, 0}};
    const Edges list = edgesOf(p, {{0, 1}, {1, 0}});
    cInfo log(80);
    log.mQuiet = false;
    testing::internal::CaptureStdout();
    // Two entries and three atoms, one of them isolated: 9 * (2 + 3 - 1) = 36 values, where a
    // network without an isolated atom would give 45.
    const std::string message = networkFaultOf([&] { System(list, {12.0, 12.0, 12.0}, 1.0, &log); });
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(message, "Error : atom 2 has no neighbour within the cutoff of the elastic network");
    // The log's value line: the label, dots to its width, the count.
    EXPECT_NE(out.find("Error : Hessian contains only.."), std::string::npos) << out;
    EXPECT_NE(out.find(". : 36 values"), std::string::npos) << out;
}

TEST(SystemFault, AtomWithoutNeighbourWithinTheCutoffEndsTheBuild) {
    // The first three atoms lie at most sqrt(8) apart, within the cutoff of 5; atom 3 is over 60
    // away. This fault passes through the constructor that searches for neighbours itself.
    std::vector<cPDBAtom> atoms = atomsAt({{0, 0, 0}, {2, 0, 0}, {0, 2, 0}, {40, 40, 40}},
                                          std::vector<float>(4, 12.0f));
    EXPECT_EQ(networkFaultOf([&] { System(atoms, 5.0, 1.0, nullptr); }),
              "Error : atom 3 has no neighbour within the cutoff of the elastic network");
}

}  // namespace
