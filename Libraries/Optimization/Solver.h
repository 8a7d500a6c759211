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

protected:
    Solver() = default;
    explicit Solver(const arma::Col<double>& x0) : m_x(x0) {}
    // Solvers are held and destroyed through their own types.
    ~Solver() = default;
    Solver(const Solver&) = default;
    Solver& operator=(const Solver&) = default;
};

#endif
