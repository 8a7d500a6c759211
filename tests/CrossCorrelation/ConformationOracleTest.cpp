#include <gtest/gtest.h>

#include <armadillo>
#include <cmath>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "CorrelationTestSupport.h"
#include "CrossCorrelation/ConformationOracle.h"
#include "Optimization/BfgsTrustRegionSolver.h"

namespace {

using corrtest::logicErrorOf;
using corrtest::Point;
using corrtest::someDisplacement;

// Eight atoms of adenylate kinase in the middle of a cubic grid of 1
// angstrom cells, sigma 1.5, two synthetic modes (n = 8), rotating about the
// grid centre; the target is the density of the same atoms moved by
// (0.4, -0.3, 0.2) with a wider Gaussian, scaled to peak at 1.  The density model cuts its
// Gaussians off at the given threshold.
struct Overlap {
    static constexpr unsigned long n = 8;

    explicit Overlap(unsigned points = 16, double threshold = ElectronDensity::EPSILON)
        : grid(corrtest::cubicGrid(points, 1.0)), threshold(threshold) {
        for (Point& p : shifted) p = {p[0] + 0.4, p[1] - 0.3, p[2] + 0.2};
        target = corrtest::densityMap(shifted, 2.0, grid);
        const double peak = corrtest::maxAbs(target);
        for (double& t : target) t /= peak;
    }

    std::shared_ptr<ElectronDensity> density() const {
        auto d = std::make_shared<ElectronDensity>(atoms.data(), sigma, atoms.size(), grid, *modes,
                                                   arma::vec(2, arma::fill::zeros), threshold);
        d->setRotationCenter(corrtest::gridCentre(*grid));
        return d;
    }
    std::shared_ptr<ConformationOracle> oracle(std::vector<double> const& values) const {
        return std::make_shared<ConformationOracle>(values, density(), n);
    }

    std::shared_ptr<cGrid const> grid;
    double threshold;
    double sigma = 1.5;
    std::vector<Point> atoms = corrtest::adkAtoms(8, corrtest::gridCentre(*grid));
    std::vector<Point> shifted = atoms;
    std::shared_ptr<NormalModeEngine const> modes = corrtest::syntheticModes(atoms.size(), 2, 11);
    std::vector<double> target;
};

// Central differences of the value give the gradient, central differences of
// the gradient the Hessian.  The Gaussians are cut off so far out, and the
// grid is so large, that no atom loses weight at its cut-off or at the grid's
// faces under the small steps: the model is then smooth, a sum of Gaussians
// of displacements linear in x.
TEST(ConformationOracle, DerivativesMatchFiniteDifferences) {
    Overlap s(30, 1e-10);
    auto oracle = s.oracle(s.target);
    const arma::vec x0 = someDisplacement();
    arma::vec grad(Overlap::n), gradOnly(Overlap::n);
    arma::mat hess(Overlap::n, Overlap::n);
    const double f = oracle->getFunctionGradiantAndHessian(x0, grad, hess);
    EXPECT_LT(f, 0.0);
    EXPECT_GT(arma::norm(grad), 1e-6);
    EXPECT_TRUE(hess.is_symmetric());

    const double h = 1e-5;
    for (arma::uword j = 0; j < Overlap::n; ++j) {
        arma::vec up = x0, down = x0;
        up(j) += h;
        down(j) -= h;
        const double slope = (oracle->getFunctionValue(up) - oracle->getFunctionValue(down)) / (2 * h);
        EXPECT_NEAR(grad(j), slope, 1e-6 * arma::abs(grad).max()) << j;

        arma::vec gUp(Overlap::n), gDown(Overlap::n);
        oracle->getFunctionGradient(up, gUp);
        oracle->getFunctionGradient(down, gDown);
        const arma::vec column = (gUp - gDown) / (2 * h);
        for (arma::uword i = 0; i < Overlap::n; ++i)
            EXPECT_NEAR(hess(i, j), column(i), 1e-5 * arma::abs(hess).max()) << i << ", " << j;
    }
}

TEST(ConformationOracle, EdgeCases) {
    struct Case {
        const char* name;
        std::function<void(Overlap const&)> check;
    };
    const std::vector<Case> cases = {
        {"x = 0 against the undisplaced density divided by c gives -c times the mean square",
         [](Overlap const& s) {
             const double c = 2.5;
             std::vector<double> target(s.grid->getTotalSize());
             s.density()->eval(target);
             double meanSquare = 0.0;
             for (double& v : target) {
                 v /= c;
                 meanSquare += v * v / static_cast<double>(target.size());
             }
             ASSERT_GT(meanSquare, 0.0);
             EXPECT_NEAR(s.oracle(target)->getFunctionValue(arma::vec(Overlap::n, arma::fill::zeros)),
                         -c * meanSquare, 1e-12 * c * meanSquare);
         }},
        {"a zero target gives zero value, gradient and Hessian everywhere",
         [](Overlap const& s) {
             const std::vector<double> zeros(s.grid->getTotalSize(), 0.0);
             auto oracle = s.oracle(zeros);
             for (const arma::vec& x : {arma::vec(Overlap::n, arma::fill::zeros), someDisplacement()}) {
                 arma::vec grad(Overlap::n, arma::fill::ones);
                 arma::mat hess(Overlap::n, Overlap::n, arma::fill::ones);
                 EXPECT_EQ(oracle->getFunctionValue(x), 0.0);
                 EXPECT_EQ(oracle->getFunctionGradiantAndHessian(x, grad, hess), 0.0);
                 EXPECT_TRUE(grad.is_zero());
                 EXPECT_TRUE(hess.is_zero());
             }
         }},
        {"a fresh oracle's first call may be the value alone",
         [](Overlap const& s) {
             auto fresh = s.oracle(s.target);
             const double f = fresh->getFunctionValue(someDisplacement());
             arma::vec grad(Overlap::n);
             EXPECT_DOUBLE_EQ(fresh->getFunctionGradient(someDisplacement(), grad), f);
         }},
        {"a gradient one entry short fails at entry n - 1 after writing the others",
         [](Overlap const& s) {
             auto oracle = s.oracle(s.target);
             arma::vec full(Overlap::n);
             oracle->getFunctionGradient(someDisplacement(), full);
             arma::vec shortGrad(Overlap::n - 1, arma::fill::zeros);
             EXPECT_EQ(logicErrorOf([&] { oracle->getFunctionGradient(someDisplacement(), shortGrad); }),
                       "Mat::operator(): index out of bounds");
             EXPECT_TRUE(arma::approx_equal(shortGrad, full.head(Overlap::n - 1), "absdiff", 0.0));
         }},
        {"the gradient operation and the Hessian operation agree on value and gradient",
         [](Overlap const& s) {
             auto oracle = s.oracle(s.target);
             arma::vec g2(Overlap::n), g3(Overlap::n);
             arma::mat hess(Overlap::n, Overlap::n);
             const double f2 = oracle->getFunctionGradient(someDisplacement(), g2);
             const double f3 = oracle->getFunctionGradiantAndHessian(someDisplacement(), g3, hess);
             EXPECT_NEAR(f2, f3, 1e-14 * std::abs(f2));
             EXPECT_TRUE(arma::approx_equal(g2, g3, "reldiff", 1e-12));
         }},
        {"the degrees of freedom split as translation, rotation, amplitudes",
         [](Overlap const& s) {
             auto oracle = s.oracle(s.target);
             const auto [t, w, q] = oracle->getOffGridDof(arma::vec{1, 2, 3, 4, 5, 6, 7});
             EXPECT_EQ(t, (Point{1, 2, 3}));
             EXPECT_EQ(w, (Point{4, 5, 6}));
             EXPECT_TRUE(arma::approx_equal(q, arma::vec{7}, "absdiff", 0.0));
             EXPECT_EQ(std::get<2>(oracle->getOffGridDof(arma::vec(6))).n_elem, 0u);
             EXPECT_EQ(logicErrorOf([&] { oracle->getOffGridDof(arma::vec(5)); }),
                       "Mat::operator(): index out of bounds");
         }},
        {"a target of another length than the grid is refused",
         [](Overlap const& s) {
             const std::vector<double> shortTarget(s.target.begin(), s.target.end() - 1);
             EXPECT_THROW(s.oracle(shortTarget)->getFunctionValue(someDisplacement()), std::length_error);
         }},
    };
    const Overlap scene;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        c.check(scene);
    }
}

// The rigid overlap (n = 6) of the scene's atoms with a target simulated
// from the same atoms, with the same width, shifted by (0.4, -0.3, 0.2).
std::shared_ptr<ConformationOracle> rigidShiftOracle(Overlap const& s, std::vector<double>& target) {
    target = corrtest::densityMap(s.shifted, s.sigma, s.grid);
    // The density model copies the mode blocks it needs when it is made.
    NormalModeEngine none(0);
    none.mModes.zeros(3 * s.atoms.size(), 0);
    auto density = std::make_shared<ElectronDensity>(s.atoms.data(), s.sigma, s.atoms.size(), s.grid, none,
                                                     arma::vec(), ElectronDensity::EPSILON);
    density->setRotationCenter(corrtest::gridCentre(*s.grid));
    return std::make_shared<ConformationOracle>(target, density, 6);
}

// The quasi-Newton minimiser on the overlap brings the rigid structure onto
// the shifted target: the translation is found and the rotation stays near
// zero.
TEST(ConformationOracle, QuasiNewtonMinimisationFindsAShift) {
    Overlap s;
    std::vector<double> target;
    BfgsTrustRegionSolver solver(rigidShiftOracle(s, target), 6, 1.0);
    solver.m_trustRadius = 0.5;
    const arma::vec& x = solver.solve(1e-11, 20000);
    EXPECT_NEAR(x(0), 0.4, 0.02);
    EXPECT_NEAR(x(1), -0.3, 0.02);
    EXPECT_NEAR(x(2), 0.2, 0.02);
    EXPECT_LT(arma::norm(x.subvec(3, 5)), 0.02);
}

// The same minimisation when the objective is not finite beyond x(0) = 0.2
// (short of the optimum at 0.4): a step into that region is rejected, never
// taken, so the minimiser ends at a finite value on its edge.
TEST(ConformationOracle, QuasiNewtonMinimisationRejectsNonFiniteValues) {
    class Holed : public SecondOrderOracle {
    public:
        explicit Holed(std::shared_ptr<ConformationOracle> overlap) : m_overlap(std::move(overlap)) {}
        double getFunctionValue(arma::vec const& x) override {
            return x(0) > 0.2 ? std::nan("") : m_overlap->getFunctionValue(x);
        }
        double getFunctionGradient(arma::vec const& x, arma::vec& grad) override {
            const double f = m_overlap->getFunctionGradient(x, grad);
            return x(0) > 0.2 ? std::nan("") : f;
        }

    private:
        std::shared_ptr<ConformationOracle> m_overlap;
    };
    Overlap s;
    std::vector<double> target;
    auto holed = std::make_shared<Holed>(rigidShiftOracle(s, target));
    BfgsTrustRegionSolver solver(holed, 6, 1.0);
    solver.m_trustRadius = 0.5;
    const arma::vec& x = solver.solve(1e-11, 20000);
    EXPECT_TRUE(std::isfinite(holed->getFunctionValue(x)));
    EXPECT_LE(x(0), 0.2);
    EXPECT_GT(x(0), 0.19);
}

}  // namespace
