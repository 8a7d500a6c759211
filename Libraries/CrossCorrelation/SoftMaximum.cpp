#include "CrossCorrelation/SoftMaximum.h"

#include <algorithm>
#include <cmath>
#include <stdexcept>
#include <string>

namespace softmax {
namespace {

// Points are weighted block by block: each map is then read as one stream
// per block, which keeps the loops simple enough to vectorise however many
// maps there are, and a block whose weights all underflow is skipped whole.
constexpr std::size_t BLOCK = 256;

}  // namespace

Peak findPeak(double const* values, std::size_t count) {
    Peak peak{values[0], 0};
    for (std::size_t v = 1; v < count; ++v)
        if (values[v] > peak.value) peak = {values[v], v};
    return peak;
}

double softMaximum(double const* values, std::size_t count, double beta) {
    const double m = findPeak(values, count).value;
    double sum = 0.0;
    for (std::size_t v = 0; v < count; ++v) sum += std::exp(beta * (values[v] - m));
    return m + std::log(sum) / beta;
}

double softMaximumDerivatives(double const* values, std::size_t count, std::vector<double const*> const& gradients,
                              std::vector<double const*> const& hessianPairs, double beta, arma::Col<double>& gradient,
                              arma::Mat<double>* hessian) {
    const std::size_t M = gradients.size();
    const std::size_t pairs = hessian ? M * (M + 1) / 2 : 0;
    if (hessian && hessianPairs.size() != pairs)
        throw std::invalid_argument("softMaximumDerivatives: " + std::to_string(M) + " gradient maps need " +
                                    std::to_string(pairs) + " Hessian maps, not " +
                                    std::to_string(hessianPairs.size()));

    // First pass: the maximum.  The weights gather around it, so the moments
    // are taken about the gradient there: sum w (a - K)(a - K)^T - (G - K)(G - K)^T
    // then gives the covariance without the cancellation of the raw form
    // sum w a a^T - G G^T when the weights sit on a few points.
    const Peak peak = findPeak(values, count);
    std::vector<double> centre(M);
    for (std::size_t r = 0; r < M; ++r) centre[r] = gradients[r][peak.index];

    // Second pass: unnormalised sums with e_v = exp(beta (c_v - m)) <= 1;
    // dividing by their total Z turns them into the weights w_v.
    std::vector<double> weight(BLOCK), centred(M * BLOCK);
    std::vector<double> first(M, 0.0), second(pairs, 0.0), curvature(pairs, 0.0);
    double total = 0.0;
    for (std::size_t start = 0; start < count; start += BLOCK) {
        const std::size_t length = std::min(BLOCK, count - start);
        double blockTotal = 0.0;
        for (std::size_t i = 0; i < length; ++i) {
            weight[i] = std::exp(beta * (values[start + i] - peak.value));
            blockTotal += weight[i];
        }
        if (blockTotal == 0.0) continue;
        total += blockTotal;
        for (std::size_t r = 0; r < M; ++r) {
            double* d = &centred[r * BLOCK];
            double const* a = gradients[r] + start;
            double sum = 0.0;
            for (std::size_t i = 0; i < length; ++i) {
                d[i] = a[i] - centre[r];
                sum += weight[i] * d[i];
            }
            first[r] += sum;
        }
        for (std::size_t r = 0, p = 0; r < M && hessian; ++r)
            for (std::size_t c = r; c < M; ++c, ++p) {
                double const* dr = &centred[r * BLOCK];
                double const* dc = &centred[c * BLOCK];
                double const* b = hessianPairs[p] + start;
                double moment = 0.0, bent = 0.0;
                for (std::size_t i = 0; i < length; ++i) {
                    moment += weight[i] * dr[i] * dc[i];
                    bent += weight[i] * b[i];
                }
                second[p] += moment;
                curvature[p] += bent;
            }
    }

    std::vector<double> shift(M);
    gradient.set_size(M);
    for (std::size_t r = 0; r < M; ++r) {
        shift[r] = first[r] / total;
        gradient(r) = centre[r] + shift[r];
    }
    if (hessian) {
        hessian->set_size(M, M);
        for (std::size_t r = 0, p = 0; r < M; ++r)
            for (std::size_t c = r; c < M; ++c, ++p) {
                const double h = curvature[p] / total + beta * (second[p] / total - shift[r] * shift[c]);
                (*hessian)(r, c) = h;
                (*hessian)(c, r) = h;
            }
    }
    return peak.value + std::log(total) / beta;
}

}  // namespace softmax
