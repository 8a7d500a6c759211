#ifndef VARNELO_OPTIMIZATION_SCALEDTRUSTREGION_H
#define VARNELO_OPTIMIZATION_SCALEDTRUSTREGION_H

#include <utility>

#include <armadillo>

// A trust region whose bound holds in scaled variables.  When the variables
// have different units (a translation in angstroms, rotation angles in
// radians, mode amplitudes), one Euclidean radius over them means nothing;
// in the scaled variables y = L x_free, L an invertible upper-triangular
// matrix, they are comparable and the region is the ball |y| <= radius.
// Variables left out of the free list are held at 0.
//
// The sub-problem and the minimisers work in y, where the region is an
// ordinary ball, and their steps are mapped back to x.  The object is
// read-only after construction and may be shared between threads.
class ScaledTrustRegion {
public:
    // No variables.
    ScaledTrustRegion() = default;
    // n variables; those listed in free (ascending, below n) move within
    // |scale * x_free| <= radius, the others stay 0.  scale must be square of
    // the order of free, upper triangular with a non-zero diagonal, and the
    // radius positive and finite: std::invalid_argument otherwise.
    ScaledTrustRegion(arma::uword n, arma::uvec free, arma::Mat<double> scale, double radius);

    arma::uword size() const { return m_size; }
    // The number of scaled variables: the free ones.
    arma::uword scaledSize() const { return m_free.n_elem; }
    double getRadius() const { return m_radius; }

    // L x_free; its length is the distance of x from 0 in the region's
    // measure.
    arma::Col<double> toScaled(const arma::Col<double>& x) const;
    // The x of the scaled variables y: L^-1 y on the free variables, 0 on
    // the others.
    arma::Col<double> fromScaled(const arma::Col<double>& y) const;
    // The gradient and the Hessian of y -> f(fromScaled(y)), from those of f
    // at fromScaled(y): L^-T g_free and L^-T H_free L^-1.
    arma::Col<double> scaledGradient(const arma::Col<double>& g) const;
    arma::Mat<double> scaledHessian(const arma::Mat<double>& H) const;

    // The convex sub-problem of TrustRegionSolver over this region: the
    // minimiser of x'Hx - 2g'x among the x of the region, found in the scaled
    // variables.  (false, zero vector) when H on the free variables is not
    // positive definite.  g and H must have the region's size
    // (std::invalid_argument otherwise).
    std::pair<bool, arma::Col<double>> solveConvexSubProblem(const arma::Col<double>& g,
                                                             const arma::Mat<double>& H) const;

private:
    void requireSize(arma::uword n, const char* what) const;

    arma::uword m_size = 0;
    arma::uvec m_free;
    arma::Mat<double> m_scale;
    arma::Mat<double> m_inverseScale;
    double m_radius = 0.0;
};

#endif
