#ifndef VARNELO_CROSSCORRELATION_SOFTMAXIMUM_H
#define VARNELO_CROSSCORRELATION_SOFTMAXIMUM_H

#include <armadillo>
#include <cstddef>
#include <vector>

// Summaries of a correlation map c over all its points v (one point per grid
// translation): the maximum, and the soft maximum with sharpness beta > 0
//
//   S = m + ln(sum_v exp(beta (c_v - m))) / beta,   m = max_v c_v,
//
// which lies between m and m + ln(N)/beta, together with its gradient and
// Hessian with respect to parameters x on which every c_v depends, given the
// derivative maps a_r = dc/dx_r and b_rc = d2c/(dx_r dx_c):
//
//   dS/dx_r         = G_r = sum_v w_v a_r[v],   w_v = exp(beta (c_v - S)),
//   d2S/(dx_r dx_c) = sum_v w_v b_rc[v] + beta (sum_v w_v a_r[v] a_c[v] - G_r G_c).
//
// The weights sum to 1.  Only exponentials of beta (c_v - m) <= 0 are taken,
// so none overflows; points whose weight underflows to 0 (most of them for a
// sharp beta) add nothing.
namespace softmax {

struct Peak {
    double value;
    std::size_t index;
};

// The largest of count >= 1 values and its index; a later value replaces the
// best only when it is strictly larger, so the lowest index wins a tie.
Peak findPeak(double const* values, std::size_t count);

double softMaximum(double const* values, std::size_t count, double beta);

// Returns S and sets gradient to its M values, M = gradients.size() (each
// map holds count values).  With a hessian, also sets *hessian to the M x M
// Hessian from hessianPairs: the M(M+1)/2 maps b_rc of the pairs r <= c in the
// order (0,0), (0,1), .., (0,M-1), (1,1), .., (M-1,M-1); a different number of
// maps throws std::invalid_argument.  Two passes over the points; the work
// arrays are sized once per call.
double softMaximumDerivatives(double const* values, std::size_t count, std::vector<double const*> const& gradients,
                              std::vector<double const*> const& hessianPairs, double beta, arma::Col<double>& gradient,
                              arma::Mat<double>* hessian);

}  // namespace softmax

#endif
