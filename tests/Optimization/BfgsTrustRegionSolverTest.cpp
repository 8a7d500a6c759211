#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <memory>
#include <random>
#include <vector>

#include "Optimization/BfgsTrustRegionSolver.h"
#include "TestOracles.h"

// f = x'Ax/2 - b'x with A = diag(1, 1.5), b = (0.3, 0.4), from the origin:
// the identity model gives the step -g = b, f(b) = -0.085 against the
// predicted -0.125, ratio 0.68: taken, radius kept, approximation untouched.
TEST(BfgsTrustRegionSolver, FirstStepUsesTheIdentity) {
    auto oracle = std::make_shared<QuadraticOracle>(arma::diagmat(arma::vec{1, 1.5}), arma::vec{0.3, 0.4});
    BfgsTrustRegionSolver solver(oracle, 2, 1.0);
    EXPECT_TRUE(solver.m_stepAccepted);
    solver.doStep();
    EXPECT_LE(arma::norm(solver.m_x - arma::vec{0.3, 0.4}), 1e-15);
    EXPECT_EQ(solver.m_trustRadius, 1.0);
    EXPECT_TRUE(solver.m_stepAccepted);
    EXPECT_TRUE(arma::approx_equal(solver.m_hessian, arma::eye(2, 2), "absdiff", 0));
    EXPECT_EQ(oracle->gradientCalls, 1);
    EXPECT_EQ(oracle->valueCalls, 1);
    EXPECT_EQ(oracle->hessianCalls, 0);
}

// f = 5|x|^2 - x(0) from the origin with radius 2: the identity model asks for
// the step (1, 0), ratio -8; then (0.5, 0), ratio -3: both rejected, the
// radius quartered each time, the gradient not evaluated again.  (0.125, 0)
// has ratio 0.4 and is taken.  The next step evaluates the gradient and
// updates the approximation with s = (0.125, 0), y = (1.25, 0):
// I + diag(10, 0) - diag(1, 0) = diag(10, 1), which maps s onto y.
TEST(BfgsTrustRegionSolver, RejectedStepsReuseTheGradient) {
    auto oracle = std::make_shared<QuadraticOracle>(10.0 * arma::eye(2, 2), arma::vec{1, 0});
    BfgsTrustRegionSolver solver(oracle, 2, 2.0);

    const double radii[] = {0.5, 0.125};
    for (double radius : radii) {
        solver.doStep();
        EXPECT_TRUE(arma::all(solver.m_x == 0.0));
        EXPECT_TRUE(arma::all(solver.m_step == 0.0));
        EXPECT_FALSE(solver.m_stepAccepted);
        EXPECT_EQ(solver.m_trustRadius, radius);
    }
    solver.doStep();
    EXPECT_EQ(oracle->gradientCalls, 1);
    EXPECT_EQ(oracle->valueCalls, 3);
    EXPECT_TRUE(solver.m_stepAccepted);
    EXPECT_NEAR(solver.m_x(0), 0.125, 1e-12);
    EXPECT_EQ(solver.m_trustRadius, 0.125);

    solver.doStep();
    EXPECT_EQ(oracle->gradientCalls, 2);
    EXPECT_LE(arma::abs(solver.m_hessian - arma::diagmat(arma::vec{10, 1})).max(), 1e-9);
}

TEST(BfgsTrustRegionSolver, Converges) {
    std::mt19937 rng(5);
    std::normal_distribution<double> normal;
    arma::mat M(6, 6);
    M.imbue([&]() { return normal(rng); });
    const arma::mat A = M * M.t() + arma::eye(6, 6);
    arma::vec b(6);
    b.imbue([&]() { return normal(rng); });

    struct Case {
        const char* name;
        std::shared_ptr<CountingOracle> oracle;
        arma::vec x0;
        double radius;
        arma::vec minimiser;
        double tolerance;
    };
    const arma::vec classic = {-1.2, 1}, classic6 = {-1.2, 1, -1.2, 1, -1.2, 1};
    const std::vector<Case> cases = {
        {"6-d quadratic", std::make_shared<QuadraticOracle>(A, b), arma::zeros(6), 1.0, arma::solve(A, b), 1e-6},
        {"Rosenbrock 2-d from (-1.2, 1)", std::make_shared<RosenbrockOracle>(), classic, 1.0, arma::ones(2),
         rosenbrockStoppingDistance(classic)},
        {"Rosenbrock 6-d from (-1.2, 1) in each pair", std::make_shared<RosenbrockOracle>(), classic6, 1.0,
         arma::ones(6), rosenbrockStoppingDistance(classic6)},
        {"Rosenbrock 6-d from the origin, small radius", std::make_shared<RosenbrockOracle>(), arma::zeros(6),
         0.01, arma::ones(6), rosenbrockStoppingDistance(arma::zeros(6))},
    };
    for (const Case& tc : cases) {
        SCOPED_TRACE(tc.name);
        BfgsTrustRegionSolver solver(tc.oracle, tc.x0, tc.radius);
        solver.solve(1e-11, 20000);
        EXPECT_LT(tc.oracle->gradientCalls, 200);
        EXPECT_EQ(tc.oracle->hessianCalls, 0);
        EXPECT_LE(arma::norm(solver.m_x - tc.minimiser), tc.tolerance);
    }
}

TEST(BfgsTrustRegionSolver, StepLimitsOfSolve) {
    for (unsigned long maxIter : {0ul, 1ul}) {
        SCOPED_TRACE(maxIter);
        auto oracle = std::make_shared<RosenbrockOracle>();
        BfgsTrustRegionSolver solver(oracle, arma::vec{-1.2, 1}, 1.0);
        solver.solve(1e-11, maxIter);
        EXPECT_EQ(oracle->gradientCalls, 1);
        EXPECT_EQ(oracle->valueCalls, 1);
    }
}

// f = |x - (3, 0)|^2 whose value is not finite beyond x(0) = 2: the identity
// model asks for the step (6, 0) from the origin, into the hole; it is
// rejected like any poor step.
TEST(BfgsTrustRegionSolver, NonFiniteTrialValueIsRejected) {
    const double inf = std::numeric_limits<double>::infinity();
    for (double hole : {std::numeric_limits<double>::quiet_NaN(), inf, -inf}) {
        SCOPED_TRACE(hole);
        auto oracle = std::make_shared<HoledOracle>(arma::vec{3, 0}, 2.0, hole);
        BfgsTrustRegionSolver solver(oracle, 2, 10.0);
        solver.doStep();
        EXPECT_TRUE(arma::all(solver.m_x == 0.0));
        EXPECT_EQ(solver.m_trustRadius, 2.5);
        EXPECT_FALSE(solver.m_stepAccepted);

        solver.solve(1e-11, 20000);
        EXPECT_TRUE(std::isfinite(oracle->getFunctionValue(solver.m_x)));
        EXPECT_LE(solver.m_x(0), 2.0);
        EXPECT_GT(solver.m_x(0), 2.0 - 1e-9);
    }
}
