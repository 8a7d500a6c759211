#ifndef VARNELO_CROSSCORRELATION_CONFORMATIONORACLE_H
#define VARNELO_CROSSCORRELATION_CONFORMATIONORACLE_H

#include <armadillo>
#include <array>
#include <cstdint>
#include <memory>
#include <tuple>
#include <vector>

#include "CrossCorrelation/ElectronDensity.h"
#include "CrossCorrelation/fccf.h"
#include "Interface/ThirdOrderOracle.h"

// The density-overlap objective: how well the simulated density of the
// structure, moved by x, overlaps a fixed target density at one placement
// (no translation search),
//
//   f(x) = -(1/P) sum_v target_v rho_v(x),
//
// P the number of grid points, with its exact gradient and Hessian from the
// density model's derivative maps.  x has n = 6 + modes entries in the
// layout of the cross-correlation objective: x[0..2] the translation
// (angstroms), x[3..5] the infinitesimal rotation about the density model's
// rotation centre (radians), x[6..] one amplitude per mode.
//
// Each operation sets the density model's displacement to x (it stays there
// afterwards) and evaluates it on its grid.  grad and hess are written entry
// by entry and never resized: they must already hold n and n x n entries,
// else Armadillo's "Mat::operator(): index out of bounds" (std::logic_error)
// comes at the first missing entry, after the entries before it were
// written.  A target whose length is not the density grid's point total is
// refused by the density model with std::length_error.
//
// Threads: the oracle moves the density model that it shares with its
// caller; neither may use it elsewhere while an operation runs.
//
// Memory: the buffers are made at the first operation that needs them and
// reused: the density (one map of the grid), plus n maps for the gradient,
// plus n (n + 1) / 2 maps for the Hessian (a map is 8 bytes per grid point;
// on the 64^3 grid of adenylate kinase 2 MiB).
class ConformationOracle : public ThirdOrderOracle {
public:
    using OffGridDof = fccf::OffGridDof;

    // target: the values on the density model's grid in flat-index order,
    // read and not copied, so the vector must outlive the oracle.  density:
    // not null.  n: the number of degrees of freedom, 6 + the model's modes.
    ConformationOracle(std::vector<double> const& target, std::shared_ptr<ElectronDensity> density,
                       unsigned long n);

    // f(x).
    double getFunctionValue(arma::Col<double> const& x) override;
    // f(x); grad(j) := df/dx_j.
    double getFunctionGradient(arma::Col<double> const& x, arma::Col<double>& grad) override;
    // f(x); grad(j) := df/dx_j, hess(i, j) := d2f/dx_i dx_j.
    double getFunctionGradiantAndHessian(arma::Col<double> const& x, arma::Col<double>& grad,
                                         arma::Mat<double>& hess) override;

    // (x[0..2], x[3..5], x[6..]); fewer than 6 entries raise Armadillo's
    // "Mat::operator(): index out of bounds" (std::logic_error).
    OffGridDof getOffGridDof(arma::Col<double> const& x) const;

private:
    // Sets the density model's displacement to x.
    void moveTo(arma::Col<double> const& x);
    // Sizes count buffers to the target's length; buffers already sized are
    // left alone, so steady-state calls allocate nothing.
    void sizeBuffers(std::vector<std::vector<double>>& buffers, std::size_t count) const;
    // -(1/P) sum_v target_v map_v.
    double negatedOverlap(std::vector<double> const& map) const;
    // grad(j) := the negated overlap of derivative map j.
    void writeGradient(arma::Col<double>& grad) const;

    std::shared_ptr<ElectronDensity> m_density;
    std::vector<double> const& m_target;
    std::vector<double> m_values;
    // Derivative map j for degree of freedom j.
    std::vector<std::vector<double>> m_gradients;
    // Second-derivative maps, one per unordered pair (i <= j) in the order
    // (0,0), (0,1), .., (0,n-1), (1,1), .., (n-1,n-1): the maps are symmetric,
    // so the full n x n set would hold every off-diagonal map twice.
    std::vector<std::vector<double>> m_hessians;
    std::uint64_t m_numDof;
};

#endif
