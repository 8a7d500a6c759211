// What the correlations of the three orders share: the value correlation
// and the harvest of candidates, on cases whose answer is known exactly.
#include <gtest/gtest.h>

#include <algorithm>
#include <armadillo>
#include <array>
#include <cmath>
#include <memory>
#include <type_traits>
#include <vector>

#include "CorrelationTestSupport.h"
#include "CrossCorrelation/FirstOrderCrossCorrelation.h"
#include "CrossCorrelation/SecondOrderCrossCorrelation.h"
#include "CrossCorrelation/ThirdOrderCrossCorrelation.h"

namespace {

using corrtest::Point;

template <typename Correlation>
struct RecordOf {
    using type = ZarvineFlexibleFitConformation;
};
template <>
struct RecordOf<FirstOrderCrossCorrelation> {
    using type = NonZarvineFlexibleFitConformation;
};

template <typename Correlation>
class CorrelationOrders : public ::testing::Test {};
using Orders = ::testing::Types<FirstOrderCrossCorrelation, SecondOrderCrossCorrelation, ThirdOrderCrossCorrelation>;
TYPED_TEST_SUITE(CorrelationOrders, Orders);

// One atom, and a target that is a single value tau at point a: the
// correlation at translation t is tau * pattern((a + t) mod n) / (2 pi)^3, so
// the candidates are known from the pattern alone.  The structure is moved
// off the grid first, which the records must carry.
TYPED_TEST(CorrelationOrders, OneAtomHarvestIsKnownExactly) {
    using Record = typename RecordOf<TypeParam>::type;
    const auto grid = corrtest::cubicGrid(12, 1.0);
    const std::size_t N = grid->getTotalSize();
    const std::vector<Point> atom = {{5.3, 6.1, 4.6}};
    auto modes = corrtest::syntheticModes(1, 1, 3);
    std::vector<double> target(N, 0.0);
    const std::size_t a = grid->indexToFlatIndex(2, 9, 4);
    const double scale = std::pow(2.0 * M_PI, 3), tau = 0.02 * scale;
    target[a] = tau;
    TypeParam ccf(target.data(), grid, atom, 1.0, modes, false);
    const std::array<double, 3> t{0.2, -0.1, 0.3}, w{0.01, 0.0, -0.02};
    const arma::vec q = {0.25};
    ccf.setOffGridDof(t, w, q);
    ccf.execute();

    // Expected scores; none lies within rounding of the threshold.
    const std::vector<double>& pattern = ccf.getPattern();
    std::vector<double> expected(N);
    std::vector<std::size_t> above;
    for (std::size_t v = 0; v < N; ++v) {
        const std::size_t ti = v / 144, tj = v / 12 % 12, tk = v % 12;
        const std::size_t b = grid->indexToFlatIndex((2 + ti) % 12, (9 + tj) % 12, (4 + tk) % 12);
        expected[v] = tau * pattern[b] / scale;
        ASSERT_NEAR(ccf.getCcf()[v], expected[v], 1e-15);
        ASSERT_GT(std::abs(expected[v] - 1e-4), 1e-9);
        if (expected[v] > 1e-4) above.push_back(v);
    }
    ASSERT_GT(above.size(), 5u);
    ASSERT_LT(above.size(), N / 4);

    auto checkRecord = [&](Record const& r, double alpha, double beta, double gamma) -> std::size_t {
        const std::size_t v = grid->indexToFlatIndex(r.mI, r.mJ, r.mK);
        EXPECT_NEAR(r.mScore, expected[v], 1e-15);
        EXPECT_EQ(r.mScore, ccf.getCcf()[v]);
        EXPECT_EQ(r.mAlpha, alpha);
        EXPECT_EQ(r.mBeta, beta);
        EXPECT_EQ(r.mGamma, gamma);
        EXPECT_EQ(r.mDTau, t);
        EXPECT_EQ(r.mDAlpha, w[0]);
        EXPECT_EQ(r.mDGamma, w[2]);
        EXPECT_TRUE(arma::approx_equal(r.mEta, q, "absdiff", 0.0));
        EXPECT_EQ(r.mGrid, grid);
        if constexpr (std::is_same_v<Record, ZarvineFlexibleFitConformation>) {
            arma::vec g(7);
            for (std::size_t d = 0; d < 7; ++d) g(d) = ccf.getGradientCcf(d)[v];
            EXPECT_TRUE(arma::approx_equal(r.mGradient, g, "absdiff", 0.0));
            if constexpr (std::is_same_v<TypeParam, ThirdOrderCrossCorrelation>) {
                const auto [gv, Hv] = ccf.getGradAndHessian(v);
                EXPECT_TRUE(arma::approx_equal(r.mHessian, Hv, "absdiff", 0.0));
                EXPECT_EQ(Hv(1, 5), ccf.getHessianCcf(5, 1)[v]);
            }
        }
        return v;
    };

    // Room for all: exactly the points above the threshold, best first.
    LimitedSizeSet<Record> all(N);
    ccf.addConformations(all, 0.1, 0.2, 0.3);
    std::vector<std::size_t> harvested;
    double previous = INFINITY;
    for (Record const& r : all.toStdVector()) {
        harvested.push_back(checkRecord(r, 0.1, 0.2, 0.3));
        EXPECT_LT(r.mScore, previous);
        previous = r.mScore;
    }
    std::sort(harvested.begin(), harvested.end());
    EXPECT_EQ(harvested, above);

    // Capacity 3: the three best, with and without angles.
    std::vector<std::size_t> byScore = above;
    std::sort(byScore.begin(), byScore.end(), [&](std::size_t x, std::size_t y) { return expected[x] > expected[y]; });
    LimitedSizeSet<Record> best(3);
    ccf.addConformations(best, -1.0, 0.5, 2.0);
    const std::vector<Record> top = ccf.getAllConformations(3);
    ASSERT_EQ(best.mSet.size(), 3u);
    ASSERT_EQ(top.size(), 3u);
    for (std::size_t k = 0; k < 3; ++k) {
        EXPECT_EQ(checkRecord(best.toStdVector()[k], -1.0, 0.5, 2.0), byScore[k]);
        EXPECT_EQ(checkRecord(top[k], 0.0, 0.0, 0.0), byScore[k]);
    }

    // Every point, in flat-index order, without threshold.
    const std::vector<Record> every = ccf.getAllConformations();
    ASSERT_EQ(every.size(), N);
    for (std::size_t v : {0ul, 1ul, 13ul, N - 1}) EXPECT_EQ(checkRecord(every[v], 0.0, 0.0, 0.0), v);

    // A zero target correlates to zero everywhere and offers nothing.
    std::fill(target.begin(), target.end(), 0.0);
    ccf.execute();
    EXPECT_EQ(corrtest::maxAbs(ccf.getCcf()), 0.0);
    LimitedSizeSet<Record> none(10);
    ccf.addConformations(none, 0.0, 0.0, 0.0);
    EXPECT_TRUE(none.mSet.empty());
    EXPECT_TRUE(ccf.getAllConformations(10).empty());
}

// A target simulated from the structure moved by whole cells d: the best
// translation is t = -d (mod n), whose record reports, through getTau's
// reversed index, (d - 1) cells per axis in the order z, y, x.
TYPED_TEST(CorrelationOrders, WholeCellShiftIsTheBestTranslation) {
    using Record = typename RecordOf<TypeParam>::type;
    const unsigned n = 20;
    const double cell = 1.5;
    const auto grid = corrtest::cubicGrid(n, cell);
    const std::vector<Point> atoms = corrtest::adkAtoms(30, corrtest::gridCentre(*grid));
    const int d[3] = {3, 2, 5};
    std::vector<Point> shifted = atoms;
    for (Point& p : shifted)
        for (int axis = 0; axis < 3; ++axis) p[axis] += d[axis] * cell;
    std::vector<double> target = corrtest::densityMap(shifted, 1.5, grid);
    TypeParam ccf(target.data(), grid, atoms, 1.5, corrtest::syntheticModes(atoms.size(), 0, 1), true);
    ccf.execute();

    const std::vector<Record> best = ccf.getAllConformations(4);
    ASSERT_FALSE(best.empty());
    EXPECT_EQ(best[0].mI, static_cast<int>(n) - d[0]);
    EXPECT_EQ(best[0].mJ, static_cast<int>(n) - d[1]);
    EXPECT_EQ(best[0].mK, static_cast<int>(n) - d[2]);
    EXPECT_EQ(best[0].mScore, ccf.getMaximum());
    const cVector3 tau = best[0].getTau();
    EXPECT_NEAR(tau.x, (d[2] - 1) * cell, 1e-12);
    EXPECT_NEAR(tau.y, (d[1] - 1) * cell, 1e-12);
    EXPECT_NEAR(tau.z, (d[0] - 1) * cell, 1e-12);
}

}  // namespace
