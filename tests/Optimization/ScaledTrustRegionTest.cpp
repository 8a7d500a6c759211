#include <gtest/gtest.h>

#include <cmath>
#include <stdexcept>
#include <utility>

#include <armadillo>

#include "Optimization/ScaledTrustRegion.h"
#include "Optimization/TrustRegionSolver.h"

namespace {

// Three variables, the middle one held at 0, the others measured by an upper
// triangular scale with a coupling term.
ScaledTrustRegion coupledRegion(double radius) {
    const arma::mat L = {{2.0, 0.5}, {0.0, 4.0}};
    return ScaledTrustRegion(3, arma::uvec{0, 2}, L, radius);
}

double model(const arma::vec& g, const arma::mat& H, const arma::vec& p) {
    return arma::dot(p, H * p) - 2.0 * arma::dot(g, p);
}

}  // namespace

TEST(ScaledTrustRegion, ScaledVariablesRoundTrip) {
    const ScaledTrustRegion region = coupledRegion(1.0);
    EXPECT_EQ(region.size(), 3u);
    EXPECT_EQ(region.scaledSize(), 2u);

    const arma::vec x = {1.0, 7.0, -2.0};
    // L (x0, x2) = (2 - 1, -8); the held variable does not count.
    const arma::vec y = region.toScaled(x);
    EXPECT_NEAR(y(0), 1.0, 1e-15);
    EXPECT_NEAR(y(1), -8.0, 1e-15);
    const arma::vec back = region.fromScaled(y);
    EXPECT_NEAR(back(0), 1.0, 1e-14);
    EXPECT_EQ(back(1), 0.0);
    EXPECT_NEAR(back(2), -2.0, 1e-14);
}

// The quadratic model seen in the scaled variables is the model of the
// original ones: f(fromScaled(y)) has gradient and Hessian L^-T g, L^-T H L^-1.
TEST(ScaledTrustRegion, DerivativesCarryTheModelOver) {
    const ScaledTrustRegion region = coupledRegion(1.0);
    const arma::vec g = {0.3, -5.0, 1.1};
    const arma::mat H = {{2.0, 0.7, -0.4}, {0.7, 9.0, 0.2}, {-0.4, 0.2, 1.5}};
    const arma::vec gy = region.scaledGradient(g);
    const arma::mat Hy = region.scaledHessian(H);
    EXPECT_TRUE(Hy.is_symmetric());
    for (const arma::vec& y : {arma::vec{0.5, -1.0}, arma::vec{-2.0, 0.25}}) {
        const arma::vec x = region.fromScaled(y);
        EXPECT_NEAR(arma::dot(gy, y), arma::dot(g, x), 1e-13);
        EXPECT_NEAR(arma::dot(y, Hy * y), arma::dot(x, H * x), 1e-12);
    }
}

TEST(ScaledTrustRegion, ConvexSubProblemByHand) {
    // Variables 0 and 2 free with scales 1 and 4, H = I.
    const ScaledTrustRegion region(3, arma::uvec{0, 2}, arma::diagmat(arma::vec{1.0, 4.0}), 100.0);
    const arma::mat I = arma::eye(3, 3);
    // Inside the region the step is H^-1 g on the free variables.
    std::pair<bool, arma::vec> step = region.solveConvexSubProblem(arma::vec{1.0, 5.0, 8.0}, I);
    ASSERT_TRUE(step.first);
    EXPECT_NEAR(step.second(0), 1.0, 1e-12);
    EXPECT_EQ(step.second(1), 0.0);
    EXPECT_NEAR(step.second(2), 8.0, 1e-12);

    // Radius 1: in y = 4 x2 the model is y^2/16 - y, whose minimiser 8 lies
    // beyond the ball, so the step stops at y = 1, x2 = 1/4.
    const ScaledTrustRegion small(3, arma::uvec{0, 2}, arma::diagmat(arma::vec{1.0, 4.0}), 1.0);
    step = small.solveConvexSubProblem(arma::vec{0.0, 5.0, 8.0}, I);
    ASSERT_TRUE(step.first);
    EXPECT_NEAR(step.second(0), 0.0, 1e-12);
    EXPECT_NEAR(step.second(2), 0.25, 1e-9);
}

// On a random convex problem the step stays in the region, reaches its
// boundary when the free minimiser lies outside, and beats every other
// point of the region that we try.
TEST(ScaledTrustRegion, StepIsTheBestPointOfTheRegion) {
    arma::arma_rng::set_seed(5);
    const ScaledTrustRegion region = coupledRegion(0.3);
    const arma::mat A = arma::randn(3, 3);
    const arma::mat H = A.t() * A + 0.5 * arma::eye(3, 3);
    const arma::vec g = 10.0 * arma::randn(3);
    const std::pair<bool, arma::vec> step = region.solveConvexSubProblem(g, H);
    ASSERT_TRUE(step.first);
    EXPECT_NEAR(arma::norm(region.toScaled(step.second)), 0.3, 1e-9);
    EXPECT_EQ(step.second(1), 0.0);
    const double best = model(g, H, step.second);
    for (int trial = 0; trial < 200; ++trial) {
        arma::vec y = arma::randn(2);
        y *= 0.3 * std::sqrt(arma::randu()) / arma::norm(y);
        EXPECT_LE(best, model(g, H, region.fromScaled(y)) + 1e-12);
    }
}

TEST(ScaledTrustRegion, ConvexityIsJudgedOnTheFreeVariablesOnly) {
    const ScaledTrustRegion region = coupledRegion(1.0);
    const arma::vec g = {1.0, 1.0, 1.0};
    // Negative curvature along the held variable does not matter.
    const arma::mat heldNegative = arma::diagmat(arma::vec{1.0, -3.0, 2.0});
    EXPECT_TRUE(region.solveConvexSubProblem(g, heldNegative).first);
    const std::pair<bool, arma::vec> step = region.solveConvexSubProblem(g, arma::diagmat(arma::vec{1.0, 3.0, -2.0}));
    EXPECT_FALSE(step.first);
    EXPECT_TRUE(arma::all(step.second == 0.0));
    EXPECT_EQ(step.second.n_elem, 3u);
}

TEST(ScaledTrustRegion, MalformedRegionsAndSizesAreRefused) {
    const arma::mat upper = {{1.0, 2.0}, {0.0, 3.0}};
    EXPECT_THROW(ScaledTrustRegion(3, arma::uvec{0, 2}, upper.t(), 1.0), std::invalid_argument);
    EXPECT_THROW(ScaledTrustRegion(3, arma::uvec{0, 2}, arma::mat{{1.0, 0.0}, {0.0, 0.0}}, 1.0),
                 std::invalid_argument);
    EXPECT_THROW(ScaledTrustRegion(3, arma::uvec{2, 0}, upper, 1.0), std::invalid_argument);
    EXPECT_THROW(ScaledTrustRegion(3, arma::uvec{1, 1}, upper, 1.0), std::invalid_argument);
    EXPECT_THROW(ScaledTrustRegion(2, arma::uvec{0, 2}, upper, 1.0), std::invalid_argument);
    EXPECT_THROW(ScaledTrustRegion(3, arma::uvec{0}, upper, 1.0), std::invalid_argument);
    for (double radius : {0.0, -1.0, std::nan(""), HUGE_VAL})
        EXPECT_THROW(ScaledTrustRegion(3, arma::uvec{0, 2}, upper, radius), std::invalid_argument);

    const ScaledTrustRegion region(3, arma::uvec{0, 2}, upper, 1.0);
    EXPECT_THROW(region.solveConvexSubProblem(arma::vec(2, arma::fill::ones), arma::eye(3, 3)),
                 std::invalid_argument);
    EXPECT_THROW(region.solveConvexSubProblem(arma::vec(3, arma::fill::ones), arma::eye(2, 2)),
                 std::invalid_argument);
    EXPECT_THROW(region.fromScaled(arma::vec(3, arma::fill::ones)), std::invalid_argument);
    // A region of no variables takes no steps of any size.
    EXPECT_THROW(ScaledTrustRegion().solveConvexSubProblem(arma::vec(6), arma::mat(6, 6)), std::invalid_argument);
}
