#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <stdexcept>

#include <armadillo>

#include "Optimization/BfgsTrustRegionSolver.h"
#include "Optimization/ScaledOracle.h"
#include "Optimization/TrustRegionSolver.h"
#include "TestOracles.h"

namespace {

// The same objective without its Hessian, as the quasi-Newton minimiser's
// objectives come.
class ValueAndGradientOnly : public SecondOrderOracle {
public:
    explicit ValueAndGradientOnly(std::shared_ptr<CountingOracle> f) : m_f(std::move(f)) {}
    double getFunctionValue(const arma::vec& x) override { return m_f->getFunctionValue(x); }
    double getFunctionGradient(const arma::vec& x, arma::vec& grad) override {
        return m_f->getFunctionGradient(x, grad);
    }

private:
    std::shared_ptr<CountingOracle> m_f;
};

// The Rosenbrock function times a factor, as a correlation with a map in
// another unit.
class RosenbrockInOtherUnit : public RosenbrockOracle {
public:
    explicit RosenbrockInOtherUnit(double factor) : m_factor(factor) {}

protected:
    double evaluate(const arma::vec& x, arma::vec* grad, arma::mat* hess) const override {
        const double value = RosenbrockOracle::evaluate(x, grad, hess);
        if (grad) *grad *= m_factor;
        if (hess) *hess *= m_factor;
        return value * m_factor;
    }

private:
    double m_factor;
};

// Lengths of very different sizes, as a translation in angstroms beside
// rotation angles: a unit of variable 1 is worth 100 of variable 0.
ScaledTrustRegion badlyScaledRegion(double radius) {
    return ScaledTrustRegion(3, arma::uvec{0, 1, 2}, arma::diagmat(arma::vec{1.0, 100.0, 1.0}), radius);
}

}  // namespace

TEST(ScaledOracle, PresentsTheObjectiveInScaledVariables) {
    const arma::mat A = {{2.0, 0.5, 0.0}, {0.5, 3.0, 0.1}, {0.0, 0.1, 1.0}};
    auto quadratic = std::make_shared<QuadraticOracle>(A, arma::vec{1.0, -2.0, 0.5});
    const ScaledTrustRegion region = badlyScaledRegion(1.0);
    ScaledOracle scaled(quadratic, region);

    const arma::vec y = {0.3, -0.7, 1.2};
    const arma::vec x = region.fromScaled(y);
    arma::vec gx, gy, gy2;
    arma::mat Hx, Hy;
    const double f = quadratic->getFunctionGradiantAndHessian(x, gx, Hx);
    EXPECT_DOUBLE_EQ(scaled.getFunctionValue(y), f);
    EXPECT_DOUBLE_EQ(scaled.getFunctionGradient(y, gy), f);
    EXPECT_DOUBLE_EQ(scaled.getFunctionGradiantAndHessian(y, gy2, Hy), f);
    EXPECT_TRUE(arma::approx_equal(gy, region.scaledGradient(gx), "absdiff", 1e-14));
    EXPECT_TRUE(arma::approx_equal(gy2, gy, "absdiff", 0.0));
    EXPECT_TRUE(arma::approx_equal(Hy, region.scaledHessian(Hx), "absdiff", 1e-14));

    // A central difference of the scaled value gives the scaled gradient.
    const double h = 1e-5;
    for (arma::uword i = 0; i < 3; ++i) {
        arma::vec up = y, down = y;
        up(i) += h;
        down(i) -= h;
        EXPECT_NEAR((scaled.getFunctionValue(up) - scaled.getFunctionValue(down)) / (2.0 * h), gy(i), 1e-8);
    }
}

TEST(ScaledOracle, HessianOnlyWhenTheObjectiveGivesOne) {
    auto quadratic = std::make_shared<QuadraticOracle>(arma::eye(3, 3), arma::vec{1.0, 1.0, 1.0});
    ScaledOracle scaled(std::make_shared<ValueAndGradientOnly>(quadratic), badlyScaledRegion(1.0));
    arma::vec g;
    arma::mat H;
    EXPECT_NO_THROW(scaled.getFunctionGradient(arma::vec(3, arma::fill::zeros), g));
    EXPECT_THROW(scaled.getFunctionGradiantAndHessian(arma::vec(3, arma::fill::zeros), g, H), std::logic_error);
    EXPECT_THROW(ScaledOracle(nullptr, badlyScaledRegion(1.0)), std::invalid_argument);
    for (double unit : {0.0, -1.0, HUGE_VAL, std::nan("")})
        EXPECT_THROW(ScaledOracle(quadratic, badlyScaledRegion(1.0), unit), std::invalid_argument) << unit;
}

// In a unit of value the objective's value and derivatives are divided by
// it.
TEST(ScaledOracle, PresentsTheObjectiveInItsUnit) {
    const arma::mat A = {{2.0, 0.5, 0.0}, {0.5, 3.0, 0.1}, {0.0, 0.1, 1.0}};
    auto quadratic = std::make_shared<QuadraticOracle>(A, arma::vec{1.0, -2.0, 0.5});
    const ScaledTrustRegion region = badlyScaledRegion(1.0);
    ScaledOracle own(quadratic, region), quarters(quadratic, region, 0.25);
    const arma::vec y = {0.3, -0.7, 1.2};
    arma::vec g, gUnit;
    arma::mat H, HUnit;
    const double f = own.getFunctionGradiantAndHessian(y, g, H);
    EXPECT_DOUBLE_EQ(quarters.getFunctionGradiantAndHessian(y, gUnit, HUnit), 4.0 * f);
    EXPECT_DOUBLE_EQ(quarters.getFunctionValue(y), 4.0 * f);
    EXPECT_TRUE(arma::approx_equal(gUnit, 4.0 * g, "reldiff", 1e-15));
    EXPECT_TRUE(arma::approx_equal(HUnit, 4.0 * H, "reldiff", 1e-15));
    arma::vec gradientOnly;
    EXPECT_DOUBLE_EQ(quarters.getFunctionGradient(y, gradientOnly), 4.0 * f);
    EXPECT_TRUE(arma::approx_equal(gradientOnly, gUnit, "absdiff", 0.0));
}

// An objective times a factor, minimised in the unit of that factor, takes
// the steps of the objective itself: the minimisers' tolerances hold in the
// unit.  In its own unit an objective times 1e-8 has so small a gradient that
// its start counts as stationary, and the minimisation stops after one step.
TEST(ScaledOracle, MinimisationInTheUnitOfTheObjectiveDoesNotDependOnIt) {
    const ScaledTrustRegion region(2, arma::uvec{0, 1}, arma::eye(2, 2), 0.5);
    const arma::vec newton =
        minimiseInTrustRegion<TrustRegionSolver>(region, std::make_shared<RosenbrockOracle>(), 1e-11, 20000);
    const arma::vec bfgs = minimiseInTrustRegion<BfgsTrustRegionSolver>(
        region, std::make_shared<ValueAndGradientOnly>(std::make_shared<RosenbrockOracle>()), 1e-11, 20000);
    EXPECT_TRUE(arma::approx_equal(newton, arma::vec{1.0, 1.0}, "absdiff", 1e-6)) << newton;
    EXPECT_TRUE(arma::approx_equal(bfgs, arma::vec{1.0, 1.0}, "absdiff", 1e-4)) << bfgs;
    for (double factor : {1e-8, 1e8}) {
        SCOPED_TRACE(factor);
        auto scaled = std::make_shared<RosenbrockInOtherUnit>(factor);
        EXPECT_TRUE(arma::approx_equal(minimiseInTrustRegion<TrustRegionSolver>(region, scaled, 1e-11, 20000, factor),
                                       newton, "absdiff", 1e-9));
        EXPECT_TRUE(arma::approx_equal(
            minimiseInTrustRegion<BfgsTrustRegionSolver>(region, std::make_shared<ValueAndGradientOnly>(scaled),
                                                         1e-11, 20000, factor),
            bfgs, "absdiff", 1e-9));
    }
    auto faint = std::make_shared<RosenbrockInOtherUnit>(1e-8);
    EXPECT_FALSE(arma::approx_equal(minimiseInTrustRegion<TrustRegionSolver>(region, faint, 1e-11, 20000), newton,
                                    "absdiff", 1e-3));
}

// Both minimisers reach the minimiser of the objective in its own
// variables; with a variable held at 0, that of the objective restricted to
// the others.
TEST(ScaledOracle, MinimisersReachTheMinimiser) {
    const arma::mat A = {{4.0, 1.0, 0.0}, {1.0, 3.0, -0.5}, {0.0, -0.5, 2.0}};
    const arma::vec b = {1.0, 2.0, -1.0};
    auto quadratic = std::make_shared<QuadraticOracle>(A, b);
    const arma::vec minimiser = arma::solve(A, b);
    const ScaledTrustRegion region = badlyScaledRegion(0.05);

    const arma::vec newton = minimiseInTrustRegion<TrustRegionSolver>(region, quadratic, 1e-11, 20000);
    EXPECT_TRUE(arma::approx_equal(newton, minimiser, "absdiff", 1e-6)) << newton;
    const arma::vec bfgs = minimiseInTrustRegion<BfgsTrustRegionSolver>(
        region, std::make_shared<ValueAndGradientOnly>(quadratic), 1e-11, 20000);
    EXPECT_TRUE(arma::approx_equal(bfgs, minimiser, "absdiff", 1e-5)) << bfgs;

    const ScaledTrustRegion held(3, arma::uvec{0, 2}, arma::eye(2, 2), 1.0);
    const arma::vec restricted = minimiseInTrustRegion<TrustRegionSolver>(held, quadratic, 1e-11, 20000);
    const arma::uvec free = {0, 2};
    const arma::vec expected = arma::solve(A.submat(free, free), b.elem(free));
    EXPECT_EQ(restricted(1), 0.0);
    EXPECT_NEAR(restricted(0), expected(0), 1e-6);
    EXPECT_NEAR(restricted(2), expected(1), 1e-6);
}

// The first step of a minimisation is bounded by the region's measure: the
// minimiser's start radius holds in the scaled variables.
TEST(ScaledOracle, FirstStepStaysInTheRegion) {
    auto quadratic = std::make_shared<QuadraticOracle>(arma::eye(3, 3), arma::vec{10.0, 10.0, 10.0});
    const ScaledTrustRegion region = badlyScaledRegion(0.5);
    const arma::vec x = minimiseInTrustRegion<TrustRegionSolver>(region, quadratic, 1e-11, 1);
    EXPECT_LE(arma::norm(region.toScaled(x)), 0.5 * (1.0 + 1e-9));
    // The costly variable moved a hundred times less far than a Euclidean
    // ball would let it; the cheap ones took the length.
    EXPECT_LT(std::fabs(x(1)), 0.01);
    EXPECT_GT(x(0), 0.3);
}
