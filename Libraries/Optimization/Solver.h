#ifndef VARNELO_OPTIMIZATION_SOLVER_H
#define VARNELO_OPTIMIZATION_SOLVER_H

#include <armadillo>

// An iterative minimiser: runs steps from the current point until the
// residual has fallen far enough below that of the first step, or a step limit
// is reached.  Callers read the point m_x directly.
class Solver {
public:
    // Runs at least one step and at most max(maxIter, 1).  After the first step
    // the loop ends as soon as a residual divided by the first one is below tol;
    // a first residual not above tol ends it at once.  Returns m_x.
    const arma::Col<double>& solve(double tol, unsigned long maxIter);

    // One iteration from m_x.
    virtual void doStep() = 0;

    // The convergence measure of the last step; 0 means nothing is left to do.
    virtual double getResiduals() const = 0;

    // The current point; after solve the solution.
    arma::Col<double> m_x;

    // Trust-region radius update of both trust-region minimisers: a step whose
    // actual-to-predicted reduction ratio is below kPoorRatio shrinks the
    // radius by kShrinkFactor, one above kGoodRatio grows it by
    // kGrowthFactor; below kRadiusFloor nothing is left to do.
    static constexpr double kPoorRatio = 0.25;
    static constexpr double kGoodRatio = 0.75;
    static constexpr double kShrinkFactor = 0.25;
    static constexpr double kGrowthFactor = 2.0;
    static constexpr double kRadiusFloor = 1e-11;

protected:
    // Whether a trust-region step with this trial value and ratio of actual
    // to predicted change is taken: the trial value must be finite and the
    // ratio not below kPoorRatio.  A ratio that is not a number passes: it
    // comes from a zero step, whose finite trial value equals the current one.
    static bool acceptsStep(double trialValue, double ratio);

    Solver() = default;
    explicit Solver(const arma::Col<double>& x0) : m_x(x0) {}
    // Solvers are held and destroyed through their own types.
    ~Solver() = default;
    Solver(const Solver&) = default;
    Solver& operator=(const Solver&) = default;
};

#endif
