#ifndef VARNELO_OPTIMIZATION_SCALEDORACLE_H
#define VARNELO_OPTIMIZATION_SCALEDORACLE_H

#include <memory>
#include <utility>

#include <armadillo>

#include "Interface/SecondOrderOracle.h"
#include "Interface/ThirdOrderOracle.h"
#include "Optimization/ScaledTrustRegion.h"

// An objective presented in the scaled variables of a trust region:
// y -> f(region.fromScaled(y)), with the gradient and (when the objective
// gives one) the Hessian taken over to y.  A trust-region minimiser run on it
// bounds its steps in the region's measure instead of the Euclidean length of
// the objective's own variables.  Like the objective it wraps, it belongs to
// one thread.
class ScaledOracle : public ThirdOrderOracle {
public:
    // The objective gives Hessians when it is a ThirdOrderOracle.  Its
    // variables are those of the region.
    ScaledOracle(std::shared_ptr<SecondOrderOracle> objective, ScaledTrustRegion region);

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
    // The objective's derivatives in its own variables, sized once.
    arma::Col<double> m_gradient;
    arma::Mat<double> m_hessian;
};

// Minimises the objective from 0 with a trust-region Minimiser
// (TrustRegionSolver, BfgsTrustRegionSolver) in the scaled variables of the
// region, its trust radius starting at the region's radius, and returns the
// point reached in the objective's own variables.
template <class Minimiser>
arma::Col<double> minimiseInTrustRegion(const ScaledTrustRegion& region, std::shared_ptr<SecondOrderOracle> objective,
                                        double tol, unsigned long maxIter) {
    Minimiser minimiser(std::make_shared<ScaledOracle>(std::move(objective), region),
                        static_cast<unsigned long>(region.scaledSize()), 1.0);
    minimiser.m_trustRadius = region.getRadius();
    return region.fromScaled(minimiser.solve(tol, maxIter));
}

#endif
