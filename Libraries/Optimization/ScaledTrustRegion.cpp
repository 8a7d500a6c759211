/*
 * Converts points, gradients and Hessians between an objective's own variables and the scaled ones
 * in which the trust region is a ball. The constructor checks its input and inverts the scale
 * once; the const methods then only read that state. solveConvexSubProblem chains the conversions:
 * derivatives go to scaled variables, TrustRegionSolver solves there, and the step is mapped back.
 */
#include "Optimization/ScaledTrustRegion.h"

#include <cmath>
#include <stdexcept>
#include <string>

#include "Optimization/TrustRegionSolver.h"

ScaledTrustRegion::ScaledTrustRegion(arma::uword n, arma::uvec free, arma::Mat<double> scale, double radius)
    : m_size(n), m_free(std::move(free)), m_scale(std::move(scale)), m_radius(radius) {
    const arma::uword k = m_free.n_elem;
    // Strict ascent also rules out duplicates, which would tie two scaled variables to one entry
    // of x.
    for (arma::uword i = 0; i < k; ++i)
        if (m_free(i) >= n || (i > 0 && m_free(i) <= m_free(i - 1)))
            throw std::invalid_argument("ScaledTrustRegion: the free variables must be ascending and below " +
                                        std::to_string(n));
    if (m_scale.n_rows != k || m_scale.n_cols != k || !m_scale.is_trimatu() || arma::any(m_scale.diag() == 0.0) ||
        !m_scale.is_finite())
        throw std::invalid_argument("ScaledTrustRegion: the scale must be a finite upper-triangular matrix of order " +
                                    std::to_string(k) + " with a non-zero diagonal");
    if (!(std::isfinite(radius) && radius > 0.0))
        throw std::invalid_argument("ScaledTrustRegion: the radius must be positive and finite");
    // Inverted only after the checks above, since a zero on the diagonal would make the scale
    // singular.
    m_inverseScale = arma::inv(arma::trimatu(m_scale));
}

void ScaledTrustRegion::requireSize(arma::uword n, const char* what) const {
    if (n != m_size)
        throw std::invalid_argument(std::string("ScaledTrustRegion: ") + what + " has " + std::to_string(n) +
                                    " variables, the region " + std::to_string(m_size));
}

arma::Col<double> ScaledTrustRegion::toScaled(const arma::Col<double>& x) const {
    requireSize(x.n_elem, "the point");
    return m_scale * x.elem(m_free);
}

arma::Col<double> ScaledTrustRegion::fromScaled(const arma::Col<double>& y) const {
    if (y.n_elem != m_free.n_elem)
        throw std::invalid_argument("ScaledTrustRegion: " + std::to_string(y.n_elem) + " scaled variables given, " +
                                    std::to_string(m_free.n_elem) + " expected");
    // Zeros come first because only the free entries are written below. With n = 3, free {0, 2}
    // and scale diag(2, 4), y = (2, 4) gives x = (1, 0, 1).
    arma::Col<double> x(m_size, arma::fill::zeros);
    x.elem(m_free) = m_inverseScale * y;
    return x;
}

// Chain rule for x_free = L^-1 y: with free {0, 2} and scale diag(2, 4), the gradient (6, 5, 8)
// becomes (3, 2).
arma::Col<double> ScaledTrustRegion::scaledGradient(const arma::Col<double>& g) const {
    requireSize(g.n_elem, "the gradient");
    return m_inverseScale.t() * g.elem(m_free);
}

arma::Mat<double> ScaledTrustRegion::scaledHessian(const arma::Mat<double>& H) const {
    requireSize(H.n_rows, "the Hessian");
    requireSize(H.n_cols, "the Hessian");
    const arma::Mat<double> scaled = m_inverseScale.t() * H.submat(m_free, m_free) * m_inverseScale;
    // Exactly symmetric, as the Cholesky test of the sub-problem expects.
    return 0.5 * (scaled + scaled.t());
}

std::pair<bool, arma::Col<double>> ScaledTrustRegion::solveConvexSubProblem(const arma::Col<double>& g,
                                                                            const arma::Mat<double>& H) const {
    const std::pair<bool, arma::Col<double>> scaled =
        TrustRegionSolver::solveConvexSubProblem(scaledGradient(g), scaledHessian(H), m_radius);
    // The solver's own zero vector has only the scaled size, so one of full size is built here.
    if (!scaled.first) return {false, arma::zeros<arma::Col<double>>(m_size)};
    return {true, fromScaled(scaled.second)};
}
