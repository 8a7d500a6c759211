#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <memory>
#include <random>
#include <vector>

#include "Optimization/TrustRegionSolver.h"
#include "TestOracles.h"

namespace {

// A symmetric positive definite matrix of order n with eigenvalues of at
// least 1, and a vector, both fixed by the seed.
void randomQuadratic(arma::uword n, unsigned seed, arma::mat& A, arma::vec& b) {
    std::mt19937 rng(seed);
    std::normal_distribution<double> normal;
    arma::mat M(n, n);
    M.imbue([&]() { return normal(rng); });
    A = M * M.t() + arma::eye(n, n);
    b.set_size(n);
    b.imbue([&]() { return normal(rng); });
}

}  // namespace

// The model of a quadratic is exact: the first step lands on A^-1 b with
// ratio 1, doubling the radius; the gradient there is zero up to rounding, so
// the second step's residual ends the minimisation.
TEST(TrustRegionMinimisation, QuadraticReachesItsMinimiserInOneStep) {
    arma::mat A6;
    arma::vec b6;
    randomQuadratic(6, 11, A6, b6);
    struct Case {
        const char* name;
        arma::mat A;
        arma::vec b;
    };
    const std::vector<Case> cases = {{"2-d, hand-worked", {{4, 1}, {1, 3}}, {1, 2}}, {"6-d", A6, b6}};
    for (const Case& tc : cases) {
        SCOPED_TRACE(tc.name);
        const arma::vec minimiser = arma::solve(tc.A, tc.b);
        const double radius = 2.0 * arma::norm(minimiser);
        auto oracle = std::make_shared<QuadraticOracle>(tc.A, tc.b);
        TrustRegionSolver solver(oracle, tc.b.n_elem, 1.0);
        solver.m_trustRadius = radius;

        solver.doStep();
        EXPECT_LE(arma::norm(solver.m_x - minimiser), 1e-14 * arma::norm(minimiser));
        EXPECT_EQ(solver.m_value, 0.0);
        EXPECT_EQ(solver.m_trustRadius, 2.0 * radius);
        EXPECT_EQ(oracle->hessianCalls, 1);
        EXPECT_EQ(oracle->valueCalls, 1);

        TrustRegionSolver fresh(oracle, tc.b.n_elem, 1.0);
        fresh.m_trustRadius = radius;
        oracle->hessianCalls = 0;
        fresh.solve(1e-11, 20000);
        EXPECT_EQ(oracle->hessianCalls, 2);
        EXPECT_LE(arma::norm(fresh.m_x - minimiser), 1e-14 * arma::norm(minimiser));
    }
    const arma::vec handWorked = {1.0 / 11, 7.0 / 11};
    auto oracle = std::make_shared<QuadraticOracle>(cases[0].A, cases[0].b);
    TrustRegionSolver solver(oracle, 2, 1.0);
    EXPECT_LE(arma::norm(solver.solve(1e-11, 20000) - handWorked), 1e-15);
}

// With the exact Hessian the last steps converge quadratically, far inside
// what the stopping test allows.
TEST(TrustRegionMinimisation, RosenbrockConverges) {
    struct Case {
        const char* name;
        arma::vec x0;
        double radius;
    };
    const std::vector<Case> cases = {
        {"2-d from (-1.2, 1)", {-1.2, 1}, 1.0},
        {"6-d from (-1.2, 1) in each pair", {-1.2, 1, -1.2, 1, -1.2, 1}, 1.0},
        {"6-d from the origin, small radius", arma::zeros(6), 0.01},
        {"6-d from far away, large radius", {5, -3, -4, 10, 0.5, 20}, 100.0},
    };
    for (const Case& tc : cases) {
        SCOPED_TRACE(tc.name);
        auto oracle = std::make_shared<RosenbrockOracle>();
        TrustRegionSolver solver(oracle, tc.x0, tc.radius);
        solver.solve(1e-11, 20000);
        EXPECT_LT(oracle->hessianCalls, 100);
        EXPECT_LE(arma::norm(solver.m_x - 1.0), 0.01 * rosenbrockStoppingDistance(tc.x0));
    }
}

TEST(TrustRegionMinimisation, StepLimitsOfSolve) {
    for (unsigned long maxIter : {0ul, 1ul}) {
        SCOPED_TRACE(maxIter);
        auto oracle = std::make_shared<RosenbrockOracle>();
        TrustRegionSolver solver(oracle, arma::vec{-1.2, 1}, 1.0);
        solver.solve(1e-11, maxIter);
        EXPECT_EQ(oracle->hessianCalls, 1);
        EXPECT_EQ(oracle->gradientCalls, 0);
        EXPECT_GT(arma::norm(solver.m_x - arma::vec{-1.2, 1}), 0.0);
    }
}

// A zero gradient gives a zero step: the ratio is 0/0, so the point stays and
// the radius keeps its value, and the zero first residual ends solve.
TEST(TrustRegionMinimisation, ZeroGradientAtTheStart) {
    auto oracle = std::make_shared<QuadraticOracle>(arma::mat{{4, 1}, {1, 3}}, arma::zeros(2));
    TrustRegionSolver solver(oracle, 2, 0.5);
    solver.solve(1e-11, 20000);
    EXPECT_TRUE(arma::all(solver.m_x == 0.0));
    EXPECT_EQ(solver.m_trustRadius, 0.5);
    EXPECT_EQ(oracle->hessianCalls, 1);
    EXPECT_EQ(oracle->valueCalls, 1);
}

// Below the radius floor no shrinking is tried: one step of the radius is
// taken and the residual is 0.
TEST(TrustRegionMinimisation, RadiusBelowTheFloor) {
    auto oracle = std::make_shared<RosenbrockOracle>();
    const arma::vec x0 = {-1.2, 1};
    TrustRegionSolver solver(oracle, x0, 1e-12);
    solver.solve(1e-11, 20000);
    EXPECT_EQ(oracle->hessianCalls, 1);
    EXPECT_EQ(oracle->valueCalls, 1);
    EXPECT_EQ(solver.getResiduals(), 0.0);
    EXPECT_TRUE(arma::all(solver.m_x == x0 + solver.m_step));
    EXPECT_NEAR(arma::norm(solver.m_step), 1e-12, 1e-22);
}

// f = |x - (3, 0)|^2 whose value is not finite beyond x(0) = 2.  From the
// origin with radius 10 the trial points (3, 0) and (2.5, 0) fall into the
// hole and are rejected; (0.625, 0) has ratio 1 and is taken, doubling the
// radius to 1.25.  Later the iterates approach the edge of the hole from
// below until the radius collapses.
TEST(TrustRegionMinimisation, NonFiniteTrialValueIsRejected) {
    const double inf = std::numeric_limits<double>::infinity();
    for (double hole : {std::numeric_limits<double>::quiet_NaN(), inf, -inf}) {
        SCOPED_TRACE(hole);
        auto oracle = std::make_shared<HoledOracle>(arma::vec{3, 0}, 2.0, hole);
        TrustRegionSolver solver(oracle, 2, 10.0);
        solver.doStep();
        EXPECT_NEAR(solver.m_x(0), 0.625, 1e-10);
        EXPECT_EQ(solver.m_x(1), 0.0);
        EXPECT_DOUBLE_EQ(solver.m_trustRadius, 1.25);
        EXPECT_EQ(oracle->valueCalls, 3);

        solver.solve(1e-11, 20000);
        EXPECT_TRUE(std::isfinite(oracle->getFunctionValue(solver.m_x)));
        EXPECT_LE(solver.m_x(0), 2.0);
        EXPECT_GT(solver.m_x(0), 2.0 - 1e-9);
        EXPECT_EQ(solver.getResiduals(), 0.0);
    }
}

// A trial point in the hole when the radius is already below the floor is not
// taken either.
TEST(TrustRegionMinimisation, NonFiniteTrialValueBelowTheRadiusFloor) {
    auto oracle = std::make_shared<HoledOracle>(arma::vec{3, 0}, 2.0, std::numeric_limits<double>::quiet_NaN());
    const arma::vec x0 = {2, 0};
    TrustRegionSolver solver(oracle, x0, 1e-12);
    solver.solve(1e-11, 20000);
    EXPECT_TRUE(arma::all(solver.m_x == x0));
    EXPECT_GT(solver.m_step(0), 0.0);
    EXPECT_EQ(oracle->valueCalls, 1);
}
