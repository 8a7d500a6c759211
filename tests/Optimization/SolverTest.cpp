/*
 * Checks the stopping rules of solve on scripted residuals, with no real objective. solve calls
 * doStep, which counts in the point, and getResiduals looks that count up in the script. The final
 * point is thus the number of steps to compare with the table.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <vector>

#include "Optimization/Solver.h"

namespace {

// Reports a scripted residual after each step (the last one repeats) and
// records the number of steps in its point.
class ScriptedSolver : public Solver {
public:
    explicit ScriptedSolver(std::vector<double> residuals) : Solver(arma::zeros(1)), m_residuals(residuals) {}

    void doStep() override { m_x(0) += 1.0; }
    double getResiduals() const override {
        const std::size_t steps = static_cast<std::size_t>(m_x(0));
        // Step n reads entry n - 1, capped at the last. At least one step must have been taken and
        // the script must not be empty, or the unsigned index wraps around.
        return m_residuals[std::min(steps, m_residuals.size()) - 1];
    }

private:
    std::vector<double> m_residuals;
};

struct SolveCase {
    const char* name;
    std::vector<double> residuals;
    double tol;
    unsigned long maxIter;
    double expectedSteps;
};

}  // namespace

TEST(Solver, StepCountTable) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    // Later residuals are divided by the first: from 1e6, 1e-4 gives 1e-10 and goes on, 1e-6 gives
    // 1e-12 and stops at step 4.
    const std::vector<SolveCase> cases = {
        {"no step allowed still runs one", {1, 0.5, 0.25}, 1e-11, 0, 1},
        {"one step", {1, 0.5, 0.25}, 1e-11, 1, 1},
        {"first residual at the tolerance", {1e-11, 1e-20}, 1e-11, 100, 1},
        {"zero first residual", {0, 1}, 1e-11, 100, 1},
        {"first residual not a number", {nan, 0}, 1e-11, 100, 1},
        {"relative test: 3e-11 / 4 is below 1e-11", {4, 2, 1, 3e-11, 1e-30}, 1e-11, 100, 4},
        {"relative test is strict", {1, 1e-11, 0}, 1e-11, 100, 3},
        {"the test is relative, not absolute", {1e6, 1, 1e-4, 1e-6}, 1e-11, 100, 4},
        {"step limit", {1}, 1e-11, 5, 5},
        {"zero residual after the first step ends at once", {2, 0}, 1e-11, 20000, 2},
    };
    for (const SolveCase& tc : cases) {
        SCOPED_TRACE(tc.name);
        ScriptedSolver solver(tc.residuals);
        const arma::vec& result = solver.solve(tc.tol, tc.maxIter);
        // Comparing addresses shows that solve returns the solver's own point, not a copy.
        EXPECT_EQ(&result, &solver.m_x);
        EXPECT_EQ(solver.m_x(0), tc.expectedSteps);
    }
}
