#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <random>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "Optimization/TrustRegionSolver.h"

namespace {

// The quantity both sub-problem solvers minimise.
double model(const arma::vec& g, const arma::mat& H, const arma::vec& p) {
    return arma::dot(p, H * p) - 2.0 * arma::dot(g, p);
}

// Size of the model's terms on the sphere, the yardstick of every tolerance.
double scale(const arma::vec& g, const arma::mat& H, double D) {
    return arma::norm(H, 2) * D * D + arma::norm(g) * D;
}

// The optimality certificate of the trust-region problem: a multiplier
// lambda >= 0 with (H + lambda I) p = g, H + lambda I positive semidefinite
// and lambda = 0 unless p is on the sphere.  Together they make p the global
// minimiser; lambda is read off p by projecting the equation onto p.
void expectOptimal(const arma::vec& g, const arma::mat& H, double D, const arma::vec& p, double relTol) {
    const double s = scale(g, H, D);
    const double length = arma::norm(p);
    ASSERT_LE(length, D * 1.00000000001);
    if (length == 0.0) {
        EXPECT_LE(arma::norm(g), relTol * s / D);
        EXPECT_GE(arma::eig_sym(H)(0), -relTol * s / (D * D));
        return;
    }
    const double lambda = (arma::dot(g, p) - arma::dot(p, H * p)) / (length * length);
    const double lambdaTol = relTol * s / (D * D);
    EXPECT_GE(lambda, -lambdaTol);
    if (length < D * (1 - 1e-9)) {
        EXPECT_LE(std::fabs(lambda), lambdaTol);
    }
    EXPECT_GE(arma::eig_sym(H)(0) + lambda, -lambdaTol);
    const arma::vec residual = H * p + lambda * p - g;
    EXPECT_LE(arma::norm(residual), relTol * s / D);
}

// Uniform points on the sphere of radius D.
arma::mat sphereSamples(arma::uword n, arma::uword count, double D, std::mt19937& rng) {
    std::normal_distribution<double> normal;
    arma::mat points(n, count);
    points.imbue([&]() { return normal(rng); });
    for (arma::uword c = 0; c < count; ++c) points.col(c) *= D / arma::norm(points.col(c));
    return points;
}

// R diag(e0, e1) R' with R the plane rotation by angle.
arma::mat rotatedDiagonal(double angle, double e0, double e1) {
    const arma::mat R = {{std::cos(angle), -std::sin(angle)}, {std::sin(angle), std::cos(angle)}};
    const arma::mat H = R * arma::diagmat(arma::vec{e0, e1}) * R.t();
    return 0.5 * (H + H.t());
}

enum class Kind { Interior, Boundary, HardCase };

struct SubProblemCase {
    const char* name;
    arma::mat H;
    arma::vec g;
    double D;
    Kind kind;
};

// Interior steps, boundary steps and hard cases, among them ill-conditioned
// ones that end the multiplier iteration on its tolerance.
std::vector<SubProblemCase> subProblemCases() {
    return {
        {"interior minimum", {{4, 1}, {1, 3}}, {1, 2}, 10, Kind::Interior},
        {"zero gradient", {{4, 1}, {1, 3}}, {0, 0}, 1, Kind::Interior},
        {"identity, boundary", arma::eye(2, 2), {3, 4}, 1, Kind::Boundary},
        {"positive definite, far outside", arma::diagmat(arma::vec{1, 2, 3}), {10, 10, 10}, 0.5, Kind::Boundary},
        {"indefinite", {{-1, 0}, {0, 2}}, {1, 1}, 1, Kind::Boundary},
        {"indefinite, rotated", rotatedDiagonal(0.3, -1, 2), {0.2, -0.1}, 3, Kind::Boundary},
        {"g orthogonal to the lowest eigenvector", {{-1, 0}, {0, 2}}, {0, 1}, 1, Kind::HardCase},
        {"singular, g orthogonal to the null space", {{0, 0}, {0, 1}}, {0, 0.5}, 1, Kind::HardCase},
        {"H = -I", -arma::eye(3, 3), {0, 0, 0}, 2, Kind::HardCase},
        // Eigenvalues 1.8e-10, 6.4e-8 and 17.2: the multiplier bracket collapses
        // after successful factorisations.
        {"ill-conditioned positive definite",
         {{2.6309730558902316, -2.4687875992222921, -5.6745888041602264},
          {-2.4687875992222921, 2.3166000475118946, 5.3247807836759069},
          {-5.6745888041602264, 5.3247807836759069, 12.239182368302048}},
         {6.1636735604351121e-06, 2.6542351625805449e-05, -0.0020830449628580034},
         20.09332451686435,
         Kind::Boundary},
        // Eigenvalues 0.0025 and 1, the multiplier about 0.0008: in a model
        // scaled by 1e-8 it is about 1e-11.
        {"small eigenvalue, boundary", rotatedDiagonal(0.75474812864430763, 0.0024921443562878902, 1),
         {-0.68886552825465441, 0.76388170395389765}, 6.6084903422384631, Kind::Boundary},
        // Eigenvalues 1e15 and 1: the multiplier (about 1e11) is bracketed
        // only to its tolerance, within which the eigenvalue 1 is 0; the
        // factorisation tells that H is positive definite.
        {"multiplier bracketed to its tolerance, positive definite",
         {{912667807454839.25, 282321236697517.31}, {282321236697517.31, 87332192545161.75}},
         {95533353.392353937, 29552976.002623081},
         1e-3,
         Kind::Boundary},
    };
}

}  // namespace

TEST(TrustRegionSolver, SubProblemTable) {
    const std::vector<SubProblemCase> cases = subProblemCases();

    std::mt19937 rng(7);
    for (const SubProblemCase& tc : cases) {
        SCOPED_TRACE(tc.name);
        testing::internal::CaptureStdout();
        const arma::vec p = TrustRegionSolver::solveSubProblem(tc.g, tc.H, tc.D);
        const std::string printed = testing::internal::GetCapturedStdout();

        ASSERT_EQ(p.n_elem, tc.g.n_elem);
        EXPECT_EQ(printed, tc.kind == Kind::HardCase ? "Hard case !\n" : "");
        const double length = arma::norm(p);
        if (tc.kind == Kind::Interior) {
            EXPECT_LT(length, tc.D);
            EXPECT_LE(arma::norm(p - arma::solve(tc.H, tc.g)), 1e-14 * (1 + length));
        } else {
            EXPECT_GE(length, tc.D * (1 - 1e-9));
        }
        expectOptimal(tc.g, tc.H, tc.D, p, 1e-9);

        const arma::mat samples = sphereSamples(tc.g.n_elem, 2000, tc.D, rng);
        double best = model(tc.g, tc.H, p);
        for (arma::uword k = 0; k < samples.n_cols; ++k) best = std::min(best, model(tc.g, tc.H, samples.col(k)));
        EXPECT_LE(model(tc.g, tc.H, p), best + 1e-10 * scale(tc.g, tc.H, tc.D));
    }
}

// The step minimises p'Hp - 2g'p, whose minimiser does not change when g and
// H are scaled together, as a map in another unit scales a placement's
// score, gradient and Hessian: the tolerances of the solver must follow.
TEST(TrustRegionSolver, SubProblemStepDoesNotDependOnTheScaleOfTheModel) {
    for (const SubProblemCase& tc : subProblemCases()) {
        testing::internal::CaptureStdout();
        const arma::vec p = TrustRegionSolver::solveSubProblem(tc.g, tc.H, tc.D);
        const std::string printed = testing::internal::GetCapturedStdout();
        for (double factor : {1e-8, 1e-4, 1e4, 1e8}) {
            SCOPED_TRACE(testing::Message() << tc.name << ", factor " << factor);
            testing::internal::CaptureStdout();
            const arma::vec scaled = TrustRegionSolver::solveSubProblem(factor * tc.g, factor * tc.H, tc.D);
            EXPECT_EQ(testing::internal::GetCapturedStdout(), printed);
            EXPECT_LE(arma::norm(scaled - p), 1e-9 * tc.D);
        }
    }
}

TEST(TrustRegionSolver, HandWorkedSteps) {
    testing::internal::CaptureStdout();
    // H^-1 g through the factor.
    const arma::vec interior = TrustRegionSolver::solveSubProblem({1, 2}, {{4, 1}, {1, 3}}, 10);
    EXPECT_NEAR(interior(0), 1.0 / 11, 1e-15);
    EXPECT_NEAR(interior(1), 7.0 / 11, 1e-15);

    // p = g / (1 + lambda) on the unit sphere: lambda = 4.
    const arma::vec boundary = TrustRegionSolver::solveSubProblem({3, 4}, arma::eye(2, 2), 1);
    EXPECT_NEAR(boundary(0), 0.6, 1e-10);
    EXPECT_NEAR(boundary(1), 0.8, 1e-10);

    // lambda = 1; the second component is 1/3, the first completes the unit
    // sphere: model value -8/9 + 2/9 - 2/3 = -4/3.
    const arma::mat indefinite = {{-1, 0}, {0, 2}};
    const arma::vec hard = TrustRegionSolver::solveSubProblem({0, 1}, indefinite, 1);
    EXPECT_NEAR(std::fabs(hard(0)), std::sqrt(8.0) / 3, 1e-12);
    EXPECT_NEAR(hard(1), 1.0 / 3, 1e-12);
    EXPECT_NEAR(model({0, 1}, indefinite, hard), -4.0 / 3, 1e-12);

    // Both candidates have the model value -D^2; the tie goes to -D v, v the
    // first eigenvector of the decomposition.
    const arma::mat minusI = -arma::eye(3, 3);
    const arma::vec flat = TrustRegionSolver::solveSubProblem(arma::zeros(3), minusI, 2);
    arma::vec eigenvalues;
    arma::mat V;
    ASSERT_TRUE(arma::eig_sym(eigenvalues, V, minusI, "dc"));
    EXPECT_LE(arma::norm(flat + 2 * V.col(0)), 1e-14);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "Hard case !\nHard case !\n");
}

TEST(TrustRegionSolver, ConvexSubProblem) {
    const arma::mat pd = {{4, 1}, {1, 3}};
    const auto interior = TrustRegionSolver::solveConvexSubProblem({1, 2}, pd, 10);
    EXPECT_TRUE(interior.first);
    EXPECT_LE(arma::norm(interior.second - arma::vec{1.0 / 11, 7.0 / 11}), 1e-15);

    const auto boundary = TrustRegionSolver::solveConvexSubProblem({10, -3}, pd, 0.25);
    EXPECT_TRUE(boundary.first);
    EXPECT_TRUE(arma::approx_equal(boundary.second, TrustRegionSolver::solveSubProblem({10, -3}, pd, 0.25), "absdiff", 0));
    EXPECT_NEAR(arma::norm(boundary.second), 0.25, 1e-11);

    // Not positive definite: indefinite, semidefinite, zero.
    const std::vector<arma::mat> refused = {{{1, 0}, {0, -1}}, {{1, 0}, {0, 0}}, arma::zeros(2, 2)};
    for (const arma::mat& H : refused) {
        for (const arma::vec& g : {arma::vec{1, 1}, arma::vec{0, 0}, arma::vec{-5, 2}}) {
            for (double D : {0.1, 100.0}) {
                testing::internal::CaptureStdout();
                const auto result = TrustRegionSolver::solveConvexSubProblem(g, H, D);
                EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
                EXPECT_FALSE(result.first);
                EXPECT_TRUE(arma::approx_equal(result.second, arma::zeros(2), "absdiff", 0));
            }
        }
    }
}

TEST(TrustRegionSolver, EmptyAndMalformedProblems) {
    EXPECT_EQ(TrustRegionSolver::solveSubProblem(arma::vec(), arma::mat(), 1).n_elem, 0u);

    const arma::mat notSquare(3, 2, arma::fill::ones);
    EXPECT_THROW(TrustRegionSolver::solveSubProblem(arma::ones(3), notSquare, 1), std::logic_error);
    EXPECT_THROW(TrustRegionSolver::solveConvexSubProblem(arma::ones(3), notSquare, 1), std::logic_error);

    const arma::mat pd = {{4, 1}, {1, 3}};
    EXPECT_THROW(TrustRegionSolver::solveSubProblem(arma::ones(3), pd, 1), std::logic_error);
    EXPECT_THROW(TrustRegionSolver::solveConvexSubProblem(arma::ones(3), pd, 1), std::logic_error);
}

// Random problems of every kind: the step stays in the radius, satisfies the
// optimality conditions and beats every sampled point of the sphere.
TEST(TrustRegionSolver, NeverWorseThanSampledPointsOfTheSphere) {
    std::mt19937 rng(424242);
    std::uniform_real_distribution<double> uniform(0.0, 1.0);
    std::normal_distribution<double> normal;
    testing::internal::CaptureStdout();
    for (int trial = 0; trial < 300; ++trial) {
        SCOPED_TRACE(trial);
        const arma::uword n = 1 + trial % 7;
        arma::mat A(n, n);
        A.imbue([&]() { return normal(rng); });
        arma::mat Q, R;
        arma::qr(Q, R, A);
        arma::vec e(n);
        e.imbue([&]() { return 6 * uniform(rng) - 3; });
        if (trial % 3 == 0) e = arma::abs(e) + 0.01;  // positive definite
        arma::vec c(n);
        c.imbue([&]() { return normal(rng) * std::pow(10.0, 2 * uniform(rng) - 1); });
        if (trial % 5 == 1) {
            // Hard case: g orthogonal to the eigenvectors of the lowest eigenvalue.
            e(0) = e.min() - 0.5;
            c(0) = 0;
        }
        const arma::mat H = Q * arma::diagmat(e) * Q.t();
        const arma::mat Hs = 0.5 * (H + H.t());
        const arma::vec g = Q * c;
        const double D = std::pow(10.0, 2 * uniform(rng) - 1);

        const arma::vec p = TrustRegionSolver::solveSubProblem(g, Hs, D);
        ASSERT_LE(arma::norm(p), D * 1.00000000001);
        expectOptimal(g, Hs, D, p, 1e-9);
        const arma::mat samples = sphereSamples(n, 1000, D, rng);
        double best = model(g, Hs, p);
        for (arma::uword k = 0; k < samples.n_cols; ++k) best = std::min(best, model(g, Hs, samples.col(k)));
        EXPECT_LE(model(g, Hs, p), best + 1e-10 * scale(g, Hs, D));
    }
    testing::internal::GetCapturedStdout();
}

TEST(TrustRegionSolver, HardCaseLinesFromThreadsStayWhole) {
    const int threads = 8, calls = 50;
    testing::internal::CaptureStdout();
    std::vector<std::thread> workers;
    for (int t = 0; t < threads; ++t)
        workers.emplace_back([] {
            for (int k = 0; k < calls; ++k) TrustRegionSolver::solveSubProblem({0, 1}, {{-1, 0}, {0, 2}}, 1);
        });
    for (std::thread& w : workers) w.join();
    std::istringstream printed(testing::internal::GetCapturedStdout());
    int lines = 0;
    for (std::string line; std::getline(printed, line); ++lines) ASSERT_EQ(line, "Hard case !");
    EXPECT_EQ(lines, threads * calls);
}
