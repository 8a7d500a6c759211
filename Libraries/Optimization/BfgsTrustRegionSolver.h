#ifndef VARNELO_OPTIMIZATION_BFGSTRUSTREGIONSOLVER_H
#define VARNELO_OPTIMIZATION_BFGSTRUSTREGIONSOLVER_H

#include <memory>

#include <armadillo>

#include "Interface/SecondOrderOracle.h"
#include "Optimization/Solver.h"

// Trust-region minimisation of an objective that gives only values and
// gradients: the Hessian is a quasi-Newton approximation, the identity at the
// start, updated by the BFGS formula after every accepted step.  A solver
// object and its oracle belong to one thread.
class BfgsTrustRegionSolver : public Solver {
public:
    // Starts at the origin of n variables with the given trust radius.
    BfgsTrustRegionSolver(std::shared_ptr<SecondOrderOracle> oracle, unsigned long n, double radius);
    // Starts at x0.
    BfgsTrustRegionSolver(std::shared_ptr<SecondOrderOracle> oracle, const arma::Col<double>& x0, double radius);

    // One iteration.  After an accepted step the gradient is evaluated anew
    // and the approximation takes the BFGS correction unless some entry of the
    // correction is not finite (as in the first step, whose previous step is
    // zero).  Then one sub-problem step is tried: a ratio of actual to
    // predicted change below 0.25, or a trial value that is not finite,
    // rejects it and quarters the radius, and the next iteration reuses the
    // gradient; otherwise it is taken, and a ratio above 0.75 doubles the
    // radius.
    void doStep() override;

    // 0 once the radius is below 1e-11, else the squared norm of the gradient
    // last evaluated.
    double getResiduals() const override;

    std::shared_ptr<SecondOrderOracle> m_oracle;
    // The objective's value and gradient at the last point where it was
    // evaluated with its gradient.
    double m_value;
    arma::Col<double> m_gradient;
    // The quasi-Newton approximation of the Hessian.
    arma::Mat<double> m_hessian;
    // The last step taken (zero after a rejection).
    arma::Col<double> m_step;
    // May be overwritten between construction and solve.
    double m_trustRadius;
    // Whether the last step was taken; decides whether the next step
    // evaluates the gradient.
    bool m_stepAccepted;

private:
    // Work space of doStep, kept so that steps reuse their storage.
    arma::Col<double> m_gradientChange;
    arma::Mat<double> m_correction;
    arma::Col<double> m_subProblemGradient;
    arma::Mat<double> m_subProblemHessian;
    arma::Col<double> m_trialPoint;
    arma::Col<double> m_hessianStep;
};

#endif
