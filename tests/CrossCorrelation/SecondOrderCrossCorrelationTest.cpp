/*
 * Holds the second order cross-correlation against the third order one as reference, and against
 * values known in closed form when the target is constant. The tests build their own Scene, pass
 * its grid and atoms with a raw target pointer to the constructor, and call execute() before they
 * read maps, records or maxima. Maps are read by flat grid index, one gradient map for each of the
 * seven degrees of freedom.
 */
#include <gtest/gtest.h>

#include <armadillo>
#include <cmath>
#include <memory>
#include <stdexcept>
#include <vector>

#include "CorrelationTestSupport.h"
#include "CrossCorrelation/SecondOrderCrossCorrelation.h"
#include "CrossCorrelation/ThirdOrderCrossCorrelation.h"
#include "IO/cInfo.h"

namespace {

using corrtest::Point;

// The initialisers run in declaration order and build on each other: atoms needs grid, modes needs
// atoms.size(), target needs both. Moving a member above one it uses would read it before it is
// constructed.
struct Scene {
    std::shared_ptr<cGrid const> grid = corrtest::cubicGrid(14, 1.0);
    std::vector<Point> atoms = corrtest::adkAtoms(6, corrtest::gridCentre(*grid));
    std::shared_ptr<NormalModeEngine const> modes = corrtest::syntheticModes(atoms.size(), 1, 5);
    std::vector<double> target = corrtest::densityMap(atoms, 2.0, grid);
};

// The gradient outputs are those of the third order; the soft-maximum
// gradient is that of the third order too.
TEST(SecondOrderCrossCorrelation, GradientsMatchTheThirdOrder) {
    Scene s;
    SecondOrderCrossCorrelation second(s.target.data(), s.grid, s.atoms, 1.5, s.modes, false);
    ThirdOrderCrossCorrelation third(s.target.data(), s.grid, s.atoms, 1.5, s.modes, false);
    // One mode amplitude beside the two 3-vectors below gives 3 + 3 + 1 = 7 degrees of freedom,
    // the bound of the loops and vector sizes here. Both objects get the same pose, or their maps
    // could not be compared.
    const arma::vec q = {0.2};
    second.setOffGridDof({0.1, 0.0, -0.2}, {0.0, 0.02, 0.01}, q);
    third.setOffGridDof({0.1, 0.0, -0.2}, {0.0, 0.02, 0.01}, q);
    cInfo info(60);
    second.execute(info);
    third.execute();
    EXPECT_EQ(second.getCcf(), third.getCcf());
    for (std::size_t r = 0; r < 7; ++r) {
        // The tolerance follows the largest magnitude in the reference map, so points where the
        // gradient nearly cancels are not held to their own tiny size.
        const double scale = corrtest::maxAbs(third.getGradientCcf(r));
        for (std::size_t v = 0; v < s.target.size(); ++v)
            ASSERT_NEAR(second.getGradientCcf(r)[v], third.getGradientCcf(r)[v], 1e-14 * scale);
    }
    arma::vec g2, g3;
    arma::mat H3;
    const double beta = 2000.0;
    EXPECT_NEAR(second.getSoftMaximumGradient(g2, beta), third.getSoftMaximumGradientAndHessian(g3, H3, beta), 1e-14);
    ASSERT_EQ(g2.n_elem, 7u);
    EXPECT_LT(arma::abs(g2 - g3).max(), 1e-12 * arma::abs(g3).max());

    // The caller sizes this vector beforehand: 7 elements are accepted and 6 throw below, whereas
    // g2 was passed in empty.
    arma::vec top(7);
    EXPECT_EQ(second.getMaximumGradient(top), second.getMaximum());
    arma::vec topThird;
    arma::mat unused;
    third.getMaximumGradientAndHessian(topThird, unused);
    EXPECT_LT(arma::abs(top - topThird).max(), 1e-12 * arma::abs(topThird).max());
    arma::vec tooShort(6);
    EXPECT_THROW(second.getMaximumGradient(tooShort), std::logic_error);
}

// Every record carries P I, P the mean of the target at construction, and
// with a positive P its quadratic model is not concave.
TEST(SecondOrderCrossCorrelation, RecordsCarryTheConstantHessian) {
    Scene s;
    double mean = 0.0;
    for (double t : s.target) mean += t / static_cast<double>(s.target.size());
    SecondOrderCrossCorrelation ccf(s.target.data(), s.grid, s.atoms, 1.5, s.modes, true);
    EXPECT_TRUE(arma::approx_equal(ccf.getConstantHessian(), mean * arma::eye(7, 7), "reldiff", 1e-14));
    for (double& t : s.target) t *= 3.0;  // P stays that of construction
    ccf.execute();
    auto records = ccf.getAllConformations(3);
    ASSERT_EQ(records.size(), 3u);
    for (auto& r : records) {
        EXPECT_TRUE(arma::approx_equal(r.mHessian, mean * arma::eye(7, 7), "reldiff", 1e-14));
        const std::size_t v = s.grid->indexToFlatIndex(r.mI, r.mJ, r.mK);
        for (std::size_t d = 0; d < 7; ++d) EXPECT_EQ(r.mGradient(d), ccf.getGradientCcf(d)[v]);
        EXPECT_FALSE(r.solveConvexSubProblem(1.0));
        EXPECT_EQ(r.mFlexScore, r.mScore);
    }

    // A zero target has mean 0, hence a Hessian of exact zeros, which allows a comparison without
    // tolerance.
    std::vector<double> zero(s.target.size(), 0.0);
    SecondOrderCrossCorrelation flat(zero.data(), s.grid, s.atoms, 1.5, s.modes, true);
    EXPECT_EQ(arma::abs(flat.getConstantHessian()).max(), 0.0);
}

// Equal values everywhere: the soft maximum is c + ln(N)/beta, its gradient
// the plain mean of the gradient outputs, and the maximum is point 0's.
TEST(SecondOrderCrossCorrelation, EqualValues) {
    Scene s;
    std::vector<double> flat(s.target.size(), 0.5);
    SecondOrderCrossCorrelation ccf(flat.data(), s.grid, s.atoms, 1.5, s.modes, true);
    ccf.execute();
    const double N = static_cast<double>(flat.size()), c = ccf.getCcf()[0];
    arma::vec g;
    EXPECT_NEAR(ccf.getSoftMaximumGradient(g, 50.0), c + std::log(N) / 50.0, 1e-12);
    for (std::size_t r = 0; r < 7; ++r) {
        double mean = 0.0;
        for (double v : ccf.getGradientCcf(r)) mean += v / N;
        EXPECT_NEAR(g(r), mean, 1e-14);
    }
    arma::vec top(7);
    ccf.getMaximumGradient(top);
    // All points tie, and the tie goes to the lowest index, so the gradient expected is the one
    // stored at point 0.
    for (std::size_t r = 0; r < 7; ++r) EXPECT_EQ(top(r), ccf.getGradientCcf(r)[0]);
}

}  // namespace
