#ifndef VARNELO_OPTIMIZATION_TRUSTREGIONSOLVER_H
#define VARNELO_OPTIMIZATION_TRUSTREGIONSOLVER_H

#include <memory>
#include <utility>

#include <armadillo>

#include "Interface/ThirdOrderOracle.h"
#include "Optimization/Solver.h"

// Trust-region minimisation with the exact Hessian of the objective.  The
// sub-problem solvers are static so that the candidate refinement can take
// single steps on a recorded quadratic model without an objective; they touch
// no shared state and may run concurrently.  A solver object and its oracle
// belong to one thread.
class TrustRegionSolver : public Solver {
public:
    // Starts at the origin of n variables with the given trust radius.
    TrustRegionSolver(std::shared_ptr<ThirdOrderOracle> oracle, unsigned long n, double radius);
    // Starts at x0.
    TrustRegionSolver(std::shared_ptr<ThirdOrderOracle> oracle, const arma::Col<double>& x0, double radius);

    // One trust-region iteration: value, gradient and Hessian at m_x, then
    // sub-problem steps with a radius quartered until the ratio of actual to
    // predicted change reaches 0.25 or the radius falls below 1e-11.  A trial
    // point whose value is not finite counts as rejected and is never taken;
    // a step still rejected below the radius floor is taken when its value is
    // finite.  A ratio above 0.75 doubles the radius.  A ratio that is not a
    // number (a zero step) takes the step without changing the radius.
    void doStep() override;

    // 0 once the radius is below 1e-11, else the squared norm of the gradient
    // at the start of the last step.
    double getResiduals() const override;

    // Minimises m(p) = p'Hp - 2g'p subject to |p| <= D (Euclidean norm), H read
    // as symmetric, D > 0 (Moré-Sorensen: interior Cholesky step, safeguarded
    // Newton iteration on the multiplier, eigen-decomposition for the hard
    // case).  To minimise f near x pass g = -grad f / 2 and H = hess f / 2.
    // The returned step never leaves the radius by more than the relative
    // tolerance 1e-11.  A non-square H or a g of another order throws the
    // linear-algebra library's logic error.
    static arma::Col<double> solveSubProblem(const arma::Col<double>& g, const arma::Mat<double>& H,
                                             double D);

    // (true, solveSubProblem(g, H, D)) when H is positive definite, otherwise
    // (false, zero vector of g's length).
    static std::pair<bool, arma::Col<double>> solveConvexSubProblem(const arma::Col<double>& g,
                                                                    const arma::Mat<double>& H,
                                                                    double D);

    std::shared_ptr<ThirdOrderOracle> m_oracle;
    // The objective's value, gradient and Hessian at the start of the last step.
    double m_value;
    arma::Col<double> m_gradient;
    arma::Mat<double> m_hessian;
    // The last step taken or tried.
    arma::Col<double> m_step;
    // May be overwritten between construction and solve.
    double m_trustRadius;

private:
    // Work space of doStep, kept so that steps reuse their storage.
    arma::Col<double> m_subProblemGradient;
    arma::Mat<double> m_subProblemHessian;
    arma::Col<double> m_trialPoint;
    arma::Col<double> m_hessianStep;
};

#endif
