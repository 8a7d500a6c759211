/*
 * Numeric helpers for flat value maps and for rigid displacements. Filtering and selection both
 * start from the sum and the sum of squares gathered in one pass; filtering then rewrites the map
 * in place, while selection returns indices. The displacement helpers split a parameter vector and
 * build the matrices that turn its rigid part into the movement of a point.
 */
#include "CrossCorrelation/fccf.h"

#include <algorithm>
#include <cmath>
#include <stdexcept>

namespace {

void checkSameSize(std::vector<double> const& f, std::vector<double> const& g) {
    if (f.size() != g.size()) throw std::length_error("f and g must have the same size");
}

// Sum and sum of squares of the values, in index order.
void sums(std::vector<double> const& f, double& sum, double& sumSquares) {
    sum = 0.0;
    sumSquares = 0.0;
    for (double v : f) {
        sum += v;
        sumSquares += v * v;
    }
}

}  // namespace

namespace fccf {

double getIntegral(std::vector<double> const& f, bool mean) {
    double sum = 0.0;
    for (double v : f) sum += v;
    return mean ? sum / static_cast<double>(f.size()) : sum;
}

// The ranged form checks the lengths before it reads g.
double getIntegral(std::vector<double> const& f, std::vector<double> const& g, bool mean) {
    return getIntegral(f, g, 0, f.size(), mean);
}

double getIntegral(std::vector<double> const& f, std::vector<double> const& g, unsigned long from,
                   unsigned long to, bool mean) {
    checkSameSize(f, g);
    double sum = 0.0;
    for (unsigned long i = from; i < to; ++i) sum += f[i] * g[i];
    return mean ? sum / static_cast<double>(f.size()) : sum;
}

// For the values 1 and 5 with x = 0.5: mean 3, mean square 13, deviation sqrt(13 - 9) = 2, level 1
// and shift 0; operator() then turns 1 into 0 and keeps 5.
ValueFilter::ValueFilter(double sum, double sumSquares, double n, double x) : mean(sum / n) {
    const double meanSquare = sumSquares / n;
    shift = mean < 0.0 ? mean : 0.0;
    deviation = std::sqrt(meanSquare - mean * mean);
    level = x * deviation;
}

ValueFilter::ValueFilter(std::vector<double> const& f, double x) {
    double sum, sumSquares;
    sums(f, sum, sumSquares);
    *this = ValueFilter(sum, sumSquares, static_cast<double>(f.size()), x);
}

void filterValues(std::vector<double>& f, double x) {
    if (f.empty()) return;
    // Built before the loop, which overwrites the values its statistics come from.
    const ValueFilter filter(f, x);
    for (double& v : f) v = filter(v);
}

// x needs at least 6 values; a vector of 8 gives 2 amplitudes.
OffGridDof splitOffGridDof(arma::Col<double> const& x) {
    const std::array<double, 3> t{{x(0), x(1), x(2)}};
    const std::array<double, 3> w{{x(3), x(4), x(5)}};
    return {t, w, arma::Col<double>(x.tail(x.n_elem - 6))};
}

double bound(double value, double low, double high) { return std::min(std::max(value, low), high); }

arma::Mat<double> getRigidDofMatrix(std::array<double, 3> const& p, std::array<double, 3> const& c) {
    return arma::join_rows(getTranslationDoffMatrix(), getRotationDoffMatrix(p, c));
}

arma::Mat<double> getRotationDoffMatrix(std::array<double, 3> const& p, std::array<double, 3> const& c) {
    const double rx = p[0] - c[0], ry = p[1] - c[1], rz = p[2] - c[2];
    arma::Mat<double> B(3, 3, arma::fill::zeros);
    // Column i is e_i x r.
    B(1, 0) = -rz;
    B(2, 0) = ry;
    B(0, 1) = rz;
    B(2, 1) = -rx;
    B(0, 2) = -ry;
    B(1, 2) = rx;
    return B;
}

arma::Mat<double> getTranslationDoffMatrix() { return arma::eye<arma::Mat<double>>(3, 3); }

std::vector<unsigned long> getRelevantPositions(std::vector<double> const& f, double x) {
    std::vector<unsigned long> out;
    if (f.empty()) return out;
    double sum, sumSquares;
    sums(f, sum, sumSquares);
    const double n = static_cast<double>(f.size());
    const double m = sum / n, q = sumSquares / n;
    // Comparing squares saves the root and covers both sides of the mean. For 0, 0, 0, 4 and x =
    // 1.5: m = 1, q = 4, level = 2.25 * 3 = 6.75, and only index 3 passes, with d * d = 9.
    const double level = x * x * (q - m * m);
    for (unsigned long i = 0; i < f.size(); ++i) {
        const double d = f[i] - m;
        if (level < d * d) out.push_back(i);
    }
    return out;
}

}  // namespace fccf
