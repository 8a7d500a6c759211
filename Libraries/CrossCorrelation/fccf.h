#ifndef VARNELO_CROSSCORRELATION_FCCF_H
#define VARNELO_CROSSCORRELATION_FCCF_H

#include <armadillo>
#include <array>
#include <tuple>
#include <vector>

// Free functions of the cross-correlation library.  Maps are flat value
// vectors in the flat-index order of cGrid; the grid itself is never looked
// at, two maps are compatible when they have the same length.
//
// Degree-of-freedom convention: the rigid part of an off-grid vector is a
// translation t followed by an infinitesimal rotation w about the x, y and z
// axes through a centre c, which moves a point p by t + w x (p - c).
namespace fccf {

// Sum of the values in index order; divided by their number when mean.
double getIntegral(std::vector<double> const& f, bool mean);
// Sum of f[i] g[i]; divided by the length when mean.  Maps of different
// lengths throw std::length_error.
double getIntegral(std::vector<double> const& f, std::vector<double> const& g, bool mean);
// Sum of f[i] g[i] for from <= i < to, divided by the length of the WHOLE
// maps when mean.  The caller keeps from <= to <= the common length; the
// range is not checked.
double getIntegral(std::vector<double> const& f, std::vector<double> const& g, unsigned long from,
                   unsigned long to, bool mean);

// Prepares a map for correlation.  With m the mean and s the standard
// deviation of the unfiltered values: a negative m is added to every value
// (every value moves down by |m|), then every value whose distance above m
// is below x s becomes 0.
void filterValues(std::vector<double>& f, double x);

// The rule of filterValues, which gives the filtered form of each value.
struct ValueFilter {
    double mean;
    double shift;
    // The standard deviation s of the values.
    double deviation;
    double level;

    // From the sum and the sum of squares of all n values (in index order,
    // as filterValues sums them), for maps whose values come piece by piece.
    ValueFilter(double sum, double sumSquares, double n, double x);
    // From the values themselves.
    ValueFilter(std::vector<double> const& f, double x);
    double operator()(double v) const {
        v += shift;
        return v - mean < level ? 0.0 : v;
    }
};

// An off-grid vector x split into its translation x(0..2), its rotation
// x(3..5) and the mode amplitudes that follow.
using OffGridDof = std::tuple<std::array<double, 3>, std::array<double, 3>, arma::Col<double>>;
OffGridDof splitOffGridDof(arma::Col<double> const& x);

// min(max(value, low), high): high when low > high.
double bound(double value, double low, double high);

// The 3 x 6 matrix whose product with (t, w) is t + w x (p - c).
arma::Mat<double> getRigidDofMatrix(std::array<double, 3> const& p, std::array<double, 3> const& c);
// Its rotation columns (3 to 5): the matrix of w -> w x (p - c).
arma::Mat<double> getRotationDoffMatrix(std::array<double, 3> const& p, std::array<double, 3> const& c);
// Its translation columns: the 3 x 3 identity.
arma::Mat<double> getTranslationDoffMatrix();

// Ascending indices of the values lying strictly farther than |x| standard
// deviations from the mean, on either side.
std::vector<unsigned long> getRelevantPositions(std::vector<double> const& f, double x);

}  // namespace fccf

#endif
