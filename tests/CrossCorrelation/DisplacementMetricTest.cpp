#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <stdexcept>
#include <vector>

#include <armadillo>

#include "CrossCorrelation/DisplacementMetric.h"
#include "CrossCorrelation/FlexibleFitConformation.h"
#include "CrossCorrelation/fccf.h"

namespace {

struct Structure {
    std::vector<std::array<double, 3>> positions;
    std::vector<double> masses;
    arma::mat modes;  // 3N x n
};

// A random structure of n atoms around `around`, with masses between 1 and
// 32 and arbitrary mode columns.
Structure randomStructure(unsigned n, unsigned modes, const arma::vec& around, unsigned seed) {
    arma::arma_rng::set_seed(seed);
    Structure s;
    for (unsigned a = 0; a < n; ++a) {
        const arma::vec p = around + 8.0 * arma::randn(3);
        s.positions.push_back({{p(0), p(1), p(2)}});
        s.masses.push_back(1.0 + 31.0 * arma::randu());
    }
    s.modes = 0.1 * arma::randn(3 * n, modes);
    return s;
}

// The mass-weighted mean square displacement of the atoms, atom by atom.
double meanSquareDisplacement(const Structure& s, const std::array<double, 3>& centre, const arma::vec& x) {
    double sum = 0.0, mass = 0.0;
    for (std::size_t a = 0; a < s.positions.size(); ++a) {
        arma::mat D = fccf::getRigidDofMatrix(s.positions[a], centre);
        if (s.modes.n_cols > 0) D = arma::join_rows(D, s.modes.rows(3 * a, 3 * a + 2));
        const arma::vec d = D * x;
        sum += s.masses[a] * arma::dot(d, d);
        mass += s.masses[a];
    }
    return sum / mass;
}

arma::vec centreOfMass(const Structure& s) {
    arma::vec c(3, arma::fill::zeros);
    double mass = 0.0;
    for (std::size_t a = 0; a < s.positions.size(); ++a) {
        c += s.masses[a] * arma::vec{s.positions[a][0], s.positions[a][1], s.positions[a][2]};
        mass += s.masses[a];
    }
    return c / mass;
}

// The step (t, w) that turns the structure by w about its centre of mass.
arma::vec rotationAboutCentreOfMass(const Structure& s, const std::array<double, 3>& centre, const arma::vec& w) {
    const arma::vec t = arma::cross(w, arma::vec{centre[0], centre[1], centre[2]} - centreOfMass(s));
    return arma::join_cols(t, w);
}

}  // namespace

TEST(DisplacementMetric, GramMatrixGivesTheMeanSquareDisplacement) {
    const Structure s = randomStructure(40, 3, arma::vec{5.0, -3.0, 12.0}, 3);
    const std::array<double, 3> centre = {{-20.0, 4.0, 31.0}};
    const DisplacementMetric metric(s.positions, s.masses, centre, s.modes);
    ASSERT_EQ(metric.getGram().n_rows, 9u);
    EXPECT_TRUE(metric.getGram().is_symmetric());
    // With every bound 1 the region measures the displacement itself.
    const ScaledTrustRegion region = metric.getTrustRegion(1.0, 1.0, 1.0);
    for (int trial = 0; trial < 5; ++trial) {
        const arma::vec x = arma::randn(9);
        const double msd = meanSquareDisplacement(s, centre, x);
        EXPECT_NEAR(arma::dot(x, metric.getGram() * x), msd, 1e-10 * msd);
        EXPECT_NEAR(std::pow(arma::norm(region.toScaled(x)), 2), msd, 1e-8 * msd);
    }
}

// The three parts of the scaled step: the displacement of the centre of
// mass, the turning about it, the deformation beyond a rigid motion.
TEST(DisplacementMetric, PartsAreTranslationRotationAndDeformation) {
    const Structure s = randomStructure(30, 2, arma::vec{0.0, 0.0, 0.0}, 4);
    // The rotation centre lies 40 A from the structure: turning about it
    // moves the structure mostly as a whole.
    const std::array<double, 3> centre = {{40.0, 0.0, 0.0}};
    const DisplacementMetric metric(s.positions, s.masses, centre, s.modes);
    const ScaledTrustRegion region = metric.getTrustRegion(1.0, 1.0, 1.0);

    const arma::vec translation = {0.3, -1.2, 0.4, 0.0, 0.0, 0.0, 0.0, 0.0};
    arma::vec y = region.toScaled(translation);
    EXPECT_NEAR(arma::norm(y.subvec(0, 2) - translation.subvec(0, 2)), 0.0, 1e-9);
    EXPECT_NEAR(arma::norm(y.subvec(3, 7)), 0.0, 1e-9);

    const arma::vec turn = arma::join_cols(rotationAboutCentreOfMass(s, centre, arma::vec{0.01, -0.02, 0.03}),
                                           arma::vec(2, arma::fill::zeros));
    y = region.toScaled(turn);
    EXPECT_NEAR(arma::norm(y.subvec(0, 2)), 0.0, 1e-9);
    EXPECT_NEAR(arma::norm(y.subvec(3, 5)), std::sqrt(meanSquareDisplacement(s, centre, turn)), 1e-9);
    EXPECT_NEAR(arma::norm(y.subvec(6, 7)), 0.0, 1e-9);

    // The same rotation about the far centre is mostly a translation of
    // about 40 A per radian; only the turning part counts as rotation.
    arma::vec farTurn(8, arma::fill::zeros);
    farTurn.subvec(3, 5) = turn.subvec(3, 5);
    y = region.toScaled(farTurn);
    EXPECT_NEAR(arma::norm(y.subvec(3, 5)), arma::norm(region.toScaled(turn).subvec(3, 5)), 1e-9);
    EXPECT_GT(arma::norm(y.subvec(0, 2)), 30.0 * arma::norm(turn.subvec(3, 5)));
}

// Two atoms of equal mass at 1 A on either side of their centre: turning by
// w about the perpendicular axis moves both by |w|, so with rotation bound b
// the region's edge lies at |w| = b.
TEST(DisplacementMetric, EachPartWithinItsOwnBound) {
    const std::vector<std::array<double, 3>> positions = {{{11.0, 0.0, 0.0}}, {{9.0, 0.0, 0.0}}};
    const DisplacementMetric metric(positions, {12.0, 12.0}, {{10.0, 0.0, 0.0}}, arma::mat(6, 0));
    const ScaledTrustRegion region = metric.getTrustRegion(2.0, 0.5, 0.0);
    EXPECT_EQ(region.size(), 6u);
    EXPECT_NEAR(arma::norm(region.toScaled(arma::vec{0.0, 2.0, 0.0, 0.0, 0.0, 0.0})), 1.0, 1e-9);
    EXPECT_NEAR(arma::norm(region.toScaled(arma::vec{0.0, 0.0, 0.0, 0.0, 0.0, 0.5})), 1.0, 1e-9);
    // Half of each bound together: (1/2)^2 + (1/2)^2.
    EXPECT_NEAR(arma::norm(region.toScaled(arma::vec{1.0, 0.0, 0.0, 0.0, 0.25, 0.0})), std::sqrt(0.5), 1e-9);
}

TEST(DisplacementMetric, PartWithoutBoundIsHeld) {
    const Structure s = randomStructure(20, 4, arma::vec{1.0, 2.0, 3.0}, 6);
    const DisplacementMetric metric(s.positions, s.masses, {{0.0, 0.0, 0.0}}, s.modes);
    const ScaledTrustRegion rigid = metric.getTrustRegion(1.7, 0.9, 0.0);
    EXPECT_EQ(rigid.size(), 10u);
    EXPECT_EQ(rigid.scaledSize(), 6u);
    const arma::vec x = rigid.fromScaled(arma::vec{0.1, 0.2, 0.3, 0.4, 0.5, 0.6});
    EXPECT_TRUE(arma::all(x.subvec(6, 9) == 0.0));
    EXPECT_EQ(metric.getTrustRegion(1.7, 0.0, 2.0).scaledSize(), 7u);
}

TEST(DisplacementMetric, AtomsOnOneLineStillGiveARegion) {
    // Turning about the line moves no atom.
    const std::vector<std::array<double, 3>> positions = {{{0.0, 0.0, 0.0}}, {{0.0, 0.0, 3.0}}, {{0.0, 0.0, 6.0}}};
    const DisplacementMetric metric(positions, {12.0, 14.0, 16.0}, {{0.0, 0.0, 0.0}}, arma::mat(9, 0));
    EXPECT_NO_THROW(metric.getTrustRegion(1.0, 1.0, 0.0));
}

TEST(DisplacementMetric, MismatchedInputsAreRefused) {
    const Structure s = randomStructure(5, 1, arma::vec{0.0, 0.0, 0.0}, 7);
    EXPECT_THROW(DisplacementMetric(s.positions, {1.0, 2.0}, {{0.0, 0.0, 0.0}}, s.modes), std::invalid_argument);
    EXPECT_THROW(DisplacementMetric(s.positions, s.masses, {{0.0, 0.0, 0.0}}, arma::mat(12, 1)),
                 std::invalid_argument);
    EXPECT_THROW(DisplacementMetric(s.positions, std::vector<double>(5, 0.0), {{0.0, 0.0, 0.0}}, s.modes),
                 std::invalid_argument);
    const DisplacementMetric metric(s.positions, s.masses, {{0.0, 0.0, 0.0}}, s.modes);
    EXPECT_THROW(metric.getTrustRegion(-1.0, 1.0, 1.0), std::invalid_argument);
    EXPECT_THROW(metric.getTrustRegion(1.0, std::nan(""), 1.0), std::invalid_argument);
}

// The record's step within the region: a concave model whose free maximum
// lies far away stops on the region's edge, every part within its bound.
TEST(DisplacementMetric, RecordStepStopsWhereTheAtomsHaveMovedTheBound) {
    const Structure s = randomStructure(25, 2, arma::vec{3.0, 3.0, 3.0}, 8);
    const std::array<double, 3> centre = {{0.0, 0.0, 0.0}};
    const DisplacementMetric metric(s.positions, s.masses, centre, s.modes);
    const ScaledTrustRegion region = metric.getTrustRegion(1.5, 1.0, 0.5);

    ZarvineFlexibleFitConformation conf(2.0, 0, 0, 0, arma::vec(2, arma::fill::zeros), nullptr);
    conf.mGradient = arma::vec{50.0, -20.0, 10.0, 3.0, -4.0, 2.0, 5.0, -5.0};
    conf.mHessian = -arma::eye(8, 8);
    ASSERT_TRUE(conf.solveConvexSubProblem(region));
    const arma::vec x = {conf.mDTau[0], conf.mDTau[1], conf.mDTau[2], conf.mDAlpha, conf.mDBeta, conf.mDGamma,
                         conf.mEta(0), conf.mEta(1)};
    const arma::vec y = region.toScaled(x);
    EXPECT_NEAR(arma::norm(y), 1.0, 1e-9);
    // The atoms moved no further than the largest bound, and the flexible
    // score is the model's value at the step.
    EXPECT_LE(std::sqrt(meanSquareDisplacement(s, centre, x)), 1.5 * (1.0 + 1e-9));
    EXPECT_NEAR(conf.mFlexScore, 2.0 + arma::dot(conf.mGradient, x) - 0.5 * arma::dot(x, x), 1e-12);

    // Not concave on the free variables: nothing moves.
    ZarvineFlexibleFitConformation flat(2.0, 0, 0, 0, arma::vec(2, arma::fill::zeros), nullptr);
    flat.mGradient = conf.mGradient;
    flat.mHessian = arma::eye(8, 8);
    EXPECT_FALSE(flat.solveConvexSubProblem(region));
    EXPECT_EQ(flat.mFlexScore, 2.0);
    EXPECT_EQ(flat.mDTau[0], 0.0);
}
