#include <gtest/gtest.h>

#include <armadillo>
#include <array>
#include <cmath>
#include <limits>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

#include "CrossCorrelation/fccf.h"

namespace {

using Map = std::vector<double>;

TEST(FccfIntegral, SumsAndMeans) {
    const Map f{1, 2, 3}, g{4, 5, 6};
    EXPECT_DOUBLE_EQ(fccf::getIntegral(f, false), 6.0);
    EXPECT_DOUBLE_EQ(fccf::getIntegral(f, true), 2.0);
    EXPECT_DOUBLE_EQ(fccf::getIntegral(f, g, false), 32.0);
    EXPECT_DOUBLE_EQ(fccf::getIntegral(f, g, true), 32.0 / 3.0);
    EXPECT_DOUBLE_EQ(fccf::getIntegral(f, g, 1, 3, false), 28.0);
    // The mean of a range divides by the length of the whole maps.
    EXPECT_DOUBLE_EQ(fccf::getIntegral(f, g, 1, 3, true), 28.0 / 3.0);
    EXPECT_EQ(fccf::getIntegral(f, g, 2, 2, false), 0.0);
    EXPECT_EQ(fccf::getIntegral(f, g, 3, 1, false), 0.0);
}

TEST(FccfIntegral, EmptyMapsGiveZeroSumsAndNanMeans) {
    const Map empty;
    EXPECT_EQ(fccf::getIntegral(empty, false), 0.0);
    EXPECT_TRUE(std::isnan(fccf::getIntegral(empty, true)));
    EXPECT_EQ(fccf::getIntegral(empty, empty, false), 0.0);
    EXPECT_TRUE(std::isnan(fccf::getIntegral(empty, empty, true)));
}

TEST(FccfIntegral, MapsOfDifferentLengthsAreRefused) {
    const Map f{1, 2, 3}, g{1, 2, 3, 4};
    for (bool mean : {false, true}) {
        try {
            fccf::getIntegral(f, g, mean);
            FAIL() << "no exception";
        } catch (std::length_error const& e) {
            EXPECT_STREQ(e.what(), "f and g must have the same size");
        }
        EXPECT_THROW(fccf::getIntegral(g, f, 0, 3, mean), std::length_error);
    }
}

// Filter cases: the input, the level and the filtered map.
struct FilterCase {
    Map input;
    double level;
    Map expected;
};

TEST(FccfFilter, HandWorkedCases) {
    const std::vector<FilterCase> cases{
        // m = 1, s = sqrt(3): only the 4 reaches 1 + 1.732.
        {{0, 0, 0, 4}, 1.0, {0, 0, 0, 4}},
        // m = -1: values move down by 1, those whose unshifted value is >= 0 stay.
        {{-4, -2, 0, 2}, 0.0, {0, 0, -1, 1}},
        // No value lies strictly below the mean and the deviation is 0.
        {{2, 2, 2, 2}, 0.0, {2, 2, 2, 2}},
        // Level 0 with a positive mean: every value below the mean goes, a
        // value equal to it stays.
        {{1, 2, 3, 6}, 0.0, {0, 0, 3, 6}},
        // A negative level keeps values a little below the mean: m = 2.5,
        // s = sqrt(1.25); 2.5 - 0.5 s = 1.94 keeps the 2, drops the 1.
        {{1, 2, 3, 4}, -0.5, {0, 2, 3, 4}},
        // A level so high that nothing passes.
        {{1, 5, 2, 8}, 10.0, {0, 0, 0, 0}},
    };
    for (FilterCase const& c : cases) {
        Map f = c.input;
        fccf::filterValues(f, c.level);
        ASSERT_EQ(f.size(), c.expected.size());
        for (std::size_t i = 0; i < f.size(); ++i)
            EXPECT_NEAR(f[i], c.expected[i], 1e-12) << "case level " << c.level << " index " << i;
    }
    Map empty;
    fccf::filterValues(empty, 1.0);
    EXPECT_TRUE(empty.empty());

    // The rule itself, built from the values: m = 3, s = sqrt(2).
    const fccf::ValueFilter filter(Map{1, 2, 3, 4, 5}, 1.0);
    EXPECT_DOUBLE_EQ(filter.mean, 3.0);
    EXPECT_DOUBLE_EQ(filter.deviation, std::sqrt(2.0));
    EXPECT_EQ(filter(4.0), 0.0);
    EXPECT_EQ(filter(5.0), 5.0);
}

// The filter on random maps against its definition: mean and deviation of
// the unfiltered values, the shift for a negative mean, the strict test.
TEST(FccfFilter, MatchesDefinitionOnRandomMaps) {
    std::mt19937 random(7);
    for (double offset : {-3.0, 0.0, 2.0}) {
        std::normal_distribution<double> normal(offset, 1.5);
        Map f(1000);
        for (double& v : f) v = normal(random);
        const arma::vec a(f);
        const double m = arma::mean(a);
        const double s = std::sqrt(arma::mean(a % a) - m * m);
        for (double level : {-1.0, 0.0, 0.5, 2.0}) {
            Map filtered = f;
            fccf::filterValues(filtered, level);
            for (std::size_t i = 0; i < f.size(); ++i) {
                const double shifted = m < 0 ? f[i] + m : f[i];
                const double expected = (shifted - m < level * s) ? 0.0 : shifted;
                EXPECT_NEAR(filtered[i], expected, 1e-12);
            }
        }
    }
}

TEST(FccfRelevantPositions, ValuesFarFromTheMeanOnEitherSide) {
    EXPECT_EQ(fccf::getRelevantPositions({0, 0, 0, 10}, 1.0), (std::vector<unsigned long>{3}));
    // m = 0, s = sqrt(50): -10 and 10 are beyond one deviation, 0 is not.
    EXPECT_EQ(fccf::getRelevantPositions({-10, 0, 0, 10}, 1.0), (std::vector<unsigned long>{0, 3}));
    // Strict: with level 0 a value equal to the mean is not listed.
    EXPECT_EQ(fccf::getRelevantPositions({1, 1, 3, 3}, 0.0), (std::vector<unsigned long>{0, 1, 2, 3}));
    EXPECT_EQ(fccf::getRelevantPositions({1, 2, 3}, 0.0), (std::vector<unsigned long>{0, 2}));
    // The sign of the level does not matter.
    EXPECT_EQ(fccf::getRelevantPositions({0, 0, 0, 10}, -1.0), (std::vector<unsigned long>{3}));
    EXPECT_TRUE(fccf::getRelevantPositions({}, 1.0).empty());
    EXPECT_TRUE(fccf::getRelevantPositions({2, 2, 2}, 0.0).empty());
}

TEST(FccfBound, Clamps) {
    EXPECT_EQ(fccf::bound(5, 0, 3), 3);
    EXPECT_EQ(fccf::bound(-1, 0, 3), 0);
    EXPECT_EQ(fccf::bound(2, 0, 3), 2);
    // An empty interval gives its upper end.
    EXPECT_EQ(fccf::bound(2, 3, 0), 0);
    EXPECT_EQ(fccf::bound(-7, 3, 0), 0);
}

TEST(FccfDofMatrix, RigidMatrixMovesAPointByTPlusWCrossR) {
    std::mt19937 random(11);
    std::uniform_real_distribution<double> uniform(-5.0, 5.0);
    for (int trial = 0; trial < 20; ++trial) {
        const std::array<double, 3> p{uniform(random), uniform(random), uniform(random)};
        const std::array<double, 3> c{uniform(random), uniform(random), uniform(random)};
        const arma::vec t{uniform(random), uniform(random), uniform(random)};
        const arma::vec w{uniform(random), uniform(random), uniform(random)};
        const arma::vec r{p[0] - c[0], p[1] - c[1], p[2] - c[2]};
        const arma::vec expected = t + arma::cross(w, r);

        const arma::mat D = fccf::getRigidDofMatrix(p, c);
        ASSERT_EQ(D.n_rows, 3u);
        ASSERT_EQ(D.n_cols, 6u);
        EXPECT_LT(arma::abs(D * arma::join_cols(t, w) - expected).max(), 1e-12);
        EXPECT_TRUE(arma::approx_equal(D.cols(0, 2), fccf::getTranslationDoffMatrix(), "absdiff", 0.0));
        EXPECT_TRUE(arma::approx_equal(D.cols(3, 5), fccf::getRotationDoffMatrix(p, c), "absdiff", 0.0));
        EXPECT_LT(arma::abs(fccf::getRotationDoffMatrix(p, c) * w - arma::cross(w, r)).max(), 1e-12);
    }
}

TEST(FccfDofMatrix, HandValues) {
    const std::array<double, 3> c{1, 2, 3};
    const arma::mat atCentre = fccf::getRigidDofMatrix(c, c);
    EXPECT_TRUE(arma::approx_equal(atCentre.cols(0, 2), arma::eye(3, 3), "absdiff", 0.0));
    EXPECT_TRUE(arma::approx_equal(atCentre.cols(3, 5), arma::zeros(3, 3), "absdiff", 0.0));

    // p - c = (1, 0, 0) turned about z moves along y.
    const arma::mat D = fccf::getRigidDofMatrix({2, 2, 3}, c);
    const arma::vec moved = D * arma::vec{0, 0, 0, 0, 0, 1};
    EXPECT_TRUE(arma::approx_equal(moved, arma::vec{0, 1, 0}, "absdiff", 0.0));

    // Rows as written: x = (1,0,0, 0,rz,-ry), y = (0,1,0, -rz,0,rx), z = (0,0,1, ry,-rx,0).
    const arma::mat general = fccf::getRigidDofMatrix({1 + 2, 2 + 3, 3 + 5}, c);
    const arma::mat expected{{1, 0, 0, 0, 5, -3}, {0, 1, 0, -5, 0, 2}, {0, 0, 1, 3, -2, 0}};
    EXPECT_TRUE(arma::approx_equal(general, expected, "absdiff", 0.0));
    EXPECT_TRUE(arma::approx_equal(fccf::getTranslationDoffMatrix(), arma::eye(3, 3), "absdiff", 0.0));
}

}  // namespace
