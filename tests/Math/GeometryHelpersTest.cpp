/*
 * Checks the geometry helpers against results worked out by hand or by a second route. The cases
 * cover inertia and centres of mass, spread, vector algebra, matrix builders, the rotation basis
 * and random draws. Where the inputs are small integers the comparison is exact or nearly so;
 * where rounding builds up, a tolerance is given. Several cases also fix what happens on empty
 * input, mismatched sizes or NaN.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <limits>
#include <vector>

#include "Math/GeometryHelpers.h"
#include "PDB/cPDBAtom.h"

namespace {

cPDBAtom atomAt(double x, double y, double z, float mass) {
    cPDBAtom a;
    a.mPosition = cVector3(x, y, z);
    a.mMass = mass;
    return a;
}

// Takes the nine expected entries row by row.
void expectMatrix(cMatrix33 const& m, std::vector<double> const& rows) {
    const double values[9] = {m.m00, m.m01, m.m02, m.m10, m.m11, m.m12, m.m20, m.m21, m.m22};
    for (int i = 0; i < 9; ++i) EXPECT_DOUBLE_EQ(values[i], rows[i]) << i;
}

}  // namespace

TEST(GeometryHelpers, InertiaTensorAboutTheOrigin) {
    // A negative start shows that the call sets the mass rather than leaving it alone.
    double mass = -1;
    expectMatrix(getInertiaTensor({atomAt(1, 0, 0, 2)}, mass), {0, 0, 0, 0, 2, 0, 0, 0, 2});
    EXPECT_DOUBLE_EQ(mass, 2);
    // With mass 2 at (1, 1, 0), the xx entry is 2 * (1 + 0) = 2, the xy entry is -2 * 1 * 1 = -2
    // and the zz entry is 2 * (1 + 1) = 4.
    expectMatrix(getInertiaTensor({atomAt(1, 1, 0, 2)}, mass), {2, -2, 0, -2, 2, 0, 0, 0, 4});
    // Two atoms: sums of their tensors, products of unlike axes included.
    expectMatrix(getInertiaTensor({atomAt(1, 2, 3, 1), atomAt(0, -1, 1, 3)}, mass),
                 {13 + 6, -2, -3, -2, 10 + 3, -6 + 3, -3, -6 + 3, 5 + 3});
    EXPECT_DOUBLE_EQ(mass, 4);
    // No atoms give a zero tensor and reset the mass left by the call before.
    expectMatrix(getInertiaTensor({}, mass), {0, 0, 0, 0, 0, 0, 0, 0, 0});
    EXPECT_EQ(mass, 0.0);
}

TEST(GeometryHelpers, InertiaTraceAboutTheCentreOfMass) {
    // Worked by hand: masses 1 and 3 at x = 0 and 4 have their centre at
    // x = 3, and 2 (1 * 3^2 + 3 * 1^2) = 24.
    EXPECT_DOUBLE_EQ(getInertiaTraceAboutCenterOfMass({atomAt(0, 0, 0, 1), atomAt(4, 0, 0, 3)}), 24.0);
    EXPECT_EQ(getInertiaTraceAboutCenterOfMass({}), 0.0);
    // The parallel-axis identity on atoms that are spread out.
    const std::vector<cPDBAtom> spread = {atomAt(1, 2, 3, 12), atomAt(-4, 0.5, 2, 14), atomAt(3, -2, -1, 16)};
    double mass = 0.0;
    const cMatrix33 I = getInertiaTensor(spread, mass);
    const cVector3 c = getCenterOfMass(spread.data(), spread.size());
    // The trace about the origin is twice the sum of m |r|^2. Moving to the centre of mass takes
    // off 2 M |c|^2, where (c | c) is the dot product.
    EXPECT_NEAR(getInertiaTraceAboutCenterOfMass(spread), I.m00 + I.m11 + I.m22 - 2.0 * mass * (c | c), 1e-9);

    // Twenty carbon atoms on one spot: the trace about the origin less its
    // parallel-axis part cancels to a negative number, whose square root is
    // NaN; summed about the centre it cannot be negative.
    const double x = static_cast<float>(12.345), y = static_cast<float>(-67.891), z = static_cast<float>(23.456);
    const std::vector<cPDBAtom> spot(20, atomAt(x, y, z, 12.0107f));
    const cMatrix33 J = getInertiaTensor(spot, mass);
    const cVector3 d = getCenterOfMass(spot.data(), spot.size());
    // The sign of this residue is pure rounding and hangs on the exact coordinates, mass and atom
    // count; other numbers may leave zero or a positive rest.
    EXPECT_LT(J.m00 + J.m11 + J.m22 - 2.0 * mass * (d | d), 0.0);
    const double trace = getInertiaTraceAboutCenterOfMass(spot);
    EXPECT_GE(trace, 0.0);
    EXPECT_LT(trace, 1e-20);
}

TEST(GeometryHelpers, CentresAndSpread) {
    // The centre is (1, 0, 0) and both points lie 1 away from it, so the radius is 1.
    const std::vector<std::array<double, 3>> pair = {{0, 0, 0}, {2, 0, 0}};
    EXPECT_DOUBLE_EQ(getRadiusOfGyration(pair), 1.0);
    const std::vector<std::array<double, 3>> cube = {
        {1, 1, 1}, {-1, -1, -1}, {1, -1, 1}, {-1, 1, -1}};
    EXPECT_DOUBLE_EQ(getRadiusOfGyration(cube), std::sqrt(3.0));
    EXPECT_EQ(getCenter(pair), cVector3(1, 0, 0));
    // The pointer form reads only as many points as it is told: one gives the first point itself,
    // none gives NaN.
    EXPECT_EQ(getCenter(pair.data(), 1), cVector3(0, 0, 0));
    EXPECT_TRUE(std::isnan(getCenter(pair.data(), 0).x));

    const std::vector<cPDBAtom> atoms = {atomAt(0, 0, 0, 1), atomAt(4, 8, -4, 3)};
    // Weighted by mass, x is (1 * 0 + 3 * 4) / 4 = 3; y and z follow the same way.
    EXPECT_EQ(getCenterOfMass(atoms.data(), 2), cVector3(3, 6, -3));

    std::vector<std::array<double, 3>> moved = pair;
    // The given point is subtracted from each position; the centroid of the points plays no part.
    setCenter(moved, {1, 2, 3});
    EXPECT_EQ(moved, (std::vector<std::array<double, 3>>{{-1, -2, -3}, {1, -2, -3}}));
    // Seven entries make two triples and one left over, which must stay as it is.
    arma::Col<double> column = {1, 2, 3, 4, 5, 6, 7};
    setCenter(column, {1, 2, 3});
    EXPECT_TRUE(arma::approx_equal(column, arma::Col<double>{0, 0, 0, 3, 3, 3, 7}, "absdiff", 0.0));
}

TEST(GeometryHelpers, VectorAlgebra) {
    std::array<double, 3> v = {3, 0, 4};
    EXPECT_DOUBLE_EQ(norm(v), 5);
    normalize(v);
    EXPECT_DOUBLE_EQ(v[0], 0.6);
    EXPECT_DOUBLE_EQ(v[2], 0.8);
    EXPECT_DOUBLE_EQ(dot({1, 2, 3}, {4, -5, 6}), 12);
    std::array<double, 3> c;
    cross({1, 0, 0}, {0, 1, 0}, c);
    EXPECT_EQ(c, (std::array<double, 3>{0, 0, 1}));
    cross({1, 2, 3}, {4, 5, 6}, c);
    EXPECT_EQ(c, (std::array<double, 3>{-3, 6, -3}));
    EXPECT_DOUBLE_EQ(distance({1, 1, 1}, {2, 3, 3}), 3);
    // The order does not go by the first component, since (1, 0, 0) comes before (0, 0, 2). Equal
    // vectors compare false, as a strict ordering for sorting requires.
    EXPECT_TRUE(compareVector3d({1, 0, 0}, {0, 0, 2}));
    EXPECT_FALSE(compareVector3d({0, 0, 2}, {1, 0, 0}));
    EXPECT_FALSE(compareVector3d({1, 2, 3}, {1, 2, 3}));
}

TEST(GeometryHelpers, MatricesAndBases) {
    arma::Col<double> x, y, z;
    // Each vector repeats one unit axis per point, giving 3 * 2 = 6 entries, and is not
    // normalised.
    std::tie(x, y, z) = getTranslationBasis(2);
    EXPECT_TRUE(arma::approx_equal(x, arma::Col<double>{1, 0, 0, 1, 0, 0}, "absdiff", 0.0));
    EXPECT_TRUE(arma::approx_equal(y, arma::Col<double>{0, 1, 0, 0, 1, 0}, "absdiff", 0.0));
    EXPECT_TRUE(arma::approx_equal(z, arma::Col<double>{0, 0, 1, 0, 0, 1}, "absdiff", 0.0));

    // Starts with the wrong size to show that the call resizes it to 3 x 3.
    arma::Mat<double> M(5, 5);
    computeCrossProductMatrix({1, 2, 3}, M);
    ASSERT_EQ(M.n_rows, 3u);
    const arma::Col<double> w = {-2, 0.5, 7};
    std::array<double, 3> expected;
    cross({1, 2, 3}, {-2, 0.5, 7}, expected);
    EXPECT_TRUE(arma::approx_equal(
        M * w, arma::Col<double>(std::vector<double>(expected.begin(), expected.end())), "absdiff",
        1e-12));
    computeTensorProductMatrix({1, 2, 3}, M);
    EXPECT_TRUE(arma::approx_equal(M, arma::Col<double>{1, 2, 3} * arma::Row<double>{1, 2, 3},
                                   "absdiff", 0.0));

    // The NaN entry does not stop the matrix from counting as almost null.
    arma::Mat<double> small = {{1e-9, -1e-9}, {std::numeric_limits<double>::quiet_NaN(), 0}};
    EXPECT_TRUE(isAlmostNull(small, 1e-8));
    // A negative entry beyond the tolerance must count, so magnitudes are compared.
    small(0, 1) = -1e-7;
    EXPECT_FALSE(isAlmostNull(small, 1e-8));

    const arma::Col<double> v = {1, 2, 2};
    EXPECT_DOUBLE_EQ(getRMSD(v, arma::eye<arma::Mat<double>>(3, 3)), 0.0);
    // (2I)(2I)^T - I = 3I: sqrt(3 * 9 / 3) = 3.
    EXPECT_DOUBLE_EQ(getRMSD(v, 2.0 * arma::eye<arma::Mat<double>>(3, 3)), 3.0);
    EXPECT_THROW(getRMSD(arma::Col<double>{1, 2}, arma::eye<arma::Mat<double>>(3, 3)),
                 std::logic_error);

    // A shape that is not square, with distinct entries, reveals a swap of rows and columns
    // between the two libraries.
    const arma::Mat<double> A = {{1, 2, 3}, {4, 5, 6}};
    const Eigen::MatrixXd E = arma2eigen(A);
    ASSERT_EQ(E.rows(), 2);
    ASSERT_EQ(E.cols(), 3);
    EXPECT_EQ(E(1, 2), 6.0);
    EXPECT_EQ(E(0, 1), 2.0);
}

TEST(GeometryHelpers, InfinitesimalRotationBasisIsOrthonormalAndFreeOfTranslation) {
    const std::vector<std::array<double, 3>> points = {
        {1, 0, 0.5}, {-1, 2, 0}, {0, -1, 3}, {2, 1, -1}, {0.5, 0.5, 0.5}};
    const std::vector<double> weights = {0.1, 0.3, 0.2, 0.25, 0.15};
    const arma::Mat<double> B = buildInfinitesimalRotationMatrix(points, weights);
    ASSERT_EQ(B.n_rows, 15u);
    ASSERT_EQ(B.n_cols, 3u);
    // Column i weighs sqrt(w_t) A_i x r_t, so B^T B = I^-1/2 I I^-1/2 = identity.
    EXPECT_TRUE(
        arma::approx_equal(B.t() * B, arma::eye<arma::Mat<double>>(3, 3), "absdiff", 1e-10));
    arma::Col<double> tx, ty, tz;
    std::tie(tx, ty, tz) = getTranslationBasis(points.size());
    // The basis rows carry a factor sqrt(w_t), so the translations need it too before the dot
    // product means a weighted sum. The weighted centre of the points is off the origin (x =
    // 0.375), so the products vanish only if the positions are taken about that centre.
    for (std::size_t t = 0; t < points.size(); ++t)
        for (int a = 0; a < 3; ++a) {
            tx(3 * t + a) *= std::sqrt(weights[t]);
            ty(3 * t + a) *= std::sqrt(weights[t]);
            tz(3 * t + a) *= std::sqrt(weights[t]);
        }
    for (arma::Col<double> const* translation : {&tx, &ty, &tz})
        for (arma::uword i = 0; i < 3; ++i)
            EXPECT_NEAR(arma::dot(B.col(i), *translation), 0.0, 1e-12);

    // The same points as one flat column, x, y, z per point; both column forms must match the
    // first result exactly.
    arma::Col<double> column(15);
    for (std::size_t t = 0; t < points.size(); ++t)
        for (int a = 0; a < 3; ++a) column(3 * t + a) = points[t][a];
    arma::Mat<double> fromColumn;
    buildInfinitesimalRotationMatrix(column, weights, fromColumn);
    EXPECT_TRUE(arma::approx_equal(fromColumn, B, "absdiff", 0.0));
    EXPECT_TRUE(
        arma::approx_equal(buildInfinitesimalRotationMatrix(column, weights), B, "absdiff", 0.0));
}

TEST(GeometryHelpers, RandomDrawsFollowRand) {
    std::srand(11);
    const int r = std::rand();
    // Seeding again makes myRand consume the same draw as r. The divisor is RAND_MAX in glibc, and
    // 8 is the width of the range from -2 to 6.
    std::srand(11);
    EXPECT_DOUBLE_EQ(myRand(-2.0, 6.0), -2.0 + r / 2147483647.0 * 8.0);
    for (int i = 0; i < 100; ++i) {
        const double d = myRand(1.0, 1.5);
        EXPECT_GE(d, 1.0);
        EXPECT_LE(d, 1.5);
    }
}
