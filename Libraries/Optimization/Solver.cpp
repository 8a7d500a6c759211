/*
 * Drives a minimiser's doStep in a loop and holds the acceptance test shared by the trust-region
 * minimisers.
 */
#include "Optimization/Solver.h"

#include <cmath>

const arma::Col<double>& Solver::solve(double tol, unsigned long maxIter) {
    doStep();
    const double firstResidual = getResiduals();
    if (firstResidual > tol) {
        for (unsigned long i = 1; i < maxIter; ++i) {
            doStep();
            if (getResiduals() / firstResidual < tol) break;
        }
    }
    return m_x;
}

bool Solver::acceptsStep(double trialValue, double ratio) {
    // The negated comparison lets a NaN ratio through, where ratio >= kPoorRatio would reject it.
    return std::isfinite(trialValue) && !(ratio < kPoorRatio);
}
