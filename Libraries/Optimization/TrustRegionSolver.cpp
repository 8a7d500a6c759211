#include "Optimization/TrustRegionSolver.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

namespace {

const double kUpperTolerance = 1.00000000001;
const double kLowerTolerance = 0.99999999999;
// Tolerance on the multiplier bracket and on eigenvalues taken as zero,
// relative to the size of the problem (the multiplier's first upper bound,
// |g|/D + |H|): scaling g and H together, as a map in another unit scales
// the scores, then leaves the step as it is.
const double kRelativeTolerance = 1e-11;
const double kBracketFraction = 0.25;
const int kMaxMultiplierIterations = 20000;

// The upper Cholesky factor R of A = R'R.  A failed factorisation only means
// that A is not positive definite; the Boolean form of chol neither throws nor
// prints for it, while a non-square A still raises the library's logic error.
bool factorise(arma::Mat<double>& R, const arma::Mat<double>& A) {
    return arma::chol(R, A);
}

// Solves R'y = b.  The factor comes from a successful Cholesky factorisation,
// so its diagonal is positive; the fast mode keeps the library from printing
// its conditioning warnings for nearly singular factors.
arma::Col<double> solveLower(const arma::Mat<double>& R, const arma::Col<double>& b) {
    return arma::solve(arma::trimatl(R.t()), b, arma::solve_opts::fast);
}

// Solves R'R p = g.
arma::Col<double> solveFactored(const arma::Mat<double>& R, const arma::Col<double>& g) {
    return arma::solve(arma::trimatu(R), solveLower(R, g), arma::solve_opts::fast);
}

// Largest singular value; a failed decomposition counts as 0 and only
// loosens the upper bound of the multiplier.
double spectralNorm(const arma::Mat<double>& H) {
    if (H.is_empty()) return 0.0;
    if (H.n_rows == 1 || H.n_cols == 1) return arma::norm(arma::vectorise(H));
    arma::Col<double> singularValues;
    if (!arma::svd(singularValues, H)) return 0.0;
    return singularValues.max();
}

// The negated smallest Gershgorin lower bound of the eigenvalues, or 0: below
// it H + lambda I cannot be positive definite.
double gershgorinStart(const arma::Mat<double>& H) {
    const arma::Col<double> rowSums = arma::sum(arma::abs(H), 1);
    double lowest = 0.0;
    for (arma::uword i = 0; i < H.n_rows; ++i) {
        const double bound = H(i, i) - (rowSums(i) - std::fabs(H(i, i)));
        if (i == 0 || bound < lowest) lowest = bound;
    }
    return std::max(0.0, -lowest);
}

double safeguardedMultiplier(double lambdaL, double lambdaU) {
    return std::max(lambdaL + kBracketFraction * (lambdaU - lambdaL), std::sqrt(lambdaL * lambdaU));
}

double modelValue(const arma::Col<double>& g, const arma::Mat<double>& H, const arma::Col<double>& p) {
    return arma::dot(p, H * p) - 2.0 * arma::dot(g, p);
}

arma::Col<double> scaledToRadius(const arma::Col<double>& p, double D) {
    const double length = arma::norm(p);
    return length > 0.0 ? arma::Col<double>(p * (D / length)) : p;
}

// Worker threads may reach the hard case together: one stdio call writes the
// whole line, so lines never interleave.
void announceHardCase() {
    std::fputs("Hard case !\n", stdout);
    std::fflush(stdout);
}

// The multiplier iterations did not converge.  For a positive definite H (one
// that was factorised, or whose lowest eigenvalue e0 lies beyond the
// tolerance above 0) that is a matter of conditioning: the last factorised
// step (g when none was factorised) has the right direction and only its
// length is off.  Otherwise the solution is the pseudo-inverse step of H - e0 I (eigenvalues within the
// tolerance of e0 taken as equal to it) completed to the sphere along the
// lowest eigenvector, on the side with the lower model value; a
// pseudo-inverse step longer than D is cut back to the sphere.
arma::Col<double> boundaryStep(const arma::Col<double>& g, const arma::Mat<double>& H, double D,
                               const arma::Col<double>& lastFactorisedStep, bool positiveDefinite, double tolerance) {
    // Next to a large eigenvalue a small positive one is within the
    // tolerance of 0; the factorisation tells it apart.
    if (positiveDefinite) return scaledToRadius(lastFactorisedStep, D);
    arma::Col<double> eigenvalues;
    arma::Mat<double> V;
    if (!arma::eig_sym(eigenvalues, V, H, "dc")) {
        announceHardCase();
        return scaledToRadius(g, D);
    }
    if (eigenvalues(0) > tolerance) return scaledToRadius(lastFactorisedStep, D);

    announceHardCase();
    arma::Col<double> inverse = eigenvalues - eigenvalues(0);
    inverse.transform([tolerance](double e) { return std::fabs(e) <= tolerance ? 0.0 : 1.0 / e; });
    arma::Col<double> p = V * (inverse % (V.t() * g));
    const double length = arma::norm(p);
    if (length > D) p *= D / length;
    const double along = std::sqrt(std::max(0.0, D * D - arma::dot(p, p)));
    const arma::Col<double> plus = p + along * V.col(0);
    const arma::Col<double> minus = p - along * V.col(0);
    return modelValue(g, H, plus) < modelValue(g, H, minus) ? plus : minus;
}

// The sub-problem once the factorisation of H has been tried: R holds its
// factor when positiveDefinite, and serves as work space afterwards.
arma::Col<double> stepAfterFactorisation(const arma::Col<double>& g, const arma::Mat<double>& H, double D,
                                         bool positiveDefinite, arma::Mat<double>& R) {
    if (positiveDefinite) {
        arma::Col<double> p = solveFactored(R, g);
        if (arma::norm(p) < kUpperTolerance * D) return p;
    }

    double lambdaU = arma::norm(g) * kUpperTolerance / D + spectralNorm(H);
    // The tests against it are inclusive, so that a problem of size 0 (g
    // and H zero) ends at once in the hard case.
    const double tolerance = kRelativeTolerance * lambdaU;
    double lambdaL = 0.0;
    double lambda = gershgorinStart(H);
    const arma::Mat<double> I = arma::eye<arma::Mat<double>>(H.n_rows, H.n_cols);
    arma::Col<double> lastFactorisedStep = g;

    for (int iteration = 0; iteration < kMaxMultiplierIterations; ++iteration) {
        if (!factorise(R, H + lambda * I)) {
            if (lambdaU - lambda <= tolerance) break;
            lambdaL = lambda;
            lambda = safeguardedMultiplier(lambdaL, lambdaU);
            continue;
        }
        const arma::Col<double> p = solveFactored(R, g);
        const arma::Col<double> q = solveLower(R, p);
        const double w = arma::norm(p);
        if (kLowerTolerance * D < w && w < kUpperTolerance * D) return p;
        lastFactorisedStep = p;

        const double ratio = w / arma::norm(q);
        const double lambdaNewton = lambda + ratio * ratio * (w - D) / D;
        if (w > kUpperTolerance * D) lambdaL = lambda;
        if (w < kLowerTolerance * D) lambdaU = lambda;
        if (lambdaU - lambdaL <= tolerance) break;
        lambda = (lambdaL < lambdaNewton && lambdaNewton < lambdaU) ? lambdaNewton
                                                                    : safeguardedMultiplier(lambdaL, lambdaU);
    }
    return boundaryStep(g, H, D, lastFactorisedStep, positiveDefinite, tolerance);
}

}  // namespace

arma::Col<double> TrustRegionSolver::solveSubProblem(const arma::Col<double>& g, const arma::Mat<double>& H,
                                                     double D) {
    arma::Mat<double> R;
    const bool positiveDefinite = factorise(R, H);
    return stepAfterFactorisation(g, H, D, positiveDefinite, R);
}

std::pair<bool, arma::Col<double>> TrustRegionSolver::solveConvexSubProblem(const arma::Col<double>& g,
                                                                            const arma::Mat<double>& H,
                                                                            double D) {
    arma::Mat<double> R;
    if (!factorise(R, H)) return {false, arma::zeros<arma::Col<double>>(g.n_elem)};
    return {true, stepAfterFactorisation(g, H, D, true, R)};
}

TrustRegionSolver::TrustRegionSolver(std::shared_ptr<ThirdOrderOracle> oracle, unsigned long n, double radius)
    : TrustRegionSolver(std::move(oracle), arma::zeros<arma::Col<double>>(n), radius) {}

TrustRegionSolver::TrustRegionSolver(std::shared_ptr<ThirdOrderOracle> oracle, const arma::Col<double>& x0,
                                     double radius)
    : Solver(x0),
      m_oracle(std::move(oracle)),
      m_value(0.0),
      m_gradient(x0.n_elem, arma::fill::zeros),
      m_hessian(x0.n_elem, x0.n_elem, arma::fill::zeros),
      m_step(x0.n_elem, arma::fill::zeros),
      m_trustRadius(radius),
      m_subProblemGradient(x0.n_elem, arma::fill::zeros),
      m_subProblemHessian(x0.n_elem, x0.n_elem, arma::fill::zeros),
      m_trialPoint(x0.n_elem, arma::fill::zeros),
      m_hessianStep(x0.n_elem, arma::fill::zeros) {}

void TrustRegionSolver::doStep() {
    m_value = m_oracle->getFunctionGradiantAndHessian(m_x, m_gradient, m_hessian);
    m_subProblemGradient = -0.5 * m_gradient;
    m_subProblemHessian = 0.5 * m_hessian;

    double trialValue = 0.0;
    double ratio = 0.0;
    const auto tryStep = [&]() {
        m_step = solveSubProblem(m_subProblemGradient, m_subProblemHessian, m_trustRadius);
        m_trialPoint = m_x + m_step;
        trialValue = m_oracle->getFunctionValue(m_trialPoint);
        m_hessianStep = m_hessian * m_step;
        const double predicted = arma::dot(m_gradient, m_step) + 0.5 * arma::dot(m_step, m_hessianStep);
        ratio = (trialValue - m_value) / predicted;
    };

    tryStep();
    while (!acceptsStep(trialValue, ratio) && m_trustRadius >= kRadiusFloor) {
        m_trustRadius *= kShrinkFactor;
        tryStep();
    }
    // Below the radius floor a poor step is taken all the same: it is at most
    // about the floor long, and the zero residual that follows ends the
    // minimisation.  A point without a finite value is never taken.
    if (!std::isfinite(trialValue)) return;
    m_x += m_step;
    if (ratio > kGoodRatio) m_trustRadius *= kGrowthFactor;
}

double TrustRegionSolver::getResiduals() const {
    return m_trustRadius < kRadiusFloor ? 0.0 : arma::dot(m_gradient, m_gradient);
}
