#ifndef VARNELO_OPTIMIZATION_SCALEDORACLE_H
#define VARNELO_OPTIMIZATION_SCALEDORACLE_H

#include <memory>
#include <utility>

#include <armadillo>

#include "Interface/SecondOrderOracle.h"
#include "Interface/ThirdOrderOracle.h"
#include "Optimization/ScaledTrustRegion.h"

// An objective presented in the scaled variables of a trust region and in a
// unit of its values: y -> f(region.fromScaled(y)) / unit, with the gradient
// and (when the objective gives one) the Hessian taken over to y.  A
// trust-region minimiser run on it bounds its steps in the region's measure
// instead of the Euclidean length of the objective's own variables, and its
// tolerances (such as the squared gradient below which the start counts as
// stationary) hold in that unit instead of the objective's own, which may be
// any (a correlation has the unit of its map's values).  Like the objective
// it wraps, it belongs to one thread.
class ScaledOracle : public ThirdOrderOracle {
public:
    // The objective gives Hessians when it is a ThirdOrderOracle.  Its
    // variables are those of the region.  unit: positive and finite (else
    // std::invalid_argument).
    ScaledOracle(std::shared_ptr<SecondOrderOracle> objective, ScaledTrustRegion region, double unit = 1.0);

    double getFunctionValue(const arma::Col<double>& y) override;
    double getFunctionGradient(const arma::Col<double>& y, arma::Col<double>& grad) override;
    // std::logic_error when the objective gives no Hessian.
    double getFunctionGradiantAndHessian(const arma::Col<double>& y, arma::Col<double>& grad,
                                         arma::Mat<double>& hess) override;

private:
    std::shared_ptr<SecondOrderOracle> m_objective;
    // The same object when it gives Hessians, else null.
    ThirdOrderOracle* m_thirdOrder;
    ScaledTrustRegion m_region;
    double m_unit;
    // The objective's derivatives in its own variables, sized once.
    arma::Col<double> m_gradient;
    arma::Mat<double> m_hessian;
};

// Minimises the objective from 0 with a trust-region Minimiser
// (TrustRegionSolver, BfgsTrustRegionSolver) in the scaled variables of the
// region and in the unit of value given, its trust radius starting at the
// region's radius, and returns the point reached in the objective's own
// variables.
template <class Minimiser>
arma::Col<double> minimiseInTrustRegion(const ScaledTrustRegion& region, std::shared_ptr<SecondOrderOracle> objective,
                                        double tol, unsigned long maxIter, double unit = 1.0) {
    Minimiser minimiser(std::make_shared<ScaledOracle>(std::move(objective), region, unit),
                        static_cast<unsigned long>(region.scaledSize()), 1.0);
    minimiser.m_trustRadius = region.getRadius();
    return region.fromScaled(minimiser.solve(tol, maxIter));
}

#endif
