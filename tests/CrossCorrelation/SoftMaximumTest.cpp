/*
 * Checks the peak search and the soft maximum S = ln(sum of exp(beta c_v)) / beta with its
 * gradient and Hessian, using hand-worked cases, closed forms and finite differences. Inputs are
 * flat arrays with one value per point: the values, one gradient map per parameter, and one
 * Hessian map per parameter pair, upper triangle row by row. The derivative call returns S and
 * fills the gradient and, if given a matrix, the Hessian.
 */
#include <gtest/gtest.h>

#include <armadillo>
#include <cmath>
#include <limits>
#include <stdexcept>
#include <vector>

#include "CrossCorrelation/SoftMaximum.h"

namespace {

TEST(SoftMaximumPeak, LowestIndexWinsATie) {
    struct Case {
        std::vector<double> values;
        double value;
        std::size_t index;
    };
    // In the second case 2.0 stands at indices 1 and 2 and index 1 is expected. The negative case
    // fails if the search starts from 0 instead of from the data. In the last case the NaN must
    // neither win nor keep the later 1.0 from winning.
    const std::vector<Case> cases = {
        {{1.0}, 1.0, 0},
        {{0.5, 2.0, 2.0, 1.0}, 2.0, 1},
        {{3.0, 3.0, 3.0}, 3.0, 0},
        {{-4.0, -1.0, -2.0}, -1.0, 1},
        {{0.0, std::nan(""), 1.0}, 1.0, 2},
    };
    for (auto const& c : cases) {
        const softmax::Peak peak = softmax::findPeak(c.values.data(), c.values.size());
        EXPECT_EQ(peak.value, c.value);
        EXPECT_EQ(peak.index, c.index);
    }
}

// N equal values c: S = c + ln(N)/beta, every weight 1/N, so the gradient is
// the plain mean of the gradient maps and the Hessian the mean of the
// Hessian maps plus beta times the covariance of the gradient maps.
TEST(SoftMaximumEqualValues, LogCountTermAndPlainMeans) {
    for (double beta : {1.0, 50.0, 10000.0})
        for (std::size_t n : {1u, 7u, 1000u}) {
            const double c = 0.37;
            std::vector<double> values(n, c);
            std::vector<double> a0(n), a1(n), b00(n, 0.25), b01(n, -1.0), b11(n);
            // For n = 7, a0 is 0, 1, 2, 0, 1, 2, 0 with mean 6/7 and variance 10/7 - 36/49 =
            // 34/49, so at beta = 50 H(0, 0) is 0.25 + 50 * 34/49, about 34.94. b11 runs from 0 to
            // 6 with mean 3. For n = 1 the logarithm and the variance both vanish.
            for (std::size_t v = 0; v < n; ++v) {
                a0[v] = static_cast<double>(v % 3);
                a1[v] = 2.0;
                b11[v] = static_cast<double>(v);
            }
            EXPECT_NEAR(softmax::softMaximum(values.data(), n, beta), c + std::log(double(n)) / beta, 1e-14);
            arma::vec g;
            arma::mat H;
            // The pair maps go in as (0,0), (0,1), (1,1). Their three different contents would
            // expose a swapped order.
            const double S = softmax::softMaximumDerivatives(values.data(), n, {a0.data(), a1.data()},
                                                             {b00.data(), b01.data(), b11.data()}, beta, g, &H);
            EXPECT_NEAR(S, c + std::log(double(n)) / beta, 1e-14);
            double mean0 = 0, var0 = 0, meanB11 = 0;
            for (std::size_t v = 0; v < n; ++v) mean0 += a0[v] / n, meanB11 += b11[v] / n;
            // Needs the finished mean0, hence a second pass over the points.
            for (std::size_t v = 0; v < n; ++v) var0 += (a0[v] - mean0) * (a0[v] - mean0) / n;
            ASSERT_EQ(g.n_elem, 2u);
            EXPECT_NEAR(g(0), mean0, 1e-12);
            EXPECT_NEAR(g(1), 2.0, 1e-12);
            // The covariance is multiplied by beta, and its rounding error with it, so the
            // tolerance grows with beta.
            EXPECT_NEAR(H(0, 0), 0.25 + beta * var0, 1e-9 * (1 + beta));
            EXPECT_NEAR(H(0, 1), -1.0, 1e-9 * (1 + beta));  // a1 is constant: no covariance
            EXPECT_EQ(H(0, 1), H(1, 0));
            EXPECT_NEAR(H(1, 1), meanB11, 1e-9 * (1 + beta));
        }
}

// Every point v carries a quadratic c_v(x) = c_v + a_v.x + x.B_v.x/2 in three
// parameters; the soft maximum of c(x) is differenced around x = 0.
struct QuadraticPoints {
    std::size_t n = 300, m = 3;
    arma::vec c;
    arma::mat a;               // n x m
    std::vector<arma::mat> B;  // n symmetric m x m

    QuadraticPoints() {
        // The fixed seed gives the same points on each run, so a failure can be repeated.
        arma::arma_rng::set_seed(7);
        // Values within 0.2 of each other keep beta * c within 10 at beta = 50, so many points
        // carry real weight and the covariance term is exercised instead of a single peak.
        c = arma::randu(n) * 0.2;
        a = arma::randn(n, m);
        for (std::size_t v = 0; v < n; ++v) {
            arma::mat R = arma::randn(m, m);
            // R + R.t() is symmetric, which makes B_v x the exact gradient of x.B_v.x/2;
            // derivatives() relies on this.
            B.push_back(R + R.t());
        }
    }
    std::vector<double> values(arma::vec const& x) const {
        std::vector<double> out(n);
        for (std::size_t v = 0; v < n; ++v)
            out[v] = c(v) + arma::dot(a.row(v).t(), x) + 0.5 * arma::as_scalar(x.t() * B[v] * x);
        return out;
    }
    // S, gradient and Hessian at x from the derivative maps at x.
    double derivatives(arma::vec const& x, double beta, arma::vec& g, arma::mat& H) const {
        std::vector<double> vals = values(x);
        std::vector<std::vector<double>> grads(m, std::vector<double>(n)), hess;
        for (std::size_t v = 0; v < n; ++v) {
            // The gradient of c_v moves with x, while its second derivative is B_v everywhere. At
            // x = 0 this is just a_v.
            const arma::vec gv = a.row(v).t() + B[v] * x;
            for (std::size_t r = 0; r < m; ++r) grads[r][v] = gv(r);
        }
        // For m = 3 the maps are appended as (0,0), (0,1), (0,2), (1,1), (1,2), (2,2).
        for (std::size_t r = 0; r < m; ++r)
            for (std::size_t s = r; s < m; ++s) {
                hess.emplace_back(n);
                for (std::size_t v = 0; v < n; ++v) hess.back()[v] = B[v](r, s);
            }
        // These pointers only borrow from grads and hess, which must stay alive and unchanged
        // until the call returns.
        std::vector<double const*> gp, hp;
        for (auto const& map : grads) gp.push_back(map.data());
        for (auto const& map : hess) hp.push_back(map.data());
        return softmax::softMaximumDerivatives(vals.data(), n, gp, hp, beta, g, &H);
    }
};

TEST(SoftMaximumDerivatives, MatchFiniteDifferences) {
    QuadraticPoints q;
    const double beta = 50.0, h = 1e-5;
    const arma::vec x0(q.m, arma::fill::zeros);
    arma::vec g;
    arma::mat H;
    const double S = q.derivatives(x0, beta, g, H);
    const std::vector<double> v0 = q.values(x0);
    EXPECT_NEAR(S, softmax::softMaximum(v0.data(), q.n, beta), 1e-13);
    for (std::size_t r = 0; r < q.m; ++r) {
        arma::vec e(q.m, arma::fill::zeros);
        e(r) = h;
        // Central differences cancel the first error term, leaving one of order h squared, about
        // 1e-10 before the constants.
        const std::vector<double> up = q.values(x0 + e), down = q.values(x0 - e);
        const double fd =
            (softmax::softMaximum(up.data(), q.n, beta) - softmax::softMaximum(down.data(), q.n, beta)) / (2 * h);
        EXPECT_NEAR(g(r), fd, 1e-6 * (1 + std::abs(fd))) << "r = " << r;
        // The Hessian column comes from differences of the analytic gradient, itself just compared
        // with S. Second differences of S would divide rounding errors by h squared, 1e-10, and
        // lose most digits.
        arma::vec gUp, gDown;
        arma::mat unused;
        q.derivatives(x0 + e, beta, gUp, unused);
        q.derivatives(x0 - e, beta, gDown, unused);
        const arma::vec column = (gUp - gDown) / (2 * h);
        for (std::size_t s = 0; s < q.m; ++s)
            EXPECT_NEAR(H(s, r), column(s), 1e-5 * (1 + std::abs(column(s)))) << "(" << s << ", " << r << ")";
    }
    // No tolerance is passed, so both triangles must hold identical numbers.
    EXPECT_TRUE(H.is_symmetric());
}

// A sharp beta over values a thousand apart: no exponential overflows, the
// soft maximum sits at the maximum and its gradient at the gradient there.
TEST(SoftMaximumDerivatives, SharpBetaStaysFiniteAndTendsToThePeak) {
    // beta times the peak is 1e7, while exp overflows a double near 709. Relative to the peak, the
    // closest rival weighs exp(10000 * (999 - 1000)) = exp(-10000), which underflows to 0. Index 3
    // is left alone, giving S = 1000, gradient 2 and Hessian 7 with no covariance.
    const std::vector<double> values = {-1000.0, 250.0, 999.0, 1000.0, 3.0};
    const std::vector<double> a = {5.0, 4.0, 3.0, 2.0, 1.0};
    const std::vector<double> b = {1.0, 1.0, 1.0, 7.0, 1.0};
    arma::vec g;
    arma::mat H;
    const double S =
        softmax::softMaximumDerivatives(values.data(), values.size(), {a.data()}, {b.data()}, 10000.0, g, &H);
    EXPECT_DOUBLE_EQ(S, 1000.0);
    EXPECT_DOUBLE_EQ(g(0), 2.0);
    EXPECT_DOUBLE_EQ(H(0, 0), 7.0);
    EXPECT_DOUBLE_EQ(softmax::softMaximum(values.data(), values.size(), 10000.0), 1000.0);
}

TEST(SoftMaximumDerivatives, HessianMapsMustCoverEveryPair) {
    // Two parameters have 2 * 3 / 2 = 3 pairs, so the two Hessian maps passed below are one short.
    // The same array can serve as each map because only their number matters to the throw.
    const std::vector<double> values = {1.0, 2.0}, a = {0.0, 0.0};
    arma::vec g;
    arma::mat H;
    EXPECT_THROW(
        softmax::softMaximumDerivatives(values.data(), 2, {a.data(), a.data()}, {a.data(), a.data()}, 1.0, g, &H),
        std::invalid_argument);
    // Without a Hessian the pair maps are not read.
    EXPECT_NO_THROW(softmax::softMaximumDerivatives(values.data(), 2, {a.data(), a.data()}, {}, 1.0, g, nullptr));
    // The gradient is still sized to the two parameters when no Hessian is requested.
    EXPECT_EQ(g.n_elem, 2u);
}

}  // namespace
