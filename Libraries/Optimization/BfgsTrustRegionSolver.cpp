/*
 * Minimises an objective step by step using only its values and gradients. Each doStep call first
 * refreshes the value, gradient and Hessian approximation if the previous step was taken, then
 * gets a trial step from TrustRegionSolver::solveSubProblem and keeps or drops it through
 * acceptsStep. m_stepAccepted and m_step carry state from one call to the next, so the update has
 * to run before m_step is overwritten.
 */
#include "Optimization/BfgsTrustRegionSolver.h"

#include <utility>

#include "Optimization/TrustRegionSolver.h"

BfgsTrustRegionSolver::BfgsTrustRegionSolver(std::shared_ptr<SecondOrderOracle> oracle, unsigned long n,
                                             double radius)
    : BfgsTrustRegionSolver(std::move(oracle), arma::zeros<arma::Col<double>>(n), radius) {}

BfgsTrustRegionSolver::BfgsTrustRegionSolver(std::shared_ptr<SecondOrderOracle> oracle,
                                             const arma::Col<double>& x0, double radius)
    : Solver(x0),
      m_oracle(std::move(oracle)),
      m_value(0.0),
      m_gradient(x0.n_elem, arma::fill::zeros),
      m_hessian(arma::eye<arma::Mat<double>>(x0.n_elem, x0.n_elem)),
      m_step(x0.n_elem, arma::fill::zeros),
      m_trustRadius(radius),
      m_stepAccepted(true),
      m_gradientChange(x0.n_elem, arma::fill::zeros),
      m_correction(x0.n_elem, x0.n_elem, arma::fill::zeros),
      m_subProblemGradient(x0.n_elem, arma::fill::zeros),
      m_subProblemHessian(x0.n_elem, x0.n_elem, arma::fill::zeros),
      m_trialPoint(x0.n_elem, arma::fill::zeros),
      m_hessianStep(x0.n_elem, arma::fill::zeros) {}

void BfgsTrustRegionSolver::doStep() {
    if (m_stepAccepted) {
        // Holds the old gradient until the oracle has overwritten m_gradient; the subtraction
        // below then gives new minus old.
        m_gradientChange = m_gradient;
        m_value = m_oracle->getFunctionGradient(m_x, m_gradient);
        m_gradientChange = m_gradient - m_gradientChange;

        // y y'/(y's) - (Bs)(Bs)'/(s'Bs): B stays exactly symmetric, so (Bs)'
        // is s'B.  Written entry by entry to spare the outer-product temporaries.
        const arma::Col<double>& y = m_gradientChange;
        m_hessianStep = m_hessian * m_step;
        const double curvature = arma::dot(y, m_step);
        const double modelCurvature = arma::dot(m_step, m_hessianStep);
        const arma::uword n = y.n_elem;
        m_correction.set_size(n, n);
        for (arma::uword j = 0; j < n; ++j)
            for (arma::uword i = 0; i < n; ++i)
                m_correction(i, j) = y(i) * y(j) / curvature - m_hessianStep(i) * m_hessianStep(j) / modelCurvature;
        if (m_correction.is_finite()) m_hessian += m_correction;
        m_stepAccepted = false;
    }

    // The sub-problem minimises x'Hx - 2g'x, so these factors turn it into the quadratic model of
    // the objective: gradient 4 and Hessian 2 go in as -2 and 1, giving the Newton step -2 if the
    // radius allows it.
    m_subProblemGradient = -0.5 * m_gradient;
    m_subProblemHessian = 0.5 * m_hessian;
    m_step = TrustRegionSolver::solveSubProblem(m_subProblemGradient, m_subProblemHessian, m_trustRadius);
    m_trialPoint = m_x + m_step;
    const double trialValue = m_oracle->getFunctionValue(m_trialPoint);
    m_hessianStep = m_hessian * m_step;
    const double predicted = arma::dot(m_gradient, m_step) + 0.5 * arma::dot(m_step, m_hessianStep);
    const double ratio = (trialValue - m_value) / predicted;

    // m_stepAccepted is already false here, so the next call retries from the same m_x with a
    // smaller radius.
    if (!acceptsStep(trialValue, ratio)) {
        m_trustRadius *= kShrinkFactor;
        m_step.zeros();
        return;
    }
    m_stepAccepted = true;
    if (ratio > kGoodRatio) m_trustRadius *= kGrowthFactor;
    m_x += m_step;
}

// Starting from radius 1, 19 rejections in a row leave about 3.6e-12, which is below the floor;
// the 0 then ends solve for a positive tolerance.
double BfgsTrustRegionSolver::getResiduals() const {
    return m_trustRadius < kRadiusFloor ? 0.0 : arma::dot(m_gradient, m_gradient);
}
