#ifndef VARNELO_INTERFACE_THIRDORDERORACLE_H
#define VARNELO_INTERFACE_THIRDORDERORACLE_H

#include <armadillo>

#include "Interface/SecondOrderOracle.h"

// An objective that also gives its exact Hessian.
class ThirdOrderOracle : public SecondOrderOracle {
public:
    // The value at x; grad and hess receive the gradient and the Hessian there.
    virtual double getFunctionGradiantAndHessian(const arma::Col<double>& x, arma::Col<double>& grad,
                                                 arma::Mat<double>& hess) = 0;
};

#endif
