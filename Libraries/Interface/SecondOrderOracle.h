#ifndef VARNELO_INTERFACE_SECONDORDERORACLE_H
#define VARNELO_INTERFACE_SECONDORDERORACLE_H

#include <armadillo>

// An objective as the minimisers see it: a value to be minimised and its
// gradient at a point.  Implementations may keep evaluation buffers, so the
// operations are not const and an oracle belongs to one thread.
class SecondOrderOracle {
public:
    virtual ~SecondOrderOracle() = default;

    // The value at x.
    virtual double getFunctionValue(const arma::Col<double>& x) = 0;

    // The value at x; grad receives the gradient there.
    virtual double getFunctionGradient(const arma::Col<double>& x, arma::Col<double>& grad) = 0;
};

#endif
