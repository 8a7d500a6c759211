/*
 * Wraps an objective so that a minimiser sees it in scaled variables and in a chosen unit of
 * value. Each call maps y back to the objective's own variables, evaluates there into the member
 * buffers, then converts the derivatives and divides everything by the unit.
 */
#include "Optimization/ScaledOracle.h"

#include <cmath>
#include <stdexcept>

// The later initialisers read m_objective and m_region, not the moved-from parameters, so those
// members must stay declared first. A null objective casts to null and is caught in the body.
ScaledOracle::ScaledOracle(std::shared_ptr<SecondOrderOracle> objective, ScaledTrustRegion region, double unit)
    : m_objective(std::move(objective)),
      m_thirdOrder(dynamic_cast<ThirdOrderOracle*>(m_objective.get())),
      m_region(std::move(region)),
      m_unit(unit),
      m_gradient(m_region.size(), arma::fill::zeros),
      m_hessian(m_region.size(), m_region.size(), arma::fill::zeros) {
    if (!m_objective) throw std::invalid_argument("ScaledOracle: no objective");
    if (!(std::isfinite(unit) && unit > 0.0))
        throw std::invalid_argument("ScaledOracle: the unit of value must be positive and finite");
}

double ScaledOracle::getFunctionValue(const arma::Col<double>& y) {
    return m_objective->getFunctionValue(m_region.fromScaled(y)) / m_unit;
}

double ScaledOracle::getFunctionGradient(const arma::Col<double>& y, arma::Col<double>& grad) {
    const double value = m_objective->getFunctionGradient(m_region.fromScaled(y), m_gradient);
    // m_gradient covers all variables of the region, while grad comes out with the free ones only.
    grad = m_region.scaledGradient(m_gradient) / m_unit;
    return value / m_unit;
}

double ScaledOracle::getFunctionGradiantAndHessian(const arma::Col<double>& y, arma::Col<double>& grad,
                                                   arma::Mat<double>& hess) {
    if (m_thirdOrder == nullptr) throw std::logic_error("ScaledOracle: the objective gives no Hessian");
    const double value = m_thirdOrder->getFunctionGradiantAndHessian(m_region.fromScaled(y), m_gradient, m_hessian);
    grad = m_region.scaledGradient(m_gradient) / m_unit;
    hess = m_region.scaledHessian(m_hessian) / m_unit;
    return value / m_unit;
}
