/*
 * Checks the records of a flexible-fit search: how they are built, ordered, printed, copied and
 * shifted, and how they take a trust-region step on a quadratic model. Most of the step tests
 * share one table, stepCases. recordFor turns a case into a record holding its gradient and
 * Hessian, and rawMapsFor encodes the same numbers as maps, so both record types are held to the
 * same expected steps and gains. offGrid flattens a record before and after a solve, and the
 * difference is the step taken. A random test then compares the solver with sampled points instead
 * of a table.
 */
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <limits>
#include <memory>
#include <random>
#include <sstream>
#include <stdexcept>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

#include <armadillo>

#include "CrossCorrelation/FlexibleFitConformation.h"
#include "CrossCorrelation/LimitedSizeSet.h"
#include "Math/cBBox.h"
#include "Math/cGrid.h"
#include "Math/cVector3.h"

namespace {

const double kNaN = std::numeric_limits<double>::quiet_NaN();

// A grid whose point (0, 0, 0) is the origin, with the given counts and cell
// size (an axis of one point has no defined cell size).
std::shared_ptr<const cGrid> makeGrid(unsigned int nx, unsigned int ny, unsigned int nz,
                                      const cVector3& cell = cVector3(1.0)) {
    // The box spans the points, not the cells: 4 points with a cell size of 2 give an extent of 6,
    // and an axis of one point gives an extent of 0. Subtracting 1.0 rather than 1 keeps the
    // arithmetic in double.
    cBBox box(cVector3(0.0), cVector3((nx - 1.0) * cell.x, (ny - 1.0) * cell.y, (nz - 1.0) * cell.z));
    unsigned int counts[3] = {nx, ny, nz};
    return std::make_shared<const cGrid>(box, counts);
}

// The off-grid values of a record as one degree-of-freedom vector.
arma::Col<double> offGrid(const FlexibleFitConformation& c) {
    // The order is three translations, three angles, then the mode amplitudes. Rows of the
    // gradient and the Hessian follow the same order, which lets a difference of two such vectors
    // be compared directly with an expected step. The length is therefore 6 plus the number of
    // modes.
    arma::Col<double> v(6 + c.mEta.n_elem);
    v(0) = c.mDTau[0];
    v(1) = c.mDTau[1];
    v(2) = c.mDTau[2];
    v(3) = c.mDAlpha;
    v(4) = c.mDBeta;
    v(5) = c.mDGamma;
    for (arma::uword i = 0; i < c.mEta.n_elem; ++i) v(6 + i) = c.mEta(i);
    return v;
}

TEST(FlexibleFitConformation, DefaultRecord) {
    const FlexibleFitConformation c;
    EXPECT_EQ(c.mScore, -1.0);
    // Never refined, it shows its rigid score rather than an unset value.
    EXPECT_EQ(c.mFlexScore, -1.0);
    EXPECT_EQ(c.mI, 0);
    EXPECT_EQ(c.mJ, 0);
    EXPECT_EQ(c.mK, 0);
    EXPECT_EQ(c.mAlpha, 0.0);
    EXPECT_EQ(c.mBeta, 0.0);
    EXPECT_EQ(c.mGamma, 0.0);
    EXPECT_EQ(c.mDAlpha, 0.0);
    EXPECT_EQ(c.mDBeta, 0.0);
    EXPECT_EQ(c.mDGamma, 0.0);
    EXPECT_EQ(c.mDTau, (std::array<double, 3>{{0.0, 0.0, 0.0}}));
    EXPECT_EQ(c.mEta.n_elem, 0u);
    EXPECT_EQ(c.mGrid, nullptr);
    const ZarvineFlexibleFitConformation z;
    EXPECT_EQ(z.mFlexScore, -1.0);
    EXPECT_TRUE(z.mHessian.is_empty());
    EXPECT_TRUE(z.mGradient.is_empty());
}

// Both constructor forms are covered: without angles the rotation is zero, with angles it is
// stored as given. In both, the flexible score equals the rigid one until a step is solved.
TEST(FlexibleFitConformation, ConstructorsStartTheFlexScoreAtTheRigidScore) {
    const auto grid = makeGrid(4, 4, 4);
    arma::Col<double> eta{0.5, -0.25};
    const FlexibleFitConformation plain(0.75, 1, 2, 3, eta, grid);
    EXPECT_EQ(plain.mScore, 0.75);
    EXPECT_EQ(plain.mFlexScore, 0.75);
    EXPECT_EQ(plain.mAlpha, 0.0);
    EXPECT_EQ(plain.mGrid, grid);

    const ZarvineFlexibleFitConformation angled(0.25, 3, 2, 1, eta, grid, 0.1, 0.2, 0.3);
    EXPECT_EQ(angled.mFlexScore, 0.25);
    EXPECT_EQ(angled.mI, 3);
    EXPECT_EQ(angled.mJ, 2);
    EXPECT_EQ(angled.mK, 1);
    EXPECT_EQ(angled.mAlpha, 0.1);
    EXPECT_EQ(angled.mBeta, 0.2);
    EXPECT_EQ(angled.mGamma, 0.3);
    EXPECT_EQ(angled.mDTau, (std::array<double, 3>{{0.0, 0.0, 0.0}}));

    eta(0) = 9.0;  // the records hold copies
    EXPECT_EQ(plain.mEta(0), 0.5);
    EXPECT_EQ(angled.mEta(0), 0.5);
}

TEST(FlexibleFitConformation, SetOffGridDofSetsRatherThanAdds) {
    FlexibleFitConformation c(1.0, 0, 0, 0, arma::Col<double>{1.0}, makeGrid(2, 2, 2));
    // The same call is made twice, so an implementation that added would end at 2, 4, 6 instead of
    // 1, 2, 3. The amplitudes also go from one value to two, so the call must resize them.
    for (int repeat = 0; repeat < 2; ++repeat) c.setOffGridDof({{1.0, 2.0, 3.0}}, {{0.1, 0.2, 0.3}}, {4.0, 5.0});
    EXPECT_EQ(c.mDTau, (std::array<double, 3>{{1.0, 2.0, 3.0}}));
    EXPECT_EQ(c.mDAlpha, 0.1);
    EXPECT_EQ(c.mDBeta, 0.2);
    EXPECT_EQ(c.mDGamma, 0.3);
    EXPECT_TRUE(arma::approx_equal(c.mEta, arma::Col<double>{4.0, 5.0}, "absdiff", 0.0));
    // A record given its own amplitudes keeps them.
    c.setOffGridDof({{0.0, 0.0, 0.0}}, {{0.0, 0.0, 0.0}}, c.mEta);
    EXPECT_TRUE(arma::approx_equal(c.mEta, arma::Col<double>{4.0, 5.0}, "absdiff", 0.0));
    c.setRotation(-1.0, -2.0, -3.0);
    EXPECT_EQ(c.mAlpha, -1.0);
    EXPECT_EQ(c.mBeta, -2.0);
    EXPECT_EQ(c.mGamma, -3.0);
}

// Each component is (count - 1 - index) times the cell size, with x and z swapped in the result.
// For counts 4, 5, 6, cells 1, 2, 3 and index 1, 2, 3 the shifts are 2, 4 and 6 along x, y and z,
// returned as (6, 4, 2).
TEST(FlexibleFitConformation, GetTauIsReversedAndCountsFromTheFarCorner) {
    struct Case {
        unsigned int n[3];
        cVector3 cell;
        int idx[3];
        cVector3 expected;  // (tau_z, tau_y, tau_x)
    };
    // Counts and cell sizes differ between the axes in all but the first case, so a mixed-up axis
    // changes the numbers. The third case sits at the far corner, where every component is 0.
    const Case cases[] = {
        {{64, 64, 64}, cVector3(2.0), {0, 1, 63}, cVector3(0.0, 124.0, 126.0)},
        {{4, 5, 6}, cVector3(1.0, 2.0, 3.0), {1, 2, 3}, cVector3(6.0, 4.0, 2.0)},
        {{4, 5, 6}, cVector3(1.0, 2.0, 3.0), {3, 4, 5}, cVector3(0.0, 0.0, 0.0)},
        {{8, 16, 2}, cVector3(0.5, 1.5, 4.0), {0, 0, 0}, cVector3(4.0, 22.5, 3.5)},
    };
    for (const Case& c : cases) {
        const FlexibleFitConformation r(0.0, c.idx[0], c.idx[1], c.idx[2], {}, makeGrid(c.n[0], c.n[1], c.n[2], c.cell));
        const cVector3 tau = r.getTau();
        SCOPED_TRACE(testing::Message() << "grid " << c.n[0] << "x" << c.n[1] << "x" << c.n[2] << " index " << c.idx[0]
                                        << "," << c.idx[1] << "," << c.idx[2]);
        EXPECT_NEAR(tau.x, c.expected.x, 1e-12);
        EXPECT_NEAR(tau.y, c.expected.y, 1e-12);
        EXPECT_NEAR(tau.z, c.expected.z, 1e-12);
    }
}

TEST(FlexibleFitConformation, RecordWithoutGridRefusesTheTranslation) {
    const FlexibleFitConformation c;
    EXPECT_THROW(c.getTau(), std::logic_error);
    // The translation has to be obtained before the first character is written, otherwise the
    // failed output would leave a partial block in the stream.
    std::ostringstream out;
    EXPECT_THROW(out << c, std::logic_error);
    EXPECT_EQ(out.str(), "");  // nothing half-written
}

TEST(FlexibleFitConformation, TextBlock) {
    // With 64 points and a cell of 2, index 0 gives dx = 63 x 2 = 126, index 1 gives dy = 124 and
    // index 63 gives dz = 0. The text lists them as x, y, z, so it undoes the reversal of getTau.
    FlexibleFitConformation c(0.5, 0, 1, 63, {}, makeGrid(64, 64, 64, cVector3(2.0)), 0.1, 0.2, 0.3);
    c.setOffGridDof({{0.25, -0.5, 1.0}}, {{0.01, 0.02, 0.03}}, {});
    c.mFlexScore = 0.625;
    const std::string fields =
        "\n"
        "\t* Rigid score = 0.5\n"
        "\t* Flex score = 0.625\n"
        "\t* dx    = 126\t[i=0]\n"
        "\t* dy    = 124\t[j=1]\n"
        "\t* dz    = 0\t[k=63]\n"
        "\t* ddx   = 0.25\n"
        "\t* ddy   = -0.5\n"
        "\t* ddz   = 1\n"
        "\t* alpha = 0.1\n"
        "\t* beta  = 0.2\n"
        "\t* gamma = 0.3\n"
        "\t* dalpha = 0.01\n"
        "\t* dbeta  = 0.02\n"
        "\t* dgamma = 0.03\n";
    std::ostringstream out;
    out << c;
    // A record without modes prints Armadillo's text for an empty row, so the amplitudes are
    // written as a row and not as a column.
    EXPECT_EQ(out.str(), fields + "\t* eta   = [matrix size: 1x0]\n");
    EXPECT_EQ(c.toString(), out.str());

    c.mEta = {0.1, 0.25};
    EXPECT_EQ(c.toString(), fields + "\t* eta   =    0.1000   0.2500\n");
}

TEST(FlexibleFitConformation, OrderingComparesRigidScoresOnly) {
    struct Case {
        double a, b;
        bool less, greater;
    };
    const double inf = std::numeric_limits<double>::infinity();
    // Equal scores and any pair with a NaN are neither less nor greater. Code that sorts or evicts
    // by these operators therefore cannot place a NaN score.
    const Case cases[] = {
        {0.5, 0.7, true, false}, {0.7, 0.5, false, true}, {0.5, 0.5, false, false}, {kNaN, 0.5, false, false},
        {0.5, kNaN, false, false}, {kNaN, kNaN, false, false}, {-inf, -1.0, true, false},
    };
    const auto grid = makeGrid(2, 2, 2);
    for (const Case& c : cases) {
        ZarvineFlexibleFitConformation a(c.a, 0, 0, 0, {}, grid);
        // The two sides have different record types and different grid indices, and still compare
        // by score alone.
        const NonZarvineFlexibleFitConformation b(c.b, 1, 1, 1, {}, grid);
        // The flexible score plays no part.
        a.mFlexScore = c.b + 100.0;
        SCOPED_TRACE(testing::Message() << c.a << " vs " << c.b);
        EXPECT_EQ(a < b, c.less);
        EXPECT_EQ(a > b, c.greater);
    }
}

TEST(FlexibleFitConformation, BestFirstSetKeepsWholeRecords) {
    const auto grid = makeGrid(2, 2, 2);
    LimitedSizeSet<ZarvineFlexibleFitConformation> set(2);
    const double scores[] = {5.0, 7.0, 6.0, 7.0};
    for (int id = 0; id < 4; ++id) {
        ZarvineFlexibleFitConformation r(scores[id], 0, 0, 0, {}, grid);
        // The gradient is filled with the insertion number, so the surviving record shows which of
        // the two scores of 7 was kept: the value 1 below means the first one, with its
        // derivatives intact.
        r.mGradient = arma::Col<double>(6, arma::fill::value(id));
        set.add(r);
    }
    // 6 evicts 5; the second 7 evicts 6 and is then refused as a duplicate.
    const std::vector<ZarvineFlexibleFitConformation> kept = set.toStdVector();
    ASSERT_EQ(kept.size(), 1u);
    EXPECT_EQ(kept[0].mScore, 7.0);
    EXPECT_EQ(kept[0].mGradient(5), 1.0);
}

// Containers of records move them when they grow instead of copying.
static_assert(std::is_nothrow_move_constructible<ZarvineFlexibleFitConformation>::value, "");
// Standard containers fall back to copying on growth when a copyable type's move constructor may
// throw. For these records that would duplicate whole matrices, so losing noexcept is turned into
// a compile error.
static_assert(std::is_nothrow_move_assignable<ZarvineFlexibleFitConformation>::value, "");
static_assert(std::is_nothrow_move_constructible<NonZarvineFlexibleFitConformation>::value, "");

TEST(ZarvineFlexibleFitConformation, CopiesCarryEveryMember) {
    const auto grid = makeGrid(3, 3, 3);
    ZarvineFlexibleFitConformation source(0.4, 1, 2, 0, arma::Col<double>{0.5, 0.6}, grid, 0.1, 0.2, 0.3);
    source.setOffGridDof({{1.0, 2.0, 3.0}}, {{0.01, 0.02, 0.03}}, {0.7, 0.8});
    source.mFlexScore = 0.45;
    source.mGradient = arma::linspace<arma::Col<double>>(1.0, 8.0, 8);
    // Eight rows match the 6 rigid degrees of freedom plus two modes, and the negative identity is
    // concave, so the record can be solved further down. Its 64 elements also exceed Armadillo's
    // small in-object buffer, which is needed for the storage pointer to survive a move.
    source.mHessian = -arma::eye<arma::Mat<double>>(8, 8);

    ZarvineFlexibleFitConformation copied(source);
    ZarvineFlexibleFitConformation assigned;
    assigned = source;
    for (const ZarvineFlexibleFitConformation* c : {&copied, &assigned}) {
        EXPECT_EQ(c->mScore, 0.4);
        EXPECT_EQ(c->mFlexScore, 0.45);
        EXPECT_EQ(c->mI, 1);
        EXPECT_EQ(c->mJ, 2);
        EXPECT_EQ(c->mK, 0);
        EXPECT_EQ(c->mGamma, 0.3);
        EXPECT_EQ(c->mDGamma, 0.03);
        EXPECT_EQ(c->mDTau, source.mDTau);
        EXPECT_TRUE(arma::approx_equal(c->mEta, source.mEta, "absdiff", 0.0));
        EXPECT_TRUE(arma::approx_equal(c->mGradient, source.mGradient, "absdiff", 0.0));
        EXPECT_TRUE(arma::approx_equal(c->mHessian, source.mHessian, "absdiff", 0.0));
        EXPECT_EQ(c->mGrid.get(), grid.get());  // shared, not duplicated
    }
    // Moves hand the Hessian's storage over instead of copying it.
    const double* storage = copied.mHessian.memptr();
    ZarvineFlexibleFitConformation moved(std::move(copied));
    EXPECT_EQ(moved.mHessian.memptr(), storage);
    ZarvineFlexibleFitConformation moveAssigned;
    moveAssigned = std::move(moved);
    EXPECT_EQ(moveAssigned.mHessian.memptr(), storage);
    EXPECT_EQ(moveAssigned.mFlexScore, 0.45);
    // The earlier move emptied this record, so it is filled again before it serves as an
    // independent copy below.
    copied = moveAssigned;

    // Deep copies: refining the source leaves the copies alone.
    source.mHessian *= 2.0;
    source.mGradient(0) = 0.0;
    // The doubled Hessian and the gradient (0, 2, ..., 8) put the free maximum at about 7.1 from
    // the start, beyond the radius of 1. The source therefore takes a full-length step, which
    // changes its amplitudes and score, and any storage shared with the copies would show it.
    ASSERT_TRUE(source.solveConvexSubProblem(1.0));
    EXPECT_EQ(copied.mHessian(0, 0), -1.0);
    EXPECT_EQ(assigned.mGradient(0), 1.0);
    EXPECT_EQ(assigned.mEta(1), 0.8);
    EXPECT_EQ(copied.mFlexScore, 0.45);
}

// The candidate step: maximise score + g'x + x'Hx/2 within the radius, added
// to the off-grid values the producer recorded.
struct StepCase {
    const char* name;
    arma::Mat<double> H;
    arma::Col<double> g;
    double radius;
    // Also the expected return value of the solver: false means that no step is taken and the
    // flexible score falls back to the rigid one.
    bool concave;
    arma::Col<double> step;  // expected x
    double gain;             // expected flexible score - rigid score
};

// The first two degrees of freedom are coupled while the matrix stays negative definite. With g =
// (2, 2) the equations 4a + 2b = 2 and 2a + 2b = 2 give the step (0, 1) and a gain of 2 - 1 = 1. A
// solver reading only the diagonal would give (0.5, 1).
arma::Mat<double> coupledHessian() {
    arma::Mat<double> H = -2.0 * arma::eye<arma::Mat<double>>(6, 6);
    H(0, 0) = -4.0;
    H(0, 1) = H(1, 0) = -2.0;
    return H;
}

// In the interior case g / 2 = 0.5 lies inside the radius and gains 0.5 - 0.25 = 0.25. In the
// boundary case the free maximum is 5, so the step is cut to 1 and gains 10 - 1 = 9. The last
// three Hessians are not negative definite, the zero matrix included, and must give no step. Other
// tests pick cases 0 and 2 by position, so new cases belong at the end.
std::vector<StepCase> stepCases() {
    const arma::Mat<double> I6 = arma::eye<arma::Mat<double>>(6, 6);
    const arma::Mat<double> I8 = arma::eye<arma::Mat<double>>(8, 8);
    return {
        {"interior", -2.0 * I6, {1, 0, 0, 0, 0, 0}, 10.0, true, {0.5, 0, 0, 0, 0, 0}, 0.25},
        {"boundary", -2.0 * I6, {0, 0, 0, 0, 0, 10}, 1.0, true, {0, 0, 0, 0, 0, 1}, 9.0},
        {"modes", -2.0 * I8, {0, 0, 0, 0, 0, 0, 1, 2}, 10.0, true, {0, 0, 0, 0, 0, 0, 0.5, 1.0}, 1.25},
        {"coupled", coupledHessian(), {2, 2, 0, 0, 0, 0}, 10.0, true, {0, 1, 0, 0, 0, 0}, 1.0},
        {"zero Hessian", arma::zeros<arma::Mat<double>>(6, 6), {1, 0, 0, 0, 0, 0}, 10.0, false, arma::zeros(6), 0.0},
        {"indefinite", arma::diagmat(arma::Col<double>{-2, -2, -2, -2, -2, 1}), {1, 1, 1, 1, 1, 1}, 10.0, false,
         arma::zeros(6), 0.0},
        {"convex", 2.0 * I6, {1, 0, 0, 0, 0, 0}, 10.0, false, arma::zeros(6), 0.0},
    };
}

ZarvineFlexibleFitConformation recordFor(const StepCase& c) {
    const arma::uword modes = c.g.n_elem - 6;
    ZarvineFlexibleFitConformation r(0.3, 1, 1, 1, arma::zeros(modes), makeGrid(4, 4, 4), 0.5, 0.6, 0.7);
    arma::Col<double> eta(modes);
    for (arma::uword i = 0; i < modes; ++i) eta(i) = 0.1 * (i + 1.0);
    // The starting offsets are deliberately not zero: a solver that overwrote them with the step,
    // rather than adding it, would fail the comparison of before and after.
    r.setOffGridDof({{1.0, 2.0, 3.0}}, {{0.1, 0.2, 0.3}}, eta);
    r.mGradient = c.g;
    r.mHessian = c.H;
    return r;
}

TEST(ZarvineFlexibleFitConformation, CandidateStepTable) {
    for (const StepCase& c : stepCases()) {
        SCOPED_TRACE(c.name);
        ZarvineFlexibleFitConformation r = recordFor(c);
        const arma::Col<double> before = offGrid(r);
        r.mFlexScore = 42.0;  // must be overwritten either way
        EXPECT_EQ(r.solveConvexSubProblem(c.radius), c.concave);
        EXPECT_TRUE(arma::approx_equal(offGrid(r) - before, c.step, "absdiff", 1e-12)) << offGrid(r) - before;
        EXPECT_NEAR(r.mFlexScore, r.mScore + c.gain, 1e-12);
        EXPECT_EQ(r.mAlpha, 0.5);  // the rotation of the scan stays
    }
}

TEST(ZarvineFlexibleFitConformation, RepeatedStepsAccumulate) {
    ZarvineFlexibleFitConformation r = recordFor(stepCases()[0]);
    ASSERT_TRUE(r.solveConvexSubProblem(10.0));
    ASSERT_TRUE(r.solveConvexSubProblem(10.0));
    // The offset starts at 1.0 and each solve adds 0.5. The second solve does not recentre the
    // model on the point reached by the first.
    EXPECT_DOUBLE_EQ(r.mDTau[0], 2.0);
    // The model is the one recorded at the grid point, so the score repeats.
    EXPECT_DOUBLE_EQ(r.mFlexScore, r.mScore + 0.25);
}

TEST(ZarvineFlexibleFitConformation, StepMaximisesTheModelWithinTheRadius) {
    std::mt19937 rng(7);
    std::normal_distribution<double> normal;
    std::uniform_real_distribution<double> uniform(0.0, 1.0);
    for (int trial = 0; trial < 40; ++trial) {
        // The size cycles through 6 to 9, which means records with none to three modes.
        const arma::uword m = 6 + trial % 4;
        arma::Mat<double> A(m, m);
        A.imbue([&] { return normal(rng); });
        arma::Col<double> g(m);
        g.imbue([&] { return 3.0 * normal(rng); });
        const double radius = 0.05 + 3.0 * uniform(rng);
        ZarvineFlexibleFitConformation r(normal(rng), 0, 0, 0, arma::zeros(m - 6), makeGrid(2, 2, 2));
        r.mGradient = g;
        // A times its transpose has no negative eigenvalue, so adding 0.1 on the diagonal and
        // negating gives eigenvalues of at most about -0.1. Every trial is therefore concave and
        // the solver has to succeed.
        r.mHessian = -(A * A.t() + 0.1 * arma::eye<arma::Mat<double>>(m, m));
        const auto model = [&](const arma::Col<double>& x) {
            return r.mScore + arma::dot(g, x) + 0.5 * arma::dot(x, r.mHessian * x);
        };

        ASSERT_TRUE(r.solveConvexSubProblem(radius));
        const arma::Col<double> x = offGrid(r);  // started at zero
        SCOPED_TRACE(trial);
        EXPECT_LE(arma::norm(x), radius * (1.0 + 1e-10));
        EXPECT_NEAR(r.mFlexScore, model(x), 1e-9 * (1.0 + std::abs(r.mFlexScore)));
        // The zero step is always within the radius and scores exactly the rigid score, so the
        // maximum cannot be lower.
        EXPECT_GE(r.mFlexScore, r.mScore);
        for (int s = 0; s < 200; ++s) {
            arma::Col<double> y(m);
            y.imbue([&] { return normal(rng); });
            // Dividing by the norm leaves only a direction. Odd samples are then placed on the
            // sphere itself, where a constrained maximum lies, and even ones at a random distance
            // inside it.
            y *= radius * (s % 2 ? 1.0 : uniform(rng)) / arma::norm(y);
            EXPECT_GE(r.mFlexScore, model(y) - 1e-9 * (1.0 + std::abs(r.mFlexScore)));
        }
    }
}

TEST(ZarvineFlexibleFitConformation, StepThatDoesNotFitLeavesTheRecordUnchanged) {
    // Two mode rows in the model but one amplitude on the record.
    ZarvineFlexibleFitConformation shortEta = recordFor(stepCases()[2]);
    // The gradient and Hessian have 8 rows, while the record now has only 6 + 1 degrees of freedom
    // to add a step to.
    shortEta.mEta = arma::Col<double>{0.1};
    // A record whose derivatives were never assigned.
    ZarvineFlexibleFitConformation noModel(0.3, 0, 0, 0, {}, makeGrid(2, 2, 2));
    for (ZarvineFlexibleFitConformation* r : {&shortEta, &noModel}) {
        const arma::Col<double> before = offGrid(*r);
        const double flex = r->mFlexScore;
        // The sizes have to be checked before anything is assigned, since the offsets and the
        // flexible score are expected to be untouched after the throw.
        EXPECT_THROW(r->solveConvexSubProblem(10.0), std::logic_error);
        EXPECT_TRUE(arma::approx_equal(offGrid(*r), before, "absdiff", 0.0));
        EXPECT_EQ(r->mFlexScore, flex);
    }
}

// Reference shift written with the modulo of every index.
std::vector<double> referenceShift(const std::vector<double>& map, int n[3], int s[3]) {
    std::vector<double> out(map.size(), 0.0);
    // The remainder of a negative number is negative or zero in C++, so the size is added and the
    // remainder taken again: for -1 and 4 this gives -1, then 3, then 3.
    const auto mod = [](int a, int b) { return ((a % b) + b) % b; };
    for (int i = 0; i < n[0]; ++i)
        for (int j = 0; j < n[1]; ++j)
            for (int k = 0; k < n[2]; ++k)
                out[(mod(i + s[0], n[0]) * n[1] + mod(j + s[1], n[1])) * n[2] + mod(k + s[2], n[2])] =
                    map[(i * n[1] + j) * n[2] + k];
    return out;
}

TEST(NonZarvineFlexibleFitConformation, ShiftValues) {
    const NonZarvineFlexibleFitConformation line(0.0, 1, 0, 0, {}, makeGrid(4, 1, 1));
    EXPECT_EQ(line.shiftValues({1, 2, 3, 4}), (std::vector<double>{4, 1, 2, 3}));
    // Values past the grid are not part of the map and stay 0.
    EXPECT_EQ(line.shiftValues({1, 2, 3, 4, 9, 9}), (std::vector<double>{4, 1, 2, 3, 0, 0}));

    int n[3] = {3, 4, 5};
    std::vector<double> map(60);
    // All values are distinct and none is 0, so a misplaced or missing point cannot pass for a
    // correct one.
    for (std::size_t v = 0; v < map.size(); ++v) map[v] = v + 1.0;
    const auto grid = makeGrid(3, 4, 5);
    // The shifts cover none at all, wrapping on all axes, a single axis, a full period that must
    // give the map back, and negative indices.
    const int shifts[][3] = {{0, 0, 0}, {1, 2, 3}, {2, 3, 4}, {0, 0, 1}, {3, 4, 5}, {-1, -1, -1}};
    for (const auto& s : shifts) {
        int shift[3] = {s[0], s[1], s[2]};
        const NonZarvineFlexibleFitConformation r(0.0, s[0], s[1], s[2], {}, grid);
        EXPECT_EQ(r.shiftValues(map), referenceShift(map, n, shift)) << s[0] << "," << s[1] << "," << s[2];
    }
    // Shifting by (1, 2, 3) and then by (2, 2, 2) is a whole period.
    const NonZarvineFlexibleFitConformation there(0.0, 1, 2, 3, {}, grid), back(0.0, 2, 2, 2, {}, grid);
    EXPECT_EQ(back.shiftValues(there.shiftValues(map)), map);
}

TEST(NonZarvineFlexibleFitConformation, ShiftValuesRefusesAShortMap) {
    // The grid has four points and the map three values, so a shift would read past its end. A
    // record without a grid has no size to check against and is refused as well.
    const NonZarvineFlexibleFitConformation r(0.0, 1, 0, 0, {}, makeGrid(4, 1, 1));
    EXPECT_THROW(r.shiftValues({1, 2, 3}), std::length_error);
    EXPECT_THROW(NonZarvineFlexibleFitConformation().shiftValues({1.0}), std::logic_error);
}

// Maps on a 4 x 1 x 1 grid whose integrals against the target (1, 0, 0, 0)
// shifted by one point give the case's g and H; the value at point 0 would
// be picked up by an unshifted target.
struct RawMaps {
    std::vector<double> map{1, 0, 0, 0};
    // There is one gradient map per degree of freedom, while the Hessian maps form a flat list,
    // row after row, with m x m entries.
    std::vector<std::vector<double>> gradients, hessians;
};

RawMaps rawMapsFor(const StepCase& c) {
    RawMaps raw;
    const arma::uword m = c.g.n_elem;
    for (arma::uword r = 0; r < m; ++r) {
        // The record's index of 1 moves the target's single 1 from point 0 to point 1, so the sum
        // of products picks out g(r). An unshifted target would give 100 instead.
        raw.gradients.push_back({100.0, c.g(r), 0.0, 0.0});
        for (arma::uword col = 0; col < m; ++col) raw.hessians.push_back({-100.0, c.H(r, col), 0.0, 0.0});
    }
    return raw;
}

TEST(NonZarvineFlexibleFitConformation, RawMapStepMatchesTheRecordedModel) {
    const auto grid = makeGrid(4, 1, 1);
    for (const StepCase& c : stepCases()) {
        SCOPED_TRACE(c.name);
        const ZarvineFlexibleFitConformation z = recordFor(c);
        NonZarvineFlexibleFitConformation r(z.mScore, 1, 0, 0, z.mEta, grid);
        // The constructor leaves the offsets at zero, so they are copied from the other record to
        // give both the same starting point.
        r.setOffGridDof(z.mDTau, {{z.mDAlpha, z.mDBeta, z.mDGamma}}, z.mEta);
        const arma::Col<double> before = offGrid(r);
        const RawMaps raw = rawMapsFor(c);
        EXPECT_EQ(r.solveConvexSubProblem(raw.map, raw.gradients, raw.hessians, c.radius), c.concave);
        EXPECT_TRUE(arma::approx_equal(offGrid(r) - before, c.step, "absdiff", 1e-12)) << offGrid(r) - before;
        EXPECT_NEAR(r.mFlexScore, r.mScore + c.gain, 1e-12);
    }
}

TEST(NonZarvineFlexibleFitConformation, RawMapStepRefusesMismatchedMaps) {
    const StepCase c = stepCases()[0];
    NonZarvineFlexibleFitConformation r(0.3, 1, 0, 0, {}, makeGrid(4, 1, 1));
    RawMaps raw = rawMapsFor(c);
    // Six gradient maps call for 36 Hessian maps and 35 remain. The exception is caught by hand
    // because its message, which names the expected count, is compared too.
    raw.hessians.pop_back();
    try {
        r.solveConvexSubProblem(raw.map, raw.gradients, raw.hessians, 1.0);
        ADD_FAILURE() << "no exception";
    } catch (const std::length_error& e) {
        EXPECT_STREQ(e.what(), "hessian dimension must be 36.");
    }
    // The maps are rebuilt before each further check, so that each refusal has a single cause:
    // here a gradient map of five values on a grid of four, then a target map of three.
    raw = rawMapsFor(c);
    raw.gradients[2].push_back(0.0);
    EXPECT_THROW(r.solveConvexSubProblem(raw.map, raw.gradients, raw.hessians, 1.0), std::length_error);
    raw = rawMapsFor(c);
    EXPECT_THROW(r.solveConvexSubProblem({1, 0, 0}, raw.gradients, raw.hessians, 1.0), std::length_error);
    // None of the three refused calls may have moved the score or the first offset.
    EXPECT_EQ(r.mFlexScore, 0.3);
    EXPECT_EQ(offGrid(r)(0), 0.0);
}

}  // namespace
