#include <gtest/gtest.h>

#include <armadillo>
#include <array>
#include <cfloat>
#include <cmath>
#include <fstream>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "CorrelationTestSupport.h"
#include "CrossCorrelation/CrossCorrelationOracle.h"
#include "Optimization/TrustRegionSolver.h"

namespace {

using corrtest::Point;
using corrtest::someDisplacement;

// The console lines of setRotationCenter to the given centre followed by
// initPatternEdm.
std::string preparationLines(CrossCorrelationOracle& oracle, cVector3 const& centre) {
    testing::internal::CaptureStdout();
    oracle.setRotationCenter(centre);
    oracle.initPatternEdm();
    return testing::internal::GetCapturedStdout();
}

// The smooth scene with the grid centre as rotation centre.
struct Scene : corrtest::SmoothTargetScene {
    cVector3 centre = (grid->mBBox.mMin + grid->mBBox.mMax) * 0.5;

    // An oracle with the objects of the given order (2 or 3), centred and
    // evaluated, as the driver prepares it; its console lines are swallowed.
    std::shared_ptr<CrossCorrelationOracle> oracle(double beta, int order) {
        auto o = std::make_shared<CrossCorrelationOracle>(target.data(), grid, atoms, sigma, modes, beta, false);
        if (order == 2) o->initAsSecondOrder();
        if (order == 3) o->initAsThirdOrder();
        preparationLines(*o, centre);
        return o;
    }
};

TEST(CrossCorrelationOracle, SplitsAndMasksTheDegreesOfFreedom) {
    Scene s;
    CrossCorrelationOracle oracle(s.target.data(), s.grid, s.atoms, s.sigma, s.modes, 50.0, false);

    const arma::vec x = {1, 2, 3, 4, 5, 6, 7};
    const auto [t, w, q] = oracle.getOffGridDof(x);
    EXPECT_EQ(t, (std::array<double, 3>{1, 2, 3}));
    EXPECT_EQ(w, (std::array<double, 3>{4, 5, 6}));
    ASSERT_EQ(q.n_elem, 1u);
    EXPECT_EQ(q(0), 7.0);
    EXPECT_EQ(std::get<2>(oracle.getOffGridDof(arma::vec(6, arma::fill::ones))).n_elem, 0u);

    const arma::vec translation = {1, 2, 3, 0, 0, 0, 0}, rotation = {0, 0, 0, 4, 5, 6, 0};
    EXPECT_TRUE(arma::approx_equal(oracle.getTranslation(x), translation, "absdiff", 0.0));
    EXPECT_TRUE(arma::approx_equal(oracle.getRotation(x), rotation, "absdiff", 0.0));
    EXPECT_TRUE(arma::approx_equal(oracle.logbarDhdx(1, x), 2.0 * translation, "absdiff", 0.0));
    for (unsigned long i : {0ul, 2ul, 3ul})
        EXPECT_TRUE(arma::approx_equal(oracle.logbarDhdx(i, x), 2.0 * rotation, "absdiff", 0.0)) << i;

    const std::string indexError = "Mat::operator(): index out of bounds";
    EXPECT_EQ(corrtest::logicErrorOf([&] { oracle.getOffGridDof(arma::vec(5)); }), indexError);
    EXPECT_EQ(corrtest::logicErrorOf([&] { oracle.getRotation(arma::vec(5)); }), indexError);
    EXPECT_EQ(corrtest::logicErrorOf([&] { oracle.getTranslation(arma::vec(2)); }), indexError);
    EXPECT_EQ(oracle.getTranslation(arma::vec(3, arma::fill::ones)).n_elem, 3u);
}

// The objective is the negated soft maximum of the correlation objects moved
// to x; the three operations agree on the value, and the gradients of the
// second and third order on the gradient.
TEST(CrossCorrelationOracle, IsTheNegatedSoftMaximumOfItsObjects) {
    Scene s;
    const double beta = 50.0;
    const arma::vec& x = someDisplacement();
    auto third = s.oracle(beta, 3);
    auto second = s.oracle(beta, 2);

    const double f = third->getFunctionValue(x);
    arma::vec g, g2;
    arma::mat H;
    const double fH = third->getFunctionGradiantAndHessian(x, g, H);
    const double fG = second->getFunctionGradient(x, g2);

    FirstOrderCrossCorrelation first(s.target.data(), s.grid, s.atoms, s.sigma, s.modes, false);
    first.setRotationCenter(s.centre);
    first.setOffGridDof({x(0), x(1), x(2)}, {x(3), x(4), x(5)}, x.tail(2));
    first.execute();
    EXPECT_NEAR(f, -first.getSoftMaximum(beta), 1e-12 * std::abs(f));

    ThirdOrderCrossCorrelation reference(s.target.data(), s.grid, s.atoms, s.sigma, s.modes, false);
    reference.setRotationCenter(s.centre);
    reference.setOffGridDof({x(0), x(1), x(2)}, {x(3), x(4), x(5)}, x.tail(2));
    reference.execute();
    arma::vec gRef;
    arma::mat HRef;
    const double S = reference.getSoftMaximumGradientAndHessian(gRef, HRef, beta);
    EXPECT_NEAR(fH, -S, 1e-12 * std::abs(f));
    EXPECT_NEAR(fH, f, 1e-12 * std::abs(f));
    EXPECT_NEAR(fG, f, 1e-12 * std::abs(f));
    ASSERT_EQ(g.n_elem, 8u);
    ASSERT_EQ(H.n_rows, 8u);
    ASSERT_EQ(H.n_cols, 8u);
    EXPECT_TRUE(arma::approx_equal(g, -gRef, "absdiff", 1e-12 * arma::abs(g).max()));
    EXPECT_TRUE(arma::approx_equal(H, -HRef, "absdiff", 1e-12 * arma::abs(H).max()));
    EXPECT_TRUE(arma::approx_equal(g2, g, "absdiff", 1e-10 * arma::abs(g).max()));
}

// Central differences of the value against the gradient, and of the
// gradient against the Hessian, with a moderate sharpness.  The density
// model keeps each atom's norm fixed while its voxels move, which adds up
// over the translations that the soft maximum weighs: hence a percent-level
// tolerance (sign, order and pairing faults are far larger).
TEST(CrossCorrelationOracle, GradientAndHessianMatchFiniteDifferences) {
    Scene s;
    auto oracle = s.oracle(50.0, 3);
    const arma::vec x0 = someDisplacement();
    const std::size_t M = x0.n_elem;
    const double h = 1e-4;
    arma::vec g;
    arma::mat H;
    oracle->getFunctionGradiantAndHessian(x0, g, H);
    const double gScale = arma::abs(g).max(), hScale = arma::abs(H).max();
    ASSERT_GT(gScale, 0.0);
    EXPECT_TRUE(H.is_symmetric());
    for (std::size_t r = 0; r < M; ++r) {
        arma::vec e(M, arma::fill::zeros);
        e(r) = h;
        EXPECT_NEAR(g(r), (oracle->getFunctionValue(x0 + e) - oracle->getFunctionValue(x0 - e)) / (2 * h),
                    3e-2 * gScale)
            << r;
        arma::vec gUp, gDown;
        arma::mat unused;
        oracle->getFunctionGradiantAndHessian(x0 + e, gUp, unused);
        oracle->getFunctionGradiantAndHessian(x0 - e, gDown, unused);
        for (std::size_t c = 0; c < M; ++c)
            EXPECT_NEAR(H(c, r), (gUp(c) - gDown(c)) / (2 * h), 3e-2 * hScale) << "(" << c << ", " << r << ")";
    }
}

// The barrier adds -(ln(b^2 - |t|^2) + ln(c^2 - |w|^2)) / a: its value,
// gradient and Hessian are checked against that closed form by taking the
// difference to an oracle without barrier, and against central differences
// of that difference; outside either ball the value is DBL_MAX.
TEST(CrossCorrelationOracle, LogBarrierKeepsTranslationAndRotationInBalls) {
    Scene s;
    const double a = 4.0, b = 0.5, c = 0.1;
    auto plain = s.oracle(50.0, 3);
    auto barred = s.oracle(50.0, 3);
    barred->enableLogBarrier(a, b, c);
    const std::size_t M = 8;

    auto barrier = [&](arma::vec const& x) {
        const double t2 = x(0) * x(0) + x(1) * x(1) + x(2) * x(2);
        const double w2 = x(3) * x(3) + x(4) * x(4) + x(5) * x(5);
        return -(std::log(b * b - t2) + std::log(c * c - w2)) / a;
    };
    auto difference = [&](arma::vec const& x, arma::vec& g, arma::mat& H) {
        arma::vec gPlain;
        arma::mat HPlain;
        const double f = barred->getFunctionGradiantAndHessian(x, g, H) -
                         plain->getFunctionGradiantAndHessian(x, gPlain, HPlain);
        g -= gPlain;
        H -= HPlain;
        return f;
    };

    const arma::vec x0 = someDisplacement();
    EXPECT_NEAR(barred->getFunctionValue(x0) - plain->getFunctionValue(x0), barrier(x0), 1e-12);
    arma::vec g;
    arma::mat H;
    EXPECT_NEAR(difference(x0, g, H), barrier(x0), 1e-12);
    // Hand-worked derivatives: with h = |u|^2 - R^2, d = 2u, the terms are
    // -d/(a h) and (d d' / h^2 - 2 I / h) / a on the constraint's block.
    const double ht = 0.12 * 0.12 + 0.08 * 0.08 + 0.05 * 0.05 - b * b;
    EXPECT_NEAR(g(0), -2 * 0.12 / (a * ht), 1e-9);
    EXPECT_NEAR(H(0, 1), (2 * 0.12) * (2 * -0.08) / (ht * ht) / a, 1e-9);
    EXPECT_NEAR(H(2, 2), ((2 * 0.05) * (2 * 0.05) / (ht * ht) - 2 / ht) / a, 1e-9);
    EXPECT_NEAR(H(0, 3), 0.0, 1e-9);
    EXPECT_NEAR(g(6), 0.0, 1e-9);
    const double h = 1e-6;
    for (std::size_t r = 0; r < 6; ++r) {
        arma::vec e(M, arma::fill::zeros);
        e(r) = h;
        EXPECT_NEAR(g(r), (barrier(x0 + e) - barrier(x0 - e)) / (2 * h), 1e-6 * arma::abs(g).max()) << r;
        arma::vec gUp, gDown;
        arma::mat unused;
        difference(x0 + e, gUp, unused);
        difference(x0 - e, gDown, unused);
        for (std::size_t k = 0; k < M; ++k)
            EXPECT_NEAR(H(k, r), (gUp(k) - gDown(k)) / (2 * h), 1e-5 * arma::abs(H).max()) << k << " " << r;
    }

    struct Outside {
        const char* what;
        arma::vec x;
    };
    const std::vector<Outside> outside = {
        {"translation", {0.4, 0.3, 0.1, 0.0, 0.0, 0.0, 0.0, 0.0}},
        {"rotation", {0.0, 0.0, 0.0, 0.0, 0.0, 0.11, 0.0, 0.0}},
        {"both", {0.6, 0.0, 0.0, 0.2, 0.0, 0.0, 0.0, 0.0}},
        {"translation, rotation on the sphere", {0.6, 0.0, 0.0, 0.1, 0.0, 0.0, 0.0, 0.0}},
    };
    for (Outside const& o : outside) {
        EXPECT_EQ(barred->getFunctionValue(o.x), DBL_MAX) << o.what;
        EXPECT_EQ(barred->getFunctionGradiantAndHessian(o.x, g, H), DBL_MAX) << o.what;
    }
    // On a sphere (h = 0) alone the term is infinite.
    EXPECT_EQ(barred->getFunctionValue(arma::vec{0.5, 0, 0, 0, 0, 0, 0, 0}), HUGE_VAL);
}

TEST(CrossCorrelationOracle, ConsoleLinesAreExact) {
    Scene s;
    CrossCorrelationOracle oracle(s.target.data(), s.grid, s.atoms, s.sigma, s.modes, 50.0, false);
    EXPECT_EQ(preparationLines(oracle, s.centre), "");

    oracle.initAsThirdOrder();
    EXPECT_EQ(preparationLines(oracle, s.centre),
              "CrossCorrelationOracle::setRotationCenter : m_pFirstOrderCCF \n"
              "CrossCorrelationOracle::setRotationCenter : m_pThirdOrderCCF \n"
              "CrossCorrelationOracle::initPatternEdm : m_pFirstOrderCCF \n"
              "CrossCorrelationOracle::initPatternEdm : m_pThirdOrderCCF \n");

    oracle.initAsSecondOrder();
    EXPECT_EQ(preparationLines(oracle, s.centre),
              "CrossCorrelationOracle::setRotationCenter : m_pFirstOrderCCF \n"
              "CrossCorrelationOracle::setRotationCenter : m_pSecondOrderCCF \n"
              "CrossCorrelationOracle::setRotationCenter : m_pThirdOrderCCF \n"
              "CrossCorrelationOracle::initPatternEdm : m_pFirstOrderCCF \n"
              "CrossCorrelationOracle::initPatternEdm : m_pSecondOrderCCF \n"
              "CrossCorrelationOracle::initPatternEdm : m_pThirdOrderCCF \n");
}

TEST(CrossCorrelationOracle, ObjectsAreMadeOnRequestAndReleased) {
    Scene s;
    const arma::vec& x = someDisplacement();
    arma::vec g;
    arma::mat H;

    CrossCorrelationOracle strict(s.target.data(), s.grid, s.atoms, s.sigma, s.modes, 50.0, false);
    EXPECT_EQ(strict.getFirstOrderCCF(), nullptr);
    EXPECT_THROW(strict.getFunctionValue(x), std::logic_error);
    EXPECT_THROW(strict.getFunctionGradient(x, g), std::logic_error);
    EXPECT_THROW(strict.getFunctionGradiantAndHessian(x, g, H), std::logic_error);
    strict.initAsThirdOrder();
    ThirdOrderCrossCorrelation* third = strict.getThirdOrderCCF();
    ASSERT_NE(strict.getFirstOrderCCF(), nullptr);
    ASSERT_NE(third, nullptr);
    EXPECT_EQ(strict.getSecondOrderCCF(), nullptr);
    strict.initAsThirdOrder();
    EXPECT_EQ(strict.getThirdOrderCCF(), third);
    EXPECT_THROW(strict.getFunctionGradient(x, g), std::logic_error);
    strict.clearMemory();
    strict.clearMemory();
    EXPECT_EQ(strict.getFirstOrderCCF(), nullptr);
    EXPECT_EQ(strict.getThirdOrderCCF(), nullptr);
    EXPECT_THROW(strict.getFunctionValue(x), std::logic_error);

    // On demand each operation makes the object it needs and no other; the
    // objects keep the default rotation centre, so compare with objects that
    // do too.
    CrossCorrelationOracle lazy(s.target.data(), s.grid, s.atoms, s.sigma, s.modes, 50.0, true);
    const double f = lazy.getFunctionValue(x);
    ASSERT_NE(lazy.getFirstOrderCCF(), nullptr);
    EXPECT_EQ(lazy.getThirdOrderCCF(), nullptr);
    EXPECT_NEAR(lazy.getFunctionGradiantAndHessian(x, g, H), f, 1e-12 * std::abs(f));
    EXPECT_NE(lazy.getThirdOrderCCF(), nullptr);
    EXPECT_EQ(lazy.getSecondOrderCCF(), nullptr);
    EXPECT_NEAR(lazy.getFunctionGradient(x, g), f, 1e-12 * std::abs(f));
    EXPECT_NE(lazy.getSecondOrderCCF(), nullptr);
    lazy.clearMemory();
    EXPECT_NEAR(lazy.getFunctionValue(x), f, 1e-12 * std::abs(f));
}

// The scan of print: one file per mode, count lines of the scanned amplitude
// and the value at the scan point, which is zero but for the base amplitudes.
TEST(CrossCorrelationOracle, PrintScansEachModeAmplitude) {
    Scene s;
    auto oracle = s.oracle(50.0, 3);
    const std::string prefix = testing::TempDir() + "oracle-scan";
    oracle->print(prefix, "up.txt", -0.1, 0.1, 0.05);
    oracle->print(prefix, "down.txt", 0.1, -0.1, 0.05);
    const double base[2] = {0.5334, -1.0279};
    for (int k = 0; k < 2; ++k) {
        std::ifstream up(prefix + "-mode-" + std::to_string(k) + "-up.txt");
        ASSERT_TRUE(up.good()) << k;
        std::vector<std::pair<double, double>> lines;
        double amplitude, value;
        while (up >> amplitude >> value) lines.emplace_back(amplitude, value);
        ASSERT_EQ(lines.size(), 4u) << k;
        for (std::size_t i = 0; i < lines.size(); ++i) {
            arma::vec x(8, arma::fill::zeros);
            x(6) = base[0];
            x(7) = base[1];
            x(6 + k) = static_cast<double>(i) * 0.05 + base[k] - 0.1;
            EXPECT_NEAR(lines[i].first, x(6 + k), 1e-5);
            const double f = oracle->getFunctionValue(x);
            EXPECT_NEAR(lines[i].second, f, 1e-5 * std::abs(f)) << k << " " << i;
        }
        std::ifstream down(prefix + "-mode-" + std::to_string(k) + "-down.txt");
        ASSERT_TRUE(down.good()) << k;
        EXPECT_EQ(down.peek(), std::ifstream::traits_type::eof()) << k;
    }
    std::ifstream beyond(prefix + "-mode-2-up.txt");
    EXPECT_FALSE(beyond.good());
}

// A rigid structure displaced from the target's placement by a translation
// off the grid and a small rotation about the rotation centre: the
// trust-region minimisation of the objective from x = 0 takes the rotation
// back and the translation to a placement on the grid lattice (every grid
// translation is scored, so only the fractional part is fixed).
TEST(CrossCorrelationOracle, TrustRegionMinimisationReplacesADisplacedStructure) {
    std::shared_ptr<cGrid const> grid = corrtest::cubicGrid(32, 1.0);
    const Point mid = corrtest::gridCentre(*grid);
    const std::vector<Point> placed = corrtest::adkAtoms(60, mid);
    const double sigma = 1.5, angle = 0.04;
    const Point shift = {0.35, -0.3, 0.2};
    std::vector<Point> displaced;
    for (Point const& p : placed) {
        const double dx = p[0] - mid[0], dy = p[1] - mid[1];
        displaced.push_back({mid[0] + std::cos(angle) * dx - std::sin(angle) * dy + shift[0],
                             mid[1] + std::sin(angle) * dx + std::cos(angle) * dy + shift[1], p[2] + shift[2]});
    }
    std::vector<double> target = corrtest::densityMap(placed, sigma, grid);
    double peak = 0.0;
    {
        FirstOrderCrossCorrelation probe(target.data(), grid, placed, sigma, corrtest::syntheticModes(60, 0, 1), true);
        probe.execute();
        peak = probe.getMaximum();
    }
    for (double& t : target) t /= peak;

    auto oracle = std::make_shared<CrossCorrelationOracle>(target.data(), grid, displaced, sigma,
                                                           corrtest::syntheticModes(60, 0, 1), 1000.0, false);
    oracle->initAsThirdOrder();
    preparationLines(*oracle, cVector3(mid[0], mid[1], mid[2]));

    const double start = oracle->getFunctionValue(arma::vec(6, arma::fill::zeros));
    TrustRegionSolver solver(oracle, 6, 1.0);
    solver.m_trustRadius = 0.25;
    const arma::vec x = solver.solve(1e-11, 200);
    ASSERT_EQ(x.n_elem, 6u);
    // To first order the inverse move is the rotation by -angle about the
    // centre and the translation -shift + angle * (z x shift).
    const arma::vec inverse = {-shift[0] - angle * shift[1], -shift[1] + angle * shift[0], -shift[2], 0.0, 0.0, -angle};
    const double end = oracle->getFunctionValue(x);
    EXPECT_LT(end, start - 0.015);
    EXPECT_LE(end, oracle->getFunctionValue(inverse) + 1e-9);
    EXPECT_NEAR(end, -1.0, 1e-3);
    EXPECT_LT(arma::norm(solver.m_gradient), 1e-6);
    for (int d = 0; d < 3; ++d) {
        const double offGrid = x(d) - inverse(d);
        EXPECT_NEAR(offGrid, std::round(offGrid), 0.01) << d;
    }
    for (int d = 3; d < 6; ++d) EXPECT_NEAR(x(d), inverse(d), 0.01) << d;

    // The driver's road: the third-order object moved by the result now
    // scores the best grid translation near the target's maximum.
    const auto [t, w, q] = oracle->getOffGridDof(x);
    ThirdOrderCrossCorrelation* ccf = oracle->getThirdOrderCCF();
    ccf->setOffGridDof(t, w, q);
    ccf->execute();
    EXPECT_NEAR(ccf->getMaximum(), 1.0, 2e-3);
    oracle->clearMemory();
}

}  // namespace
